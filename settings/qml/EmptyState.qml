// SPDX-License-Identifier: GPL-2.0-or-later
// What the panel shows instead of an empty list: the monitor is not running, or has no drives.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ColumnLayout {
    id: empty
    property bool monitorRunning: true
    // The window's MonitorStatus, for the start button.
    property var monitor: null
    readonly property string startCommand: "systemctl --user start hubd5"

    spacing: 12

    StateBadge {
        Layout.alignment: Qt.AlignHCenter
        kind: "unknown"
        size: 48
    }
    Heading {
        objectName: "emptyTitle"
        // A width of its own: a wrapping text that fills the layout sizes it in a loop.
        Layout.preferredWidth: empty.width
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 18
        text: empty.monitorRunning ? qsTranslate("@title", "No drives to show")
                                   : qsTranslate("@title", "The disk health monitor is not running")
    }
    Label {
        // A width of its own: a wrapping text that fills the layout sizes it in a loop.
        Layout.preferredWidth: empty.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: empty.monitorRunning
              ? qsTranslate("@info", "The monitor watches drives that carry a partition table. A drive appears here as soon as its SMART report has been read.")
              : qsTranslate("@info", "Without it no drive is watched and no warning can reach you.")
    }
    MonitorStartButton {
        visible: !empty.monitorRunning
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: empty.width
        monitor: empty.monitor
    }
    Label {
        visible: !empty.monitorRunning
        Layout.preferredWidth: empty.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTranslate("@info", "Or start it with this command:")
    }
    RowLayout {
        visible: !empty.monitorRunning
        Layout.alignment: Qt.AlignHCenter
        TextField {
            id: command
            objectName: "startCommand"
            text: empty.startCommand
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            Layout.preferredWidth: contentWidth + leftPadding + rightPadding + 8
            Accessible.name: qsTranslate("@label accessible name", "Command that starts the monitor")
        }
        Button {
            text: qsTranslate("@action:button", "Copy")
            Accessible.name: qsTranslate("@action:button accessible name", "Copy the command")
            onClicked: {
                command.selectAll()
                command.copy()
                command.deselect()
            }
        }
    }
}
