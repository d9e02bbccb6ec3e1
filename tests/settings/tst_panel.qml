// SPDX-License-Identifier: GPL-2.0-or-later
// The settings panel in a real window, against the monitor in the sandbox (tests/e2e/CMakeLists.txt
// runs it): ssd /dev/sda healthy, hdd /dev/sdb failing, nvme /dev/nvme0n1 with signs of trouble.
// Tests that plug more drives unplug them again.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2
import org.orvo.hubd.smart 1.0
import org.orvo.hubd.smart.panel 1.0
import "../../settings/qml"

Item {
    id: window
    width: 720
    height: 520

    Panel {
        id: panel
        anchors.fill: parent
        focus: true
    }

    TestCase {
        id: testCase
        name: "Panel"
        when: windowShown

        // A model of its own, fetched anew: what the monitor itself holds.
        Component {
            id: freshModel
            DeviceModel {}
        }

        function list() { return findChild(panel, "driveList") }

        function delegates() {
            var view = list()
            var rows = []
            for (var i = 0; i < view.count; ++i) {
                view.currentIndex = i // makes sure the row's delegate exists
                rows.push(view.itemAtIndex(i))
            }
            return rows
        }

        function delegateOf(device) {
            var rows = delegates()
            for (var i = 0; i < rows.length; ++i) {
                if (rows[i].stateWord !== undefined && rows[i].Accessible.name.indexOf(device + ",") >= 0)
                    return rows[i]
            }
            return null
        }

        function monitorIgnores(device) {
            var model = createTemporaryObject(freshModel, testCase)
            tryVerify(function() { return !model.waiting && model.rowCount() === 3 }, 30000)
            for (var row = 0; row < model.rowCount(); ++row) {
                var index = model.index(row, 0)
                if (model.data(index, model.role("path")) === device)
                    return model.data(index, model.role("ignore"))
            }
            return undefined
        }

        function waitForDrives(count) {
            count = count || 3
            tryVerify(function() { return list() && list().visible && list().count === count }, 60000, count + " drives")
        }

        // The device files of the list's rows, in its order.
        function devicesInOrder() {
            return delegates().map(function(row) { return row.Accessible.name.split(", ")[1] })
        }

        // The items below `item` whose text has `text` in it.
        function itemsShowing(item, text, found) {
            found = found || []
            if (item.textFormat !== undefined && typeof item.text === "string" && item.text.indexOf(text) >= 0)
                found.push(item)
            for (var i = 0; i < item.children.length; ++i)
                itemsShowing(item.children[i], text, found)
            return found
        }

        function shoot(name) {
            var path = screenshotFolder + "/" + name + ".png"
            grabImage(window).save(path)
        }

        function initTestCase() {
            waitForDrives()
        }

        // The drives a test plugged in besides the three, by the names they are unplugged by.
        property var extraDrives: []

        function plug(drive, name) {
            compare(sandbox.run("plug", drive), "")
            extraDrives.push(name || drive)
        }

        function cleanup() {
            while (panel.stack.depth > 1)
                panel.stack.pop(null, StackView.Immediate)
            // Also after a test that failed half-way: the sandbox as the next test expects it.
            var changed = extraDrives.length > 0
            for (var i = 0; i < extraDrives.length; ++i)
                sandbox.run("unplug", extraDrives[i])
            extraDrives = []
            if (sandbox.run("hubd5-pid") === "") {
                sandbox.run("start-hubd5")
                changed = true
            }
            if (changed)
                waitForDrives()
        }

        function test_1_statesAndOrder() {
            var rows = delegates()
            compare(rows.length, 3)
            compare(rows[0].stateKind, "failing")
            verify(rows[0].Accessible.name.indexOf("/dev/sdb") >= 0, rows[0].Accessible.name)
            compare(rows[1].stateKind, "trouble")
            verify(rows[1].Accessible.name.indexOf("/dev/nvme0n1") >= 0, rows[1].Accessible.name)
            compare(rows[2].stateKind, "healthy")
            verify(rows[2].Accessible.name.indexOf("/dev/sda") >= 0, rows[2].Accessible.name)
            compare(rows[0].stateWord, "Failing")
            // Every control can be told apart without seeing it.
            verify(findChild(rows[0], "ignoreSwitch").Accessible.name.indexOf("ST2000DM008-2FR102") >= 0)
            verify(findChild(rows[0], "detailsButton").Accessible.name.indexOf("ST2000DM008-2FR102") >= 0)
        }

        function test_2_switchStopsTheWarnings() {
            var failing = delegateOf("/dev/sdb")
            var control = findChild(failing, "ignoreSwitch")
            compare(control.checked, false)
            mouseClick(control)
            // Shown once the monitor has taken it; the row stays where it is.
            tryCompare(failing, "stateKind", "ignored", 30000)
            compare(control.checked, true)
            compare(delegates()[0], failing)
            compare(monitorIgnores("/dev/sdb"), true)

            // By keyboard: the switch has the focus, space flips it back.
            control.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(failing, "stateKind", "failing", 30000)
            compare(control.checked, false)
            compare(monitorIgnores("/dev/sdb"), false)
        }

        function test_3_detailsPage() {
            var failing = delegateOf("/dev/sdb")
            mouseClick(findChild(failing, "detailsButton"))
            tryCompare(panel.stack, "depth", 2)
            tryVerify(function() { return panel.stack.currentItem.report !== null }, 10000)
            var page = panel.stack.currentItem
            compare(page.title, "ST2000DM008-2FR102")
            var report = page.report
            verify(report.text.indexOf("FAILED!") >= 0, report.text)
            verify(report.text.indexOf("ST2000DM008-2FR102") >= 0)
            compare(report.readOnly, true)
            compare(report.selectByMouse, true)
            compare(report.font.family, "monospace")
            compare(findChild(page, "stateWord").text, "Failing")
            // Back by keyboard.
            keyClick(Qt.Key_Escape)
            tryCompare(panel.stack, "depth", 1)
        }

        function test_4_monitorStopsAndReturns() {
            verify(sandbox.run("stop-hubd5") !== "")
            var empty = findChild(panel, "emptyState")
            tryVerify(function() { return empty.visible }, 30000, "the empty state")
            compare(list().visible, false)
            compare(findChild(empty, "emptyTitle").text, "The disk health monitor is not running")
            compare(findChild(empty, "startCommand").text, "systemctl --user start hubd5")

            // A window opened while the monitor is away learns that it is away.
            var late = createTemporaryQmlObject('import "' + panelSource + '"; Panel { anchors.fill: parent }', window)
            tryCompare(findChild(findChild(late, "emptyState"), "emptyTitle"), "text",
                       "The disk health monitor is not running", 30000)
            late.destroy()

            verify(sandbox.run("start-hubd5") !== "")
            waitForDrives()
            compare(empty.visible, false)
        }

        function test_5_diskUtility() {
            // The test's data folders offer one (tests/settings/CMakeLists.txt); it starts on a click.
            var button = findChild(panel, "diskUtilityButton")
            compare(button.visible, true)
            compare(panel.diskUtility.name, "org.gnome.DiskUtility")
            var before = sandbox.diskUtilityStarts()
            // On a loaded machine a synthetic press now and then never reaches the button (seen in
            // parallel test runs: enabled, visible and under the point, yet not pressed), so click
            // until the button took a click, then expect one start for each click it took.
            var clicks = createTemporaryQmlObject('import QtTest 1.2; SignalSpy { signalName: "clicked" }', panel)
            clicks.target = button
            tryVerify(function() {
                if (clicks.count === 0)
                    mouseClick(button)
                return clicks.count > 0
            }, 20000, "the button taking a click")
            tryVerify(function() { return sandbox.diskUtilityStarts() === before + clicks.count }, 20000)
        }

        function test_6_noDiskUtility() {
            var other = createTemporaryQmlObject(
                'import "' + panelSource + '"; Panel { anchors.fill: parent; diskUtilityNames: ["no.such.DiskUtility"] }', window)
            compare(other.diskUtility.canRun, false)
            compare(findChild(other, "diskUtilityButton").visible, false)
            verify(findChild(panel, "diskUtilityButton").visible)
        }

        function test_7_equalsByDeviceFile() {
            // Two more healthy drives, the one with the later device file first in the monitor's list.
            plug("model:Spare drive", "model")
            waitForDrives(4)
            plug("extra")
            waitForDrives(5)
            compare(devicesInOrder(), ["/dev/sdb", "/dev/nvme0n1", "/dev/sda", "/dev/sdg", "/dev/sdh"])
        }

        Component {
            id: orderedList
            DriveList {
                property DeviceModel devices: DeviceModel {}
                sourceModel: devices
            }
        }

        Component {
            id: healthSource
            HealthSource {}
        }

        // A fifth drive, /dev/sdh (healthy, after /dev/sda by device file), with or without an
        // urgent early warning; the list with or without the health source.
        function test_9_healthOrder_data() {
            return [
                {tag: "no source, no warning", health: false, worsen: false,
                 order: ["/dev/sdb", "/dev/nvme0n1", "/dev/sda", "/dev/sdh"]},
                {tag: "no warning", health: true, worsen: false,
                 order: ["/dev/sdb", "/dev/nvme0n1", "/dev/sda", "/dev/sdh"]},
                // Without the source the list cannot know of it.
                {tag: "no source, a warning", health: false, worsen: true,
                 order: ["/dev/sdb", "/dev/nvme0n1", "/dev/sda", "/dev/sdh"]},
                // Among the drives with trouble, after /dev/nvme0n1 by device file.
                {tag: "an urgent warning", health: true, worsen: true,
                 order: ["/dev/sdb", "/dev/nvme0n1", "/dev/sdh", "/dev/sda"]},
            ]
        }

        function test_9_healthOrder(data) {
            // A model name of its own: the drive gets a fresh report, unworsened. (A comma would
            // part the sandbox's list of drives.)
            plug("model:Order " + data.tag.replace(/,/g, ""), "model")
            waitForDrives(4)
            var health = createTemporaryObject(healthSource, testCase)
            var drives = createTemporaryObject(orderedList, testCase, {health: data.health ? health : null})
            function rows() {
                var devices = []
                for (var row = 0; row < drives.count; ++row)
                    devices.push(drives.data(drives.index(row, 0), drives.devices.role("path")))
                return devices
            }
            tryVerify(function() { return drives.count === 4 }, 30000)
            var udi = drives.data(drives.index(3, 0), drives.devices.role("udi"))
            var drive = health.drive(udi)
            tryVerify(function() { return drive.known }, 30000)
            compare(drive.urgentCount, 0)
            compare(rows(), ["/dev/sdb", "/dev/nvme0n1", "/dev/sda", "/dev/sdh"])

            if (data.worsen) {
                compare(sandbox.run("worsen", "model"), "")
                drive.refresh()
                tryVerify(function() { return !drive.busy && drive.urgentCount > 0 }, 30000)
            }
            tryCompare(drives, "count", 4)
            compare(rows(), data.order)
        }

        function test_8_driveTextIsPlain() {
            verify(listener.port > 0)
            var markup = '<img src="http://127.0.0.1:' + listener.port + '/m.png">'
            plug("model:" + markup, "model")
            waitForDrives(4)
            var row = delegateOf("/dev/sdh")
            verify(row)
            list().positionViewAtIndex(delegates().indexOf(row), ListView.Contain)
            wait(500) // time for an image to be asked for
            shoot("plain-text-list")
            mouseClick(findChild(row, "detailsButton"))
            tryCompare(panel.stack, "depth", 2)
            tryVerify(function() { return panel.stack.currentItem.report !== null }, 10000)
            var report = panel.stack.currentItem.report
            verify(report.text.indexOf(markup) >= 0, report.text)
            wait(500)
            shoot("plain-text-details")
            compare(listener.connections, 0)

            // Drawn as it is, wherever it is shown: the row, the title and the report.
            var shown = itemsShowing(panel, markup)
            verify(shown.indexOf(findChild(row, "product")) >= 0)
            verify(shown.indexOf(findChild(panel, "title")) >= 0)
            verify(shown.indexOf(report) >= 0)
            for (var i = 0; i < shown.length; ++i)
                compare(shown[i].textFormat, Text.PlainText, shown[i] + " shows " + shown[i].text)

        }
    }
}
