// SPDX-License-Identifier: GPL-2.0-or-later
// The file dialog that asks where to save a report, on Qt 5's QtQuick.Dialogs. Its twin in ../qt6
// offers the same: the title and name filters set by the user, the folder it starts in and the
// file it suggests, and chosen(file) once accepted.
import QtQuick 2.15
import QtQuick.Dialogs 1.3

FileDialog {
    id: dialog
    signal chosen(url file)
    // A folder that exists (ReportActions.suggestedFolder) and a file in it.
    property url suggestedFolder
    property url suggestedFile
    selectExisting: false
    folder: suggestedFolder
    defaultSuffix: "txt"
    onAccepted: chosen(fileUrl)
    // Qt 5's dialog takes no file name to start with. Where it is Qt's own (no desktop dialog), its
    // path field, which shows the folder, is given the suggested file; a desktop's dialog is left
    // as it is, in the folder.
    onVisibleChanged: if (visible) suggestName()
    function pathOf(url) {
        return decodeURIComponent(String(url).replace(/^file:\/\//, ""))
    }
    function suggestName() {
        const field = findField(dialog.contentItem, pathOf(suggestedFolder))
        if (field)
            field.text = pathOf(suggestedFile)
    }
    function findField(item, text) {
        if (!item)
            return null
        if (item.cursorPosition !== undefined && item.text === text)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findField(item.children[i], text)
            if (found)
                return found
        }
        return null
    }
}
