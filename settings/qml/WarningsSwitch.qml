// SPDX-License-Identifier: GPL-2.0-or-later
// "Warn me about this drive": shows what the monitor holds, never a value it has not taken.
// Turning warnings off for a drive in trouble first asks, naming the drive and what will stop.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Switch {
    id: control
    // The confirmed value, bound by the user of this switch to the model's "ignore" role.
    property bool ignored: false
    property string product: ""
    property string path: ""
    // "failing", "trouble" or "healthy" (DriveState.kind): the first two ask before turning off.
    property string stateKind: "healthy"
    // Called with the wanted value of "ignore"; the caller writes it through the model.
    signal changeRequested(bool ignore)

    property bool pending: false
    property bool refused: false
    readonly property alias confirmation: confirmation

    text: qsTranslate("@option:check", "Warn me about this drive")
    checked: !ignored
    Accessible.name: qsTranslate("@option:check accessible name", "Warn me about %1").arg(product)
    Accessible.description: refused ? refusedText.text : ""
    // A screen reader toggles the switch with its first action, "Toggle", which Qt takes as a
    // change of `checked` alone: taken as the user's click, so that it asks first as a click does.
    Accessible.onToggleAction: {
        control.toggle()
        control.toggled()
    }

    function request(ignore) {
        pending = true
        refused = false
        confirmationTimer.restart()
        changeRequested(ignore)
    }

    onToggled: {
        const ignore = !checked
        // Back to the monitor's value until it confirms the new one.
        checked = Qt.binding(function() { return !control.ignored })
        if (ignore && stateKind !== "healthy")
            confirmation.open()
        else
            request(ignore)
    }
    onIgnoredChanged: {
        pending = false
        refused = false
        confirmationTimer.stop()
    }

    Timer {
        id: confirmationTimer
        interval: 5000
        onTriggered: {
            if (control.pending) {
                control.pending = false
                control.refused = true
            }
        }
    }

    ToolTip {
        id: refusedText
        visible: control.refused
        text: qsTranslate("@info:tooltip", "The monitor did not take the change.")
    }

    Dialog {
        id: confirmation
        objectName: "warningsOffConfirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 32 : 440, 440)
        modal: true
        focus: true
        title: qsTranslate("@title:window", "Turn off warnings for %1?").arg(control.product)
        // The title names the drive: plain text, as every text from a drive.
        header: DriveText {
            // The dialog's name says it.
            Accessible.ignored: true
            text: confirmation.title
            font.bold: true
            wrapMode: Text.Wrap
            padding: 12
            bottomPadding: 0
        }
        contentItem: Label {
            objectName: "confirmationText"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: (control.stateKind === "failing"
                   ? qsTranslate("@info", "%1 (%2) is failing.")
                   : qsTranslate("@info", "%1 (%2) shows early signs of trouble."))
                  .arg(control.product).arg(control.path) + " "
                  + qsTranslate("@info", "No notification will tell you about it any more, not even when it gets worse. This window will still show its state.")
        }
        // The safe choice first, in the order of the eye and of Tab alike, whatever the
        // platform's order of buttons.
        footer: DialogButtonBox {
            buttonLayout: DialogButtonBox.GnomeLayout
            // Not a list of tabs, as a button box's own role would have it: its buttons are the
            // dialog's.
            Accessible.ignored: true
            Button {
                id: keepButton
                objectName: "keepWarnings"
                text: qsTranslate("@action:button", "Keep Warnings")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                focus: true
            }
            Button {
                objectName: "confirmWarningsOff"
                text: qsTranslate("@action:button", "Turn Warnings Off")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        // Shown as focused: Enter and Space keep the warnings.
        onOpened: keepButton.forceActiveFocus(Qt.TabFocusReason)
        onAccepted: control.request(true)
    }
}
