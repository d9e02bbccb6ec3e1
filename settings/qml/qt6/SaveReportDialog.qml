// SPDX-License-Identifier: GPL-2.0-or-later
// The file dialog that asks where to save a report, on Qt 6's QtQuick.Dialogs, whose FileDialog
// is another type than Qt 5's. Its twin in ../qt5 offers the same: the title and name filters set
// by the user, the folder it starts in and the file it suggests, and chosen(file) once accepted.
import QtQuick
import QtQuick.Dialogs

FileDialog {
    signal chosen(url file)
    // A folder that exists (ReportActions.suggestedFolder) and a file in it.
    property url suggestedFolder
    property url suggestedFile
    fileMode: FileDialog.SaveFile
    currentFolder: suggestedFolder
    selectedFile: suggestedFile
    defaultSuffix: "txt"
    onAccepted: chosen(selectedFile)
}
