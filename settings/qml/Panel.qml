// SPDX-License-Identifier: GPL-2.0-or-later
// The whole settings panel: the drives, a drive's page, and the way to the disk utility.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import org.orvo.hubd.smart 1.0
import org.orvo.hubd.smart.panel 1.0

FocusScope {
    id: panel
    readonly property alias devices: deviceModel
    readonly property alias knownDrives: knownDrives
    readonly property alias health: healthSource
    readonly property alias monitor: monitor
    readonly property alias stack: stack
    readonly property alias diskUtility: diskUtility
    // Desktop names of disk utilities, in the order they are tried: GNOME Disks, GParted.
    property var diskUtilityNames: ["org.gnome.DiskUtility", "gparted"]
    // A device file or UDI whose page opens once, as soon as the list has that drive.
    property string initialDrive: ""

    function showDetails(udi, product) {
        stack.push(drivePage, { udi: udi, product: product, devices: knownDrives, health: healthSource,
                                diskUtility: diskUtility })
    }
    // The page's file is compiled on the first visit, not while the list's first frame waits.
    readonly property string drivePage: Qt.resolvedUrl("DrivePage.qml")

    DeviceModel { id: deviceModel }
    MonitorStatus { id: monitor }
    HealthSource { id: healthSource }
    KnownDrives {
        id: knownDrives
        sourceModel: deviceModel
        monitorRunning: monitor.running || !monitor.known
    }
    DriveList {
        id: drives
        sourceModel: knownDrives
        health: healthSource
    }
    // Looking through every disk takes a while: after the first frame that lists the drives (or a
    // second, when there are none), not before it.
    QtObject {
        id: unwatchedHolder
        property var model: null
        function create() {
            if (model === null)
                model = unwatchedDrives.createObject(panel)
        }
    }
    Component {
        id: unwatchedDrives
        UnwatchedDrives {}
    }
    Connections {
        target: panel.Window.window
        enabled: unwatchedHolder.model === null && knownDrives.count > 0
        function onFrameSwapped() { Qt.callLater(unwatchedHolder.create) }
    }
    Timer {
        interval: 1000
        running: unwatchedHolder.model === null
        onTriggered: unwatchedHolder.create()
    }
    // The drive's page in place of whatever shows now, at once or once the list has the drive.
    function openDrive(drive) {
        if (stack.depth > 1)
            stack.pop(null, StackView.Immediate)
        initialDrive = drive
        openInitialDrive()
    }
    function openInitialDrive() {
        const rows = stack.get(0).list
        for (let row = 0; row < rows.count; ++row) {
            const item = rows.itemAt(row)
            if (item && (item.path === initialDrive || item.udi === initialDrive)) {
                initialDrive = ""
                showDetails(item.udi, item.product)
                return
            }
        }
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

    FocusFrame {
        id: focusFrame
        parent: panel.Overlay.overlay
        target: panel.Window.activeFocusItem
    }
    readonly property alias focusFrame: focusFrame
    // Tab goes in reading order, the toolbar first: a page that shows starts the keyboard at the
    // window's top, not at its own first control (nor at the control that opened it).
    Connections {
        target: stack
        function onCurrentItemChanged() { Qt.callLater(panel.focusTop) }
        function onBusyChanged() { Qt.callLater(panel.focusTop) }
    }
    function focusTop() {
        if (!stack.busy)
            windowTop.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Where the keyboard starts, before the toolbar's controls: no control of its own, so
        // the first Tab reaches the first of them.
        Item {
            id: windowTop
            objectName: "windowTop"
            focus: true
            Accessible.ignored: true
        }

        ToolBar {
            Layout.fillWidth: true
            RowLayout {
                width: parent.width
                // Made for a drive's page (the list's first frame has no way back, nor its tool tip).
                Loader {
                    id: backButton
                    active: stack.depth > 1
                    visible: active
                    source: "BackButton.qml"
                }
                Connections {
                    target: backButton.item
                    function onClicked() { stack.pop() }
                }
                // A drive's page is titled with its model name.
                // The window's title and the page say it to a screen reader.
                DriveText {
                    objectName: "title"
                    Accessible.ignored: true
                    Layout.fillWidth: true
                    Layout.leftMargin: 6
                    text: stack.currentItem ? stack.currentItem.title : ""
                    font.bold: true
                    font.pixelSize: 16
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                // Only where a disk utility is installed.
                Loader {
                    id: diskUtilityButton
                    active: diskUtility.canRun
                    visible: active && stack.depth === 1
                    source: "DiskUtilityButton.qml"
                }
                Connections {
                    target: diskUtilityButton.item
                    function onClicked() { diskUtility.run() }
                }
            }
        }

        StackView {
            id: stack
            Layout.fillWidth: true
            Layout.fillHeight: true
            initialItem: DrivesPage {
                drives: drives
                health: healthSource
                monitor: monitor
                unwatched: unwatchedHolder.model
                fetching: deviceModel.waiting
                monitorRunning: monitor.running || !monitor.known
                onDetailsRequested: function(udi, product) { panel.showDetails(udi, product) }
                onRowAdded: if (panel.initialDrive !== "") Qt.callLater(panel.openInitialDrive)
            }
        }
    }
}
