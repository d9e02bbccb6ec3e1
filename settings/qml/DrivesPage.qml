// SPDX-License-Identifier: GPL-2.0-or-later
// The list of drives, most urgent first, the disks the monitor does not watch and why, or the
// empty state. When the monitor stops, its last drives stay, greyed, beside a way to start it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart.panel 1.0

Page {
    id: page
    property var drives
    property var health: null
    property var monitor: null
    property var unwatched: null
    property bool fetching: false
    property bool monitorRunning: true
    readonly property alias list: rows
    readonly property alias flickable: scroll.contentItem
    signal detailsRequested(string udi, string product)
    // A row was added to the list (for a page that should open once its drive is listed).
    signal rowAdded()

    title: qsTranslate("@title", "Drives")
    background: Rectangle {
        color: page.palette.base
    }

    PageScrollView {
        id: scroll
        anchors.fill: parent
        accessibleName: qsTranslate("@info accessible name of a scroll bar", "The list of drives")

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 0

            // The monitor is away, the drives it published are still listed.
            Frame {
                objectName: "monitorStopped"
                visible: !page.monitorRunning && rows.count > 0
                Layout.fillWidth: true
                Layout.margins: 12
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 8
                    Heading {
                        Layout.fillWidth: true
                        text: qsTranslate("@title", "The disk health monitor is not running")
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: qsTranslate("@info", "No drive is watched and no warning can reach you. The drives below are as the monitor last saw them.")
                    }
                    MonitorStartButton {
                        monitor: page.monitor
                    }
                }
            }

            // A list to assistive technology, each drive an item of it.
            ColumnLayout {
                objectName: "driveListView"
                Layout.fillWidth: true
                spacing: 0
                visible: rows.count > 0
                Accessible.role: Accessible.List
                Accessible.name: page.title
                Repeater {
                    id: rows
                    objectName: "driveList"
                    model: page.drives && page.drives.ready ? page.drives : null
                    onItemAdded: page.rowAdded()
                    delegate: DriveDelegate {
                        health: page.health
                        onDetailsRequested: function(udi, product) { page.detailsRequested(udi, product) }
                    }
                }
            }

            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: 24
                running: page.fetching && rows.count === 0
                visible: running
                Accessible.name: qsTranslate("@info accessible name", "Asking the monitor for its drives")
            }

            EmptyState {
                objectName: "emptyState"
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: 24
                Layout.preferredWidth: Math.min(scroll.availableWidth - 48, 520)
                visible: rows.count === 0 && !page.fetching
                monitorRunning: page.monitorRunning
                monitor: page.monitor
            }

            // Disks with no SMART report to show, so nobody wonders where a disk went.
            Heading {
                objectName: "unwatchedTitle"
                visible: unwatchedRows.count > 0
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 18
                text: qsTranslate("@title:group", "Not watched")
            }
            // A list of its own; each disk an item of it, read as one line (a control's own role is
            // its type's whatever it is given, so the item's role is on an item of its own).
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                visible: unwatchedRows.count > 0
                Accessible.role: Accessible.List
                Accessible.name: qsTranslate("@title:group", "Not watched")
                Repeater {
                    id: unwatchedRows
                    model: page.unwatched
                    delegate: Control {
                        id: unwatchedRow
                        Layout.fillWidth: true
                        padding: 12
                        topPadding: 6
                        bottomPadding: 6
                        focusPolicy: Qt.TabFocus
                        Accessible.ignored: true
                        contentItem: ColumnLayout {
                            spacing: 2
                            DriveText {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: model.product ? qsTranslate("@info device file and model", "%1 \u00b7 %2").arg(model.path).arg(model.product)
                                                    : model.path
                                Accessible.ignored: true
                            }
                            DriveText {
                                objectName: "unwatchedReason"
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                opacity: 0.8
                                text: model.reason
                                Accessible.ignored: true
                            }
                        }
                        Item {
                            objectName: "accessibleUnwatched"
                            anchors.fill: parent
                            Accessible.role: Accessible.ListItem
                            Accessible.focusable: true
                            Accessible.focused: unwatchedRow.activeFocus
                            Accessible.name: qsTranslate("@info accessible name of a disk that is not watched", "%1, %2, not watched: %3")
                                             .arg(model.product).arg(model.path).arg(model.reason)
                        }
                    }
                }
            }
        }
    }
}
