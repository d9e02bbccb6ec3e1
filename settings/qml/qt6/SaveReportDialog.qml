// SPDX-License-Identifier: GPL-2.0-or-later
// The file dialog that asks where to save a report, on Qt 6's QtQuick.Dialogs, whose FileDialog
// is another type than Qt 5's. Its twin in ../qt5 offers the same: the title and name filters set
// by the user, and chosen(file) once accepted.
import QtCore
import QtQuick
import QtQuick.Dialogs

FileDialog {
    signal chosen(url file)
    fileMode: FileDialog.SaveFile
    currentFolder: StandardPaths.writableLocation(StandardPaths.DocumentsLocation)
    onAccepted: chosen(selectedFile)
}
