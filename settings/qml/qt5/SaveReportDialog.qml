// SPDX-License-Identifier: GPL-2.0-or-later
// The file dialog that asks where to save a report, on Qt 5's QtQuick.Dialogs. Its twin in ../qt6
// offers the same: the title and name filters set by the user, and chosen(file) once accepted.
import QtQuick 2.15
import QtQuick.Dialogs 1.3

FileDialog {
    signal chosen(url file)
    selectExisting: false
    folder: shortcuts.documents
    onAccepted: chosen(fileUrl)
}
