// SPDX-License-Identifier: GPL-2.0-or-later
// The list of drives, most urgent first, or the empty state.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Page {
    id: page
    property var drives
    property bool fetching: false
    property bool monitorRunning: true
    readonly property alias list: list
    signal detailsRequested(string udi, string product)

    title: qsTranslate("@title", "Drives")
    background: Rectangle {
        color: page.palette.base
    }

    ListView {
        id: list
        objectName: "driveList"
        anchors.fill: parent
        model: page.drives && page.drives.ready ? page.drives : null
        visible: count > 0
        focus: true
        keyNavigationEnabled: true
        clip: true
        Accessible.name: qsTranslate("@label accessible name", "Drives")
        ScrollBar.vertical: ScrollBar {}
        delegate: DriveDelegate {
            onDetailsRequested: page.detailsRequested(udi, product)
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: page.fetching && list.count === 0
        visible: running
    }

    EmptyState {
        objectName: "emptyState"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        visible: list.count === 0 && !page.fetching
        monitorRunning: page.monitorRunning
    }
}
