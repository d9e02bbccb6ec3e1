// SPDX-License-Identifier: GPL-2.0-or-later
// The whole settings panel: the drives, a drive's details, and the way to the disk utility.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart 1.0
import org.orvo.hubd.smart.panel 1.0

FocusScope {
    id: panel
    readonly property alias devices: deviceModel
    readonly property alias stack: stack
    readonly property alias diskUtility: diskUtility
    // Desktop names of disk utilities, in the order they are tried: GNOME Disks, GParted.
    property var diskUtilityNames: ["org.gnome.DiskUtility", "gparted"]

    function showDetails(udi, product) {
        stack.push(drivePage, { udi: udi, product: product })
    }

    DeviceModel { id: deviceModel }
    MonitorStatus { id: monitor }
    DriveList {
        id: drives
        sourceModel: deviceModel
    }
    ServiceRunner { id: diskUtility }
    Component.onCompleted: {
        for (let i = 0; i < diskUtilityNames.length; ++i) {
            diskUtility.name = diskUtilityNames[i]
            if (diskUtility.canRun)
                return
        }
        diskUtility.name = ""
    }

    Shortcut {
        sequences: [StandardKey.Back, "Escape", "Backspace"]
        enabled: stack.depth > 1
        onActivated: stack.pop()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            RowLayout {
                width: parent.width
                ToolButton {
                    objectName: "backButton"
                    visible: stack.depth > 1
                    text: "\u2039"
                    font.pixelSize: 22
                    Accessible.name: qsTranslate("@action:button", "Back")
                    onClicked: stack.pop()
                }
                // A drive's details page is titled with its model name.
                DriveText {
                    objectName: "title"
                    Layout.fillWidth: true
                    Layout.leftMargin: 6
                    text: stack.currentItem ? stack.currentItem.title : ""
                    font.bold: true
                    font.pixelSize: 16
                    elide: Text.ElideRight
                }
                Button {
                    objectName: "diskUtilityButton"
                    visible: diskUtility.canRun
                    text: qsTranslate("@action:button", "Open Disk Utility")
                    onClicked: diskUtility.run()
                }
            }
        }

        StackView {
            id: stack
            Layout.fillWidth: true
            Layout.fillHeight: true
            focus: true
            initialItem: DrivesPage {
                drives: drives
                fetching: deviceModel.waiting
                monitorRunning: monitor.running || !monitor.known
                onDetailsRequested: panel.showDetails(udi, product)
            }
        }
    }

    Component {
        id: drivePage
        DrivePage {
            devices: deviceModel
        }
    }
}
