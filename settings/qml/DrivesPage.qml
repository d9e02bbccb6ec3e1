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

            // What may show besides the list (the monitor stopped, a long wait, no drives, the disks
            // not watched) is each a file of its own, compiled and made when it shows: the first
            // frame builds the list alone.
            Loader {
                objectName: "monitorStopped"
                active: !page.monitorRunning && rows.count > 0
                visible: active
                Layout.fillWidth: true
                Layout.margins: 12
                source: "MonitorStopped.qml"
                onLoaded: item.monitor = Qt.binding(function() { return page.monitor })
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

            // Only a wait that lasts shows a spinner: an answer that comes at once shows none, nor
            // the fade of one that stops.
            Timer {
                interval: 400
                repeat: true
                running: page.fetching && rows.count === 0
                onTriggered: busy.active = true
                onRunningChanged: if (!running) busy.active = false
            }
            Loader {
                id: busy
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: 24
                active: false
                visible: active
                source: "FetchingIndicator.qml"
            }

            Loader {
                objectName: "emptyState"
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: 24
                Layout.preferredWidth: Math.min(scroll.availableWidth - 48, 520)
                active: rows.count === 0 && !page.fetching
                visible: active
                source: "EmptyState.qml"
                onLoaded: {
                    item.monitorRunning = Qt.binding(function() { return page.monitorRunning })
                    item.monitor = Qt.binding(function() { return page.monitor })
                }
            }

            // The model comes after the first frame; the section is made once it holds a disk.
            Loader {
                Layout.fillWidth: true
                active: page.unwatched !== null && page.unwatched.count > 0
                visible: active
                source: "UnwatchedList.qml"
                onLoaded: item.model = Qt.binding(function() { return page.unwatched })
            }
        }
    }
}
