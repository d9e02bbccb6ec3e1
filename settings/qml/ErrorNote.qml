// SPDX-License-Identifier: GPL-2.0-or-later
// What could not be done, in words with what to do, and the technical text one disclosure away
// (selectable, for a bug report). A control, for the palette it inherits (a plain item has none
// on Qt 5); assistive technology gets its words, its button and its text, not the control.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Control {
    id: note
    // The words (ErrorWords), and the bus's or the program's own text.
    property string text
    property string details
    visible: text !== ""
    padding: 0
    Accessible.ignored: true

    StatusColors {
        id: colors
        ground: note.palette.window
    }

    contentItem: ColumnLayout {
        spacing: 2
        Label {
            objectName: "errorWords"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: colors.failure
            text: note.text
        }
        Disclosure {
            id: disclosure
            objectName: "errorDetailsButton"
            visible: note.details !== ""
            Layout.leftMargin: -8
            showText: qsTranslate("@action:button", "Show Details")
            hideText: qsTranslate("@action:button", "Hide Details")
            // A new error starts with its details hidden.
            Connections {
                target: note
                function onDetailsChanged() { disclosure.expanded = false }
            }
        }
        TextArea {
            objectName: "errorDetails"
            Layout.fillWidth: true
            visible: disclosure.expanded && note.details !== ""
            text: note.details
            // From the bus or a program: shown as it is.
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            font.family: "monospace"
            wrapMode: TextEdit.WrapAnywhere
            Accessible.name: qsTranslate("@label accessible name", "Details of the error")
        }
    }
}
