// SPDX-License-Identifier: GPL-2.0-or-later
// The settings panel in a real window, against the monitor in the sandbox (tests/e2e/CMakeLists.txt
// runs it): ssd /dev/sda healthy, hdd /dev/sdb failing (1975 reallocated and 8 pending sectors),
// nvme /dev/nvme0n1 with signs of trouble, and /dev/sdc without a partition table, not watched.
// Tests that plug more drives unplug them again; the last ones worsen and age the NVMe drive.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtTest 1.2
import org.orvo.hubd.smart 1.0
import org.orvo.hubd.smart.panel 1.0
import "../../settings/qml"

Item {
    id: window
    width: 720
    height: 520

    // The palette the panel inherits: the platform's, or a dark desktop's (test_20).
    Control {
        id: themed
        anchors.fill: parent
        padding: 0
        focus: true
        contentItem: Panel {
            id: panel
            focus: true
        }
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
            var rows = []
            for (var i = 0; i < list().count; ++i)
                rows.push(list().itemAt(i))
            return rows
        }

        function delegateOf(device) {
            var rows = delegates()
            for (var i = 0; i < rows.length; ++i) {
                if (rows[i].stateWord !== undefined && rows[i].Accessible.name.indexOf(", " + device + " \u00b7") >= 0)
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
            tryVerify(function() { return list() && list().count === count && delegates().every(function(row) { return row.present }) },
                      60000, count + " drives")
        }

        // The device files of the list's rows, in its order.
        function devicesInOrder() {
            return delegates().map(function(row) { return row.Accessible.name.split(", ")[1].split(" \u00b7 ")[0] })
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

        // Scrolls the page's flickable so that `item` is in view.
        function reveal(flickable, item) {
            var at = item.mapToItem(flickable.contentItem, 0, 0)
            if (at.y < flickable.contentY || at.y + item.height > flickable.contentY + flickable.height)
                flickable.contentY = Math.max(0, Math.min(at.y - 8, flickable.contentHeight - flickable.height))
            wait(50)
        }

        function click(page, item) {
            tryCompare(panel.stack, "busy", false)
            reveal(page.flickable, item)
            mouseClick(item)
        }

        function openPage(device) {
            tryCompare(panel.stack, "busy", false)
            // The list builds a row anew when its drive's state changes, also while this waits: the
            // row is found again right before the click.
            tryVerify(function() { return delegateOf(device) !== null }, 10000, device)
            reveal(panel.stack.currentItem.flickable, delegateOf(device))
            var row = delegateOf(device)
            verify(row, device)
            mouseClick(row)
            tryCompare(panel.stack, "depth", 2)
            tryCompare(panel.stack, "busy", false)
            var page = panel.stack.currentItem
            tryVerify(function() { return page.report !== null }, 10000)
            return page
        }

        // The page's health object has its values.
        function waitForHealth(page) {
            tryVerify(function() { return page.driveHealth && page.driveHealth.known }, 30000, "the drive's health")
        }

        function shoot(name) {
            grabImage(window).save(screenshotFolder + "/" + name + ".png")
        }

        function initTestCase() {
            // The drives these tests unplug go from the list without the wait for a stopping monitor.
            panel.knownDrives.removalDelay = 1500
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
            window.width = 720
            window.height = 520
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

        function test_01_statesAndOrder() {
            var rows = delegates()
            compare(rows.length, 3)
            compare(devicesInOrder(), ["/dev/sdb", "/dev/nvme0n1", "/dev/sda"])
            compare(rows.map(function(row) { return row.stateKind }), ["failing", "trouble", "healthy"])
            compare(rows[0].stateWord, "Failing")
            // Every row can be told apart without seeing it: model, device file, size, state.
            tryVerify(function() { return rows[0].Accessible.name.indexOf("ST2000DM008-2FR102, /dev/sdb \u00b7 2.00 TB \u00b7 Failing") === 0 },
                      30000, rows[0].Accessible.name)
            verify(rows[0].Accessible.description.indexOf("Back up") === 0, rows[0].Accessible.description)
        }

        // The bundled icons are SVG files: the Qt the window runs on can draw them.
        function test_01b_bundledIconsDraw() {
            var image = createTemporaryQmlObject(
                'import QtQuick 2.15; Image { source: "qrc:/icons/state-failing.svg" }', window)
            tryCompare(image, "status", Image.Ready)
            verify(image.implicitWidth > 0)
        }

        function test_02_failingPageSaysWhatIsWrong() {
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            compare(page.title, "ST2000DM008-2FR102")
            compare(findChild(page, "stateWord").text, "Failing")
            compare(findChild(page, "advice").text, "Back up its data now and replace the drive.")
            var findings = itemsShowing(findChild(page, "findings"), "1975 sectors")
            verify(findings.length > 0, "the reallocated sectors in words")
            verify(itemsShowing(findChild(page, "findings"), "8 sectors").length > 0, "the pending sectors in words")
            // Which disk: every identity fact known for this report, none left blank.
            compare(findChild(page, "serial").text, page.driveHealth.serial)
            verify(page.driveHealth.serial !== "")
            compare(findChild(page, "capacity").text, "2.00 TB")
            compare(findChild(page, "kind").text, "Hard disk")
            // The counters with the urgent rows marked.
            var table = findChild(page, "attributes")
            verify(table.visible)
            var marked = itemsShowing(table, "\u2014 early warning").concat(itemsShowing(table, "\u2014 failed"))
            verify(marked.length >= 2, "the rows of attributes 5 and 197 are marked: " + marked.length)
            // The raw report behind its disclosure.
            compare(findChild(page, "reportText").visible, false)
            click(page, findChild(page, "showReport"))
            tryVerify(function() { return page.report.text.indexOf("FAILED!") >= 0 }, 5000)
            compare(page.report.readOnly, true)
            compare(page.report.font.family, "monospace")
            shoot("failing-page")
            keyClick(Qt.Key_Escape)
            tryCompare(panel.stack, "depth", 1)
        }

        function test_03_ignoredFailingDriveStaysFailing() {
            var page = openPage("/dev/sdb")
            var control = findChild(page, "warningsSwitch")
            compare(control.checked, true)
            click(page, control)
            // Asks first, naming the drive and what will stop.
            tryCompare(control.confirmation, "opened", true)
            verify(control.confirmation.title.indexOf("ST2000DM008-2FR102") >= 0, control.confirmation.title)
            var text = findChild(control.confirmation.contentItem.parent, "confirmationText") || control.confirmation.contentItem
            verify(text.text.indexOf("/dev/sdb") >= 0 && text.text.indexOf("No notification") >= 0, text.text)
            mouseClick(findChild(control.confirmation.footer, "confirmWarningsOff"))
            tryCompare(control, "checked", false, 30000)
            compare(monitorIgnores("/dev/sdb"), true)
            // Still red, still the advice, plus "warnings off".
            compare(findChild(page, "stateWord").text, "Failing")
            verify(findChild(page, "warningsOff").visible)
            verify(findChild(page, "advice").visible)
            shoot("ignored-failing-page")
            keyClick(Qt.Key_Escape)
            tryCompare(panel.stack, "depth", 1)
            var row = delegateOf("/dev/sdb")
            compare(row.stateKind, "failing")
            verify(row.details.indexOf("warnings off") >= 0, row.details)
            compare(delegates()[0], row)

            // Back on without a question.
            page = openPage("/dev/sdb")
            control = findChild(page, "warningsSwitch")
            click(page, control)
            tryCompare(control, "checked", true, 30000)
            compare(control.confirmation.opened, false)
            compare(monitorIgnores("/dev/sdb"), false)
        }

        function test_04_questionOnlyForTrouble_data() {
            return [
                {tag: "healthy", device: "/dev/sda", state: "Healthy", asks: ""},
                {tag: "failing", device: "/dev/sdb", state: "Failing", asks: "/dev/sdb) is failing."},
                {tag: "early signs of trouble", device: "/dev/nvme0n1", state: "Early signs of trouble",
                 asks: "/dev/nvme0n1) shows early signs of trouble."},
            ]
        }
        function test_04_questionOnlyForTrouble(data) {
            var page = openPage(data.device)
            // The state that decides it is the one the page shows.
            tryCompare(findChild(page, "stateWord"), "text", data.state, 30000)
            var control = findChild(page, "warningsSwitch")
            click(page, control)
            if (data.asks === "") {
                // Off at once, and back on.
                tryCompare(control, "checked", false, 30000)
                compare(control.confirmation.opened, false)
                compare(monitorIgnores(data.device), true)
                click(page, control)
                tryCompare(control, "checked", true, 30000)
                return
            }
            // The question says why it asks, and keeping the warnings changes nothing.
            tryCompare(control.confirmation, "opened", true)
            var text = findChild(control.confirmation.contentItem.parent, "confirmationText") || control.confirmation.contentItem
            verify(text.text.indexOf(data.asks) >= 0, text.text)
            shoot("warnings-off-question-" + data.device.split("/")[2])
            keyClick(Qt.Key_Escape) // the dialog's focus is on "Keep Warnings"; Escape rejects
            tryCompare(control.confirmation, "opened", false)
            compare(control.checked, true)
            compare(monitorIgnores(data.device), false)
        }

        function test_05_checkNow() {
            var page = openPage("/dev/nvme0n1")
            waitForHealth(page)
            var health = page.driveHealth
            var before = health.lastRead.getTime()
            wait(1100) // lastRead counts whole seconds
            click(page, findChild(page, "checkNow"))
            tryCompare(health, "busy", true, 5000)
            tryCompare(health, "busy", false, 60000)
            compare(health.error, "")
            verify(health.lastRead.getTime() > before)
            compare(findChild(page, "lastChecked").text, "Last checked just now")
        }

        // Check Now with the helper gone: what it means and what to do, in words; the bus's own
        // text behind a disclosure.
        function test_05b_checkNowWithoutTheHelper() {
            var page = openPage("/dev/sda")
            waitForHealth(page)
            var health = page.driveHealth
            verify(sandbox.run("stop-helper") !== null, "the helper stopped")
            try {
                // A Check Now within 5 s of the last read is answered from that read.
                wait(Math.max(0, 5100 - (Date.now() - health.lastRead.getTime())))
                click(page, findChild(page, "checkNow"))
                tryCompare(health, "busy", false, 60000)
                var note = findChild(page, "healthError")
                tryVerify(function() { return note.visible }, 5000)
                compare(note.text, "The helper that reads SMART data is not installed: install the package diskhealth-helper.")
                var details = findChild(note, "errorDetails")
                compare(details.visible, false)
                var button = findChild(note, "errorDetailsButton")
                click(page, button)
                tryCompare(details, "visible", true)
                // The disclosure's arrow turns down.
                tryCompare(findChild(button, "disclosureArrow"), "rotation", 90)
                verify(details.text.indexOf("org.freedesktop.DBus.Error.ServiceUnknown: The name org.orvo.hubd.smart") >= 0,
                       details.text)
                shoot("helper-missing")
            } finally {
                sandbox.run("start-helper")
            }
        }

        function test_06_monitorStopsKeepsTheDrives() {
            var page = openPage("/dev/sdb")
            verify(sandbox.run("stop-hubd5") !== "")
            // The open page stays on its drive, as last seen.
            tryVerify(function() { return !panel.knownDrives.monitorRunning }, 30000)
            wait(500)
            compare(panel.stack.currentItem, page)
            compare(findChild(page, "goneText").visible, false)
            compare(findChild(page, "stateWord").text, "Failing")
            // Said as it is, with everything it last showed.
            verify(findChild(page, "absence").text.indexOf("The monitor is not running") === 0, findChild(page, "absence").text)
            verify(itemsShowing(findChild(page, "findings"), "1975 sectors").length > 0)
            verify(findChild(page, "serial").text !== "unknown")
            verify(findChild(page, "selfTest").visible)
            keyClick(Qt.Key_Escape)
            tryCompare(panel.stack, "depth", 1)
            // The list keeps its drives, greyed, beside a way to start the monitor.
            var rows = delegates()
            compare(rows.length, 3)
            verify(rows.every(function(row) { return !row.present }))
            verify(rows[0].details.indexOf("last seen") >= 0, rows[0].details)
            compare(rows[0].stateKind, "failing")
            var banner = findChild(panel, "monitorStopped")
            verify(banner.visible)
            shoot("monitor-stopped")

            var start = findChild(banner, "startMonitor")
            compare(sandbox.run("activatable"), "")
            click(panel.stack.currentItem, start)
            verify(panel.monitor.starting || panel.monitor.running, "the click started it: " + start.enabled + " " + start.visible)
            tryVerify(function() { return panel.monitor.running }, 60000, "started: " + panel.monitor.startError)
            waitForDrives()
            verify(!banner.visible)
        }

        function test_07_tabOrderIsScreenOrder() {
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            // The controls Tab reaches on the page, from the first one on, in their order.
            var order = []
            var item = findChild(page, "checkNow")
            var seen = 0
            while (item && seen < 40) {
                if (isInside(page, item))
                    order.push(item)
                item = item.nextItemInFocusChain(true)
                ++seen
                if (item === order[0])
                    break
            }
            verify(order.length >= 5, "controls on the page: " + order.length)
            for (var i = 1; i < order.length; ++i) {
                var a = order[i - 1].mapToItem(page, 0, 0)
                var b = order[i].mapToItem(page, 0, 0)
                verify(b.y > a.y + 1 || (Math.abs(b.y - a.y) <= 1 && b.x > a.x),
                       order[i - 1] + " at " + a.x + "," + a.y + " before " + order[i] + " at " + b.x + "," + b.y)
            }
            // Tab itself moves the focus that way, and the focus shows.
            order[0].forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            compare(panel.Window.activeFocusItem, order[1])
        }

        // The keyboard starts at the window's top, the toolbar first, on the list and on a page;
        // Shift+Tab from there wraps to the page's last control.
        function test_07b_tabStartsAtTheToolbar() {
            keyClick(Qt.Key_Tab)
            compare(panel.Window.activeFocusItem, findChild(panel, "diskUtilityButton"))
            keyClick(Qt.Key_Tab)
            compare(panel.Window.activeFocusItem, delegates()[0])
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            tryVerify(function() { return !isInside(page, panel.Window.activeFocusItem) }, 5000, "the focus off the page")
            keyClick(Qt.Key_Tab)
            compare(panel.Window.activeFocusItem, findChild(panel, "backButton"))
            keyClick(Qt.Key_Tab)
            verify(isInside(page, panel.Window.activeFocusItem), "then the page: " + panel.Window.activeFocusItem)
            keyClick(Qt.Key_Backtab)
            keyClick(Qt.Key_Backtab)
            verify(isInside(page, panel.Window.activeFocusItem), "wrapped to the page's end: " + panel.Window.activeFocusItem)
        }

        // Tab reaches every control of a drive's page and of the list, and each shows a frame of the
        // highlight colour all round it (where it is in view).
        function test_07c_everyControlShowsItsFocus() {
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            click(page, findChild(page, "showReport"))
            var frame = panel.focusFrame
            verify(frame.parent, "the frame in the window")
            var seen = []
            for (var i = 0; i < 60; ++i) {
                keyClick(Qt.Key_Tab)
                var item = panel.Window.activeFocusItem
                if (seen.indexOf(item) >= 0)
                    break
                seen.push(item)
                // In view once the page has laid out what it just showed.
                tryVerify(function() { reveal(page.flickable, item); return frame.visible }, 5000,
                          "a frame around " + item + " " + item.objectName)
                var at = item.mapToItem(frame.parent, 0, 0)
                verify(frame.x <= at.x && frame.y <= at.y && frame.x + frame.width >= at.x + item.width
                       && frame.y + frame.height >= at.y + item.height, "all round " + item + " " + item.objectName)
                compare(Qt.colorEqual(frame.border.color, item.palette.highlight), true)
            }
            verify(seen.length >= 8, "controls reached: " + seen.length)
            verify(seen.indexOf(findChild(page, "warningsSwitch")) >= 0, "the switch among them")
            // Drawn: its left edge in the highlight colour, beside the switch.
            var control = findChild(page, "warningsSwitch")
            reveal(page.flickable, control)
            control.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(function() { return frame.visible }, 2000)
            wait(50)
            var image = grabImage(window)
            var edge = frame.mapToItem(window, 1, frame.height / 2)
            verify(Qt.colorEqual(image.pixel(Math.round(edge.x), Math.round(edge.y)), control.palette.highlight),
                   "drawn at " + edge.x + "," + edge.y + ": " + image.pixel(Math.round(edge.x), Math.round(edge.y)))
            verify(seen.indexOf(page.report) >= 0, "the report among them")
            // A click does not draw it.
            click(page, findChild(page, "showReport"))
            tryCompare(panel.Window.window, "activeFocusItem", findChild(page, "showReport"))
            verify(!frame.visible)
        }

        // Enter and Space press a focused button and toggle the switch, as a click does.
        function test_07d_enterAndSpace_data() {
            return [ {tag: "Enter", key: Qt.Key_Return}, {tag: "Space", key: Qt.Key_Space}, {tag: "keypad Enter", key: Qt.Key_Enter} ]
        }
        function test_07d_enterAndSpace(data) {
            var page = openPage("/dev/sda")
            waitForHealth(page)
            var disclosure = findChild(page, "showReport")
            reveal(page.flickable, disclosure)
            disclosure.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            tryCompare(disclosure, "expanded", true)
            var control = findChild(page, "warningsSwitch")
            reveal(page.flickable, control)
            control.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            // A healthy drive: off at once, no question; and back on.
            tryCompare(control, "checked", false, 30000)
            compare(monitorIgnores("/dev/sda"), true)
            keyClick(data.key)
            tryCompare(control, "checked", true, 30000)
            compare(monitorIgnores("/dev/sda"), false)
        }

        // The question before warnings go off starts on "Keep Warnings", which Tab reaches first and
        // Enter takes.
        function test_07e_questionByKeyboard() {
            var page = openPage("/dev/sdb")
            var control = findChild(page, "warningsSwitch")
            reveal(page.flickable, control)
            control.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(control.confirmation, "opened", true)
            var keep = findChild(control.confirmation.footer, "keepWarnings")
            var confirm = findChild(control.confirmation.footer, "confirmWarningsOff")
            tryCompare(panel.Window.window, "activeFocusItem", keep)
            verify(keep.visualFocus)
            verify(keep.mapToItem(null, 0, 0).x < confirm.mapToItem(null, 0, 0).x, "the safe choice first")
            keyClick(Qt.Key_Tab)
            compare(panel.Window.activeFocusItem, confirm)
            keyClick(Qt.Key_Tab)
            compare(panel.Window.activeFocusItem, keep)
            keyClick(Qt.Key_Return)
            tryCompare(control.confirmation, "opened", false)
            compare(control.checked, true)
            compare(monitorIgnores("/dev/sdb"), false)
        }

        function isInside(ancestor, item) {
            for (var parent = item.parent; parent; parent = parent.parent) {
                if (parent === ancestor)
                    return item.visible
            }
            return false
        }

        function test_08_minimumSizeReachesTheLastControl() {
            window.width = 440
            window.height = 320
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            click(page, findChild(page, "showReport"))
            var flickable = page.flickable
            tryVerify(function() { return flickable.contentHeight > flickable.height })
            var last = page.report
            // Scrolled to the end once the page has laid out the report it just showed.
            tryVerify(function() {
                flickable.contentY = flickable.contentHeight - flickable.height
                var at = last.mapToItem(flickable, 0, 0)
                return at.y + last.height <= flickable.height + 1 && at.y >= 0
            }, 5000, "the report's end in view")
            // Nothing is cut off at the side either.
            var button = findChild(page, "showReport")
            verify(button.mapToItem(flickable, 0, 0).x + button.width <= flickable.width + 1)
        }

        function test_09_germanAt480ShowsEveryNameAndState() {
            sandbox.setLanguage("de")
            window.width = 480
            wait(200)
            var rows = delegates()
            compare(rows.length, 3)
            for (var i = 0; i < rows.length; ++i) {
                var product = findChild(rows[i], "product")
                var details = findChild(rows[i], "details")
                verify(rows[i].stateWord !== "" && rows[i].stateWord !== ["Failing", "Early signs of trouble", "Healthy"][i],
                       "translated: " + rows[i].stateWord)
                verify(details.text.indexOf(rows[i].stateWord) >= 0, details.text)
                compare(product.truncated, false)
                compare(details.truncated, false)
                verify(product.mapToItem(window, 0, 0).x + product.contentWidth <= window.width, product.text)
                verify(details.mapToItem(window, 0, 0).x + details.contentWidth <= window.width, details.text)
            }
            shoot("german-480")
            sandbox.setLanguage("")
        }

        function test_10_unwatchedDisksAreListed() {
            // The section is made once the disks have been looked through, after the first frame.
            tryVerify(function() {
                var title = findChild(panel, "unwatchedTitle")
                return title !== null && title.visible
            }, 10000)
            var reasons = itemsShowing(panel.stack.currentItem, "/dev/sdc")
            verify(reasons.length > 0, "the disk without a partition table is listed")
            verify(itemsShowing(panel.stack.currentItem, "no partition table").length > 0)
            // And whether that matters.
            verify(itemsShowing(panel.stack.currentItem, "Nothing to worry about while it holds no data").length > 0)
        }

        function test_11_diskUtility() {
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
            // Over the session bus, as desktops start it.
            tryVerify(function() { return sandbox.diskUtilityStarts() === before + clicks.count }, 20000)
            compare(sandbox.diskUtilityArguments(), "--gapplication-service")

            // On a drive's page it opens that drive: its program is started with the drive, which
            // the bus's activation cannot pass on.
            var page = openPage("/dev/sdb")
            var open = findChild(page, "openDiskUtility")
            verify(open.visible)
            before = sandbox.diskUtilityStarts()
            reveal(page.flickable, open)
            open.clicked()
            tryVerify(function() { return sandbox.diskUtilityStarts() === before + 1 }, 20000)
            compare(sandbox.diskUtilityArguments(), "--block-device /dev/sdb")
            compare(findChild(page, "reportError").visible, false)
        }

        // A disk utility that only the bus can start cannot be given the drive: the page says so.
        function test_11b_diskUtilityWithoutProgram() {
            var other = createTemporaryQmlObject(
                'import "' + panelSource + '"; Panel { anchors.fill: parent; diskUtilityNames: ["org.example.BusOnlyDisks"] }', window)
            compare(other.diskUtility.canRun, true)
            other.showDetails(delegateOf("/dev/sdb").udi, "ST2000DM008-2FR102")
            tryCompare(other.stack, "busy", false)
            var page = other.stack.currentItem
            tryVerify(function() { return findChild(page, "openDiskUtility") !== null }, 10000)
            var before = sandbox.diskUtilityStarts()
            findChild(page, "openDiskUtility").clicked()
            var error = findChild(page, "reportError")
            tryVerify(function() { return error.visible }, 5000)
            verify(error.text.indexOf("Bus Disks") === 0 && error.text.indexOf("choose /dev/sdb") > 0, error.text)
            compare(sandbox.diskUtilityStarts(), before)
        }

        function test_12_noDiskUtility() {
            var other = createTemporaryQmlObject(
                'import "' + panelSource + '"; Panel { anchors.fill: parent; diskUtilityNames: ["no.such.DiskUtility"] }', window)
            compare(other.diskUtility.canRun, false)
            // Not made at all.
            compare(findChild(other, "diskUtilityButton"), null)
            verify(findChild(panel, "diskUtilityButton").visible)
        }

        function test_12b_initialDrive() {
            // diskhealth-settings --drive: the page opens once the drive is listed.
            var other = createTemporaryQmlObject(
                'import "' + panelSource + '"; Panel { anchors.fill: parent; initialDrive: "/dev/sda" }', window)
            tryCompare(other.stack, "depth", 2, 30000)
            compare(other.stack.currentItem.title, "Samsung SSD 860 EVO 500GB")
            compare(other.initialDrive, "")
            // A later start asks for another drive by its UDI (a notification's "Manage"): its
            // page replaces the one shown.
            other.openDrive(delegateOf("/dev/sdb").udi)
            tryCompare(other.stack, "busy", false)
            compare(other.stack.depth, 2)
            compare(other.stack.currentItem.title, "ST2000DM008-2FR102")
        }

        // Buttons whose words change keep their size: nothing beside them moves.
        function test_12b2_buttonsKeepTheirSize() {
            var page = openPage("/dev/sdb")
            var copy = findChild(page, "copyReport")
            var disclosure = findChild(page, "showReport")
            var widths = [copy.width, disclosure.width]
            var next = findChild(page, "openDiskUtility")
            var nextAt = next.mapToItem(page, 0, 0).x
            click(page, copy)
            tryCompare(copy, "copied", true)
            verify(copy.text !== copy.copyText)
            compare(copy.width, widths[0])
            compare(next.mapToItem(page, 0, 0).x, nextAt)
            click(page, disclosure)
            tryCompare(disclosure, "expanded", true)
            compare(disclosure.width, widths[1])
            verify(widths[0] > 0 && widths[1] > 0)
        }

        function test_12c_longReportShownInPart() {
            var page = openPage("/dev/sdb")
            page.shownReportLength = 200
            click(page, findChild(page, "showReport"))
            tryCompare(page.report, "length", 200)
            verify(itemsShowing(page, "too long to show whole").some(function(item) { return item.visible }))
            verify(page.report.text.length < page.report.parent.reportFull.length)
        }

        // Save Report asks where with the file dialog of the Qt the window runs on, which hands the
        // file chosen to the save (here a folder that is not there: the error in words).
        // It starts in a folder that exists with MODEL-SERIAL-DATE.txt, writes what the page says
        // above smartctl's text, and says where it saved it.
        function test_12e_saveDialog() {
            var page = openPage("/dev/sda")
            waitForHealth(page)
            click(page, findChild(page, "saveReport"))
            var loader = findChild(page, "saveDialog")
            tryCompare(loader, "status", Loader.Ready)
            var dialog = loader.item
            compare(dialog.title, "Save the Report of Samsung SSD 860 EVO 500GB")
            verify(sandbox.isFolder(dialog.suggestedFolder), dialog.suggestedFolder)
            var name = String(dialog.suggestedFile).split("/").pop()
            var day = new Date().toISOString().slice(0, 10)
            compare(name, "Samsung_SSD_860_EVO_500GB-" + page.driveHealth.serial + "-" + day + ".txt")
            if (dialog.findField !== undefined) // Qt 5's own dialog: its path field has the name
                tryVerify(function() { return dialog.findField(dialog.contentItem, dialog.pathOf(dialog.suggestedFile)) !== null },
                          5000, "the suggested file in the dialog")
            else
                compare(dialog.selectedFile, dialog.suggestedFile)
            shoot("save-dialog")

            var file = "file://" + screenshotFolder + "/saved-report.txt"
            dialog.chosen(file)
            var saved = findChild(page, "savedTo")
            tryVerify(function() { return saved.visible }, 5000)
            compare(saved.text, "Saved to " + screenshotFolder + "/saved-report.txt")
            var text = sandbox.readFile(file)
            var order = ["Disk health report of Samsung SSD 860 EVO 500GB (/dev/sda)", "Healthy", "The drive", "Serial number: "
                         + page.driveHealth.serial, "Key facts", "Self-test", "The report as smartctl wrote it", "=== START OF"]
            var at = -1
            for (var i = 0; i < order.length; ++i) {
                var next = text.indexOf(order[i], at + 1)
                verify(next > at, order[i] + " after " + order[i - 1] + " in " + text.slice(0, 2000))
                at = next
            }
            dialog.chosen("file:///nonexistent-diskhealth-folder/report.txt")
            tryVerify(function() { return findChild(page, "reportError").text !== "" })
            compare(saved.visible, false)
            dialog.close()
        }

        // A self-test started from the page, each time read again with Check Now (the monitor itself
        // reads a running test every minute): its progress, then its result.
        function test_12d_selfTest_data() {
            return [
                {tag: "passed", result: "passed", words: "passed"},
                {tag: "failed", result: "failed", words: "back up now"},
            ]
        }
        function test_12d_selfTest(data) {
            compare(sandbox.run("selftest-plan", "ssd:1:" + data.result), "")
            var before = sandbox.run("notifications").split("\n").length
            var page = openPage("/dev/sda")
            waitForHealth(page)
            var health = page.driveHealth
            var start = findChild(page, "runShortTest")
            tryVerify(function() { return start.visible }, 10000, "a short test is offered")
            verify(start.text.indexOf("2 min") >= 0, start.text)
            click(page, start)
            tryVerify(function() { return health.selfTest.state === "running" }, 30000, "running")
            var progress = findChild(page, "selfTestProgressText")
            verify(progress.visible)
            verify(progress.text.indexOf("90%") >= 0, progress.text)
            verify(findChild(page, "stopSelfTest").visible)
            shoot("selftest-running-" + data.tag)

            // The plan's one read while running is used; the next ends the test.
            click(page, findChild(page, "checkNow"))
            tryCompare(health, "busy", false, 30000)
            click(page, findChild(page, "checkNow"))
            tryVerify(function() { return health.selfTest.state === data.result }, 30000, data.result)
            var result = findChild(page, "selfTestResult")
            verify(result.visible)
            verify(result.text.indexOf(data.words) >= 0, result.text)
            shoot("selftest-" + data.tag)
            // A failed test is an urgent early warning: one notification, none for a pass.
            var notifications = sandbox.run("notifications").split("\n").length
            if (data.result === "failed")
                tryVerify(function() { return sandbox.run("notifications").split("\n").length === before + 1 }, 30000)
            else
                compare(notifications, before)
            if (data.result !== "failed")
                return
            // A newer test that passes clears the sign, and the drive is healthy again for the tests after.
            compare(health.urgentCount, 1)
            compare(sandbox.run("selftest-plan", "ssd:0:passed"), "")
            click(page, findChild(page, "runShortTest"))
            tryVerify(function() { return health.selfTest.state === "passed" }, 30000, "passed again")
            tryCompare(health, "urgentCount", 0, 30000)
        }

        function test_13_equalsByDeviceFile() {
            // Two more healthy drives, the one with the later device file first in the monitor's list.
            plug("model:Spare drive", "model")
            waitForDrives(4)
            plug("extra")
            waitForDrives(5)
            compare(devicesInOrder(), ["/dev/sdb", "/dev/nvme0n1", "/dev/sda", "/dev/sdg", "/dev/sdh"])
        }

        function test_14_driveTextIsPlain() {
            verify(listener.port > 0)
            var markup = '<img src="http://127.0.0.1:' + listener.port + '/m.png">'
            plug("model:" + markup, "model")
            waitForDrives(4)
            var row = delegateOf("/dev/sdh")
            verify(row)
            wait(500) // time for an image to be asked for
            shoot("plain-text-list")
            var page = openPage("/dev/sdh")
            // Its facts settled: the identity rows are built anew when the health object arrives.
            waitForHealth(page)
            wait(200)
            click(page, findChild(page, "showReport"))
            var report = page.report
            tryVerify(function() { return report.text.indexOf(markup) >= 0 }, 5000, report.text)
            wait(500)
            shoot("plain-text-details")
            compare(listener.connections, 0)

            // Drawn as it is, wherever it is shown: the row, the title, the facts and the report.
            var shown = itemsShowing(panel, markup)
            // The row as it is now: the list makes its delegates anew when it reorders (a drive's
            // health arriving late, as under the sanitizers), which leaves the one found above gone.
            row = delegateOf("/dev/sdh")
            verify(row)
            verify(shown.indexOf(findChild(row, "product")) >= 0, "the row shows " + findChild(row, "product").text)
            verify(shown.indexOf(findChild(panel, "title")) >= 0, "the title shows " + findChild(panel, "title").text)
            verify(shown.indexOf(findChild(page, "model")) >= 0)
            verify(shown.indexOf(report) >= 0)
            for (var i = 0; i < shown.length; ++i)
                compare(shown[i].textFormat, Text.PlainText, shown[i] + " shows " + shown[i].text)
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
        function test_15_healthOrder_data() {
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

        function test_15_healthOrder(data) {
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

        // Read again and again, the NVMe drive's media errors rise (3, 5, 7): its page gets a
        // chart of them, named by how they rose, as the monitor's warning says it. Before that
        // every counter has its one value: no chart, and the charts' module not even loaded.
        function test_16_risingCounterGetsItsChart() {
            var page = openPage("/dev/nvme0n1")
            waitForHealth(page)
            var health = page.driveHealth
            var history = page.history
            tryVerify(function() { return history.loaded }, 30000, "the history fetched")
            compare(history.error, "")
            var charts = findChild(page, "historyCharts")
            compare(charts.active, false)
            compare(charts.item, null)
            verify(!sandbox.libraryLoaded("qmlshapesplugin"), "Qt Quick Shapes loaded before a chart is shown")
            var firstSeen = findChild(page, "firstSeen")
            verify(firstSeen.visible)
            verify(firstSeen.text.indexOf("First seen on ") === 0, firstSeen.text)

            for (var read = 0; read < 2; ++read) {
                compare(sandbox.run("worsen", "nvme"), "")
                var before = health.lastRead.getTime()
                // A Check Now within 5 s of the last is answered from that read.
                wait(read === 0 ? 1100 : 5100)
                click(page, findChild(page, "checkNow"))
                tryVerify(function() { return !health.busy && health.lastRead.getTime() > before }, 60000, "read " + read)
            }
            tryCompare(charts, "status", Loader.Ready, 30000)
            verify(sandbox.libraryLoaded("qmlshapesplugin"))
            var chart = findChild(charts.item, "counterChart")
            verify(chart && chart.visible)
            tryVerify(function() { return chart.parent.counter.points.length === 3 }, 30000, "three values")
            compare(chart.parent.counter.id, "nvme-media-errors")
            compare(chart.parent.counter.trend, "rising")
            // Named by the monitor's own words, which the page shows too.
            var warning = health.warnings.filter(function(w) { return w.id === "nvme-media-errors" })[0]
            compare(warning.trend, "rising")
            compare(chart.accessibleChart.Accessible.role, Accessible.Chart)
            compare(chart.accessibleChart.Accessible.name, warning.text)
            verify(warning.text.indexOf("3") >= 0 && warning.text.indexOf("7") >= 0, warning.text)
            compare(findChild(chart.parent, "counterWords").text, warning.text)
            verify(itemsShowing(findChild(page, "findings"), warning.text).length > 0)
            reveal(page.flickable, charts)
            shoot("history-rising")
        }

        // A drive the monitor has read daily for 20 days (the sandbox ages it through the
        // monitor's own code), its media errors rising on the last three: its page shows the
        // month's temperatures, a bar a day, without a limit (its report gives none), the rise in
        // the monitor's words, and the day it was first seen.
        function test_17_agedDriveShowsItsMonth() {
            verify(sandbox.run("age", "nvme:20:3") !== null, "aged")
            var page = openPage("/dev/nvme0n1")
            waitForHealth(page)
            var health = page.driveHealth
            var before = health.lastRead.getTime()
            wait(5100) // a Check Now within 5 s of the last is answered from that read
            click(page, findChild(page, "checkNow"))
            tryVerify(function() { return !health.busy && health.lastRead.getTime() > before }, 60000, "read again")
            var charts = findChild(page, "historyCharts")
            tryCompare(charts, "status", Loader.Ready, 30000)
            var temperature = findChild(charts.item, "temperatureChart")
            tryVerify(function() { return temperature.visible && itemsNamed(temperature, "temperatureDay").length === 21 }, 30000,
                      "a bar for each of the 20 days and today")
            compare(findChild(charts.item, "limitKey").visible, false)
            verify(temperature.accessibleChart.Accessible.name.indexOf("Temperature over the last 30 days") === 0,
                   temperature.accessibleChart.Accessible.name)
            var warning = health.warnings.filter(function(w) { return w.id === "nvme-media-errors" })[0]
            compare(warning.trend, "rising")
            var chart = findChild(charts.item, "counterChart")
            compare(chart.accessibleChart.Accessible.name, warning.text)
            var firstSeen = findChild(page, "firstSeen")
            var first = new Date(health.lastRead.getTime() - 20 * 86400000)
            compare(firstSeen.text, "First seen on " + Formats.date(first))
            reveal(page.flickable, charts)
            shoot("history-aged")
        }

        // A drive unplugged while its page shows keeps there all that was known of it, past its
        // grace in the list, as no longer connected (the monitor still runs); back on the list,
        // it is gone.
        function test_18_unpluggedDriveKeepsWhatWasKnown() {
            plug("model:Unplugged drive", "model")
            waitForDrives(4)
            compare(sandbox.run("worsen", "model"), "")
            var page = openPage("/dev/sdh")
            waitForHealth(page)
            var health = page.driveHealth
            wait(1100)
            health.refresh()
            tryVerify(function() { return !health.busy && health.urgentCount > 0 }, 30000, "its early warnings")
            var shown = function(name) { return findChild(page, name).text }
            var before = { serial: shown("serial"), capacity: shown("capacity"), kind: shown("kind"), firmware: shown("firmware"),
                           findings: itemsShowing(findChild(page, "findings"), "\u2022 ").length }
            verify(before.findings > 0 && before.serial !== "unknown")
            compare(sandbox.run("unplug", "model"), "")
            extraDrives = []
            tryVerify(function() { return !health.known }, 30000, "gone from the monitor")
            wait(2000) // past the list's grace
            compare(panel.stack.currentItem, page)
            var absence = findChild(page, "absence")
            verify(absence.visible)
            verify(absence.text.indexOf("This drive is no longer connected (last seen ") === 0, absence.text)
            compare({ serial: shown("serial"), capacity: shown("capacity"), kind: shown("kind"), firmware: shown("firmware"),
                      findings: itemsShowing(findChild(page, "findings"), "\u2022 ").length }, before)
            verify(findChild(page, "selfTest").visible)
            verify(findChild(page, "attributes").visible)
            compare(findChild(page, "checkNow").enabled, false)
            reveal(page.flickable, absence)
            shoot("unplugged-drive")
            keyClick(Qt.Key_Escape)
            tryCompare(panel.stack, "depth", 1)
            tryCompare(list(), "count", 3)
        }

        // What is wrong in sentences of the window, from the warnings' ids and values and smartctl's
        // signs, never smartctl's or the monitor's wording; a window in German says it in German
        // while the monitor speaks English.
        function test_19_whatIsWrongInTheWindowsWords() {
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            var findings = findChild(page, "findings")
            verify(itemsShowing(findings, "The drive rates 1 of its counters as failing: reallocated sectors.").length > 0)
            verify(itemsShowing(findings, "1975 sectors were found bad").length > 0)
            verify(itemsShowing(findings, "error log").length > 0)
            compare(itemsShowing(findings, "threshold").length, 0)
            compare(itemsShowing(findings, "[ATA only]").length, 0)
            shoot("what-is-wrong")
            keyClick(Qt.Key_Escape)

            sandbox.setLanguage("de")
            var health = createTemporaryObject(healthSource, testCase)
            var nvme = health.drive(delegateOf("/dev/nvme0n1").udi)
            tryVerify(function() { return nvme.known }, 30000)
            var media = nvme.warnings.filter(function(w) { return w.id === "nvme-media-errors" })[0]
            sandbox.setLanguage("")
            verify(media.text.indexOf("Das Laufwerk") === 0 || media.text.indexOf("Die Medienfehler") === 0, media.text)
            verify(page.driveHealth.warnings[0].text.indexOf("sectors") > 0, "the English window's own: " + page.driveHealth.warnings[0].text)
        }

        // The failing drive's log: its newest extended test failed, short tests passed since. The
        // page says so with the hour and sector, shows the newest of each type, and the whole log
        // one click away.
        function test_20_selfTestLog() {
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            var failure = findChild(page, "extendedFailure")
            verify(failure.visible)
            compare(failure.text, "The last extended test found a read error at sector 104870168. It ran at power-on hour 65,540. "
                                  + "2 short tests have passed since; a short test reads only part of the drive.")
            compare(findChild(page, "selfTestResult").text, "The short test passed")
            var newest = findChild(page, "newestSelfTests")
            compare(itemsShowing(newest, "Short test").length, 1)
            verify(itemsShowing(newest, "Found a read error at sector 104870168").length === 1)
            var log = findChild(page, "selfTestLog")
            compare(log.visible, false)
            var disclosure = findChild(page, "showSelfTestLog")
            click(page, disclosure)
            tryCompare(log, "visible", true)
            compare(itemsNamed(log, "selfTestLogResult").length, page.driveHealth.selfTestLog.length)
            verify(page.driveHealth.selfTestLog.length > 2)
            reveal(page.flickable, findChild(page, "selfTest"))
            shoot("selftest-log")
        }

        function usePalette(control, dark) {
            control.palette.window = dark ? "#353535" : "#efefef"
            control.palette.base = dark ? "#2a2a2a" : "#ffffff"
            control.palette.alternateBase = dark ? "#303030" : "#f7f7f7"
            control.palette.text = dark ? "#eeeeee" : "#000000"
            control.palette.windowText = dark ? "#eeeeee" : "#000000"
            control.palette.button = dark ? "#404040" : "#efefef"
            control.palette.buttonText = dark ? "#eeeeee" : "#000000"
            control.palette.mid = dark ? "#555555" : "#b8b8b8"
        }

        // The counters: readable names, values in their units, no header or number broken, the rows
        // behind the warnings marked, each explained; at the narrowest, name and value only.
        function test_21_counterTable_data() {
            return [
                {tag: "wide, light", width: 900, dark: false, narrow: false},
                {tag: "narrowest, light", width: 440, dark: false, narrow: true},
                {tag: "wide, dark", width: 900, dark: true, narrow: false},
                {tag: "narrowest, dark", width: 440, dark: true, narrow: true},
            ]
        }
        function test_21_counterTable(data) {
            window.width = data.width
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            usePalette(page, data.dark)
            var table = findChild(page, "attributes")
            tryCompare(table, "narrow", data.narrow)
            var rows = itemsNamed(table, "attributeRow")
            compare(rows.length, page.driveHealth.attributes.length)
            var byId = {}
            rows.forEach(function(row) { byId[row.record.id] = row })
            compare(byId[5].Accessible.name, "Reallocated sectors, 1,975 sectors, failed (threshold 5)")
            compare(byId[197].Accessible.name, "Pending sectors, 8 sectors, early warning (threshold 0)")
            compare(byId[9].record.valueText, "7 years, 178 days")
            compare(byId[194].record.valueText, "25 \u00b0C")
            verify(byId[5].Accessible.description.indexOf("replaced with spare ones") > 0, byId[5].Accessible.description)
            compare(byId[5].ToolTip.text, byId[5].Accessible.description)
            // Headers and numbers on one line each; the name at least its room, wrapped if need be.
            var cells = itemsNamed(table, "attributeCell").filter(function(cell) { return cell.visible })
            verify(cells.length >= rows.length)
            cells.forEach(function(cell) { compare(cell.lineCount, 1, cell.text) })
            itemsNamed(table, "attributeName").forEach(function(name) {
                verify(name.width >= table.nameMinimum - 1, name.text + " " + name.width)
            })
            compare(cells.length, rows.length * (data.narrow ? 1 : 4))
            reveal(page.flickable, table)
            shoot("counters-" + data.tag.replace(", ", "-"))
        }

        // NVMe: the row behind the early warning is marked too, and the wear is a key fact, as an
        // SATA SSD's is from its wear attribute.
        function test_22_nvmeCountersAndWear() {
            var page = openPage("/dev/nvme0n1")
            waitForHealth(page)
            var rows = itemsNamed(findChild(page, "attributes"), "attributeRow")
            var marked = rows.filter(function(row) { return row.markText !== "" })
            compare(marked.map(function(row) { return row.record.name }), ["media_errors"])
            verify(marked[0].Accessible.name.indexOf("Media errors, ") === 0, marked[0].Accessible.name)
            verify(findChild(page, "wear").text.indexOf("% of its rated life used") > 0, findChild(page, "wear").text)
            keyClick(Qt.Key_Escape)
            page = openPage("/dev/sda")
            waitForHealth(page)
            verify(findChild(page, "wear").text.indexOf("% of its rated life used") > 0, findChild(page, "wear").text)
        }

        // Accept Current Values for early warnings of a drive that has not failed, and its undo.
        function test_23_acceptAndForget() {
            var page = openPage("/dev/sdb")
            waitForHealth(page)
            compare(findChild(page, "acceptValues").visible, false)
            keyClick(Qt.Key_Escape)
            page = openPage("/dev/nvme0n1")
            waitForHealth(page)
            var health = page.driveHealth
            var accept = findChild(page, "acceptValues")
            var forget = findChild(page, "forgetAccepted")
            verify(accept.visible)
            compare(forget.visible, false)
            click(page, accept)
            tryVerify(function() { return forget.visible && !accept.visible }, 30000, "accepted")
            verify(health.warnings.every(function(w) { return w.accepted >= 0 }))
            click(page, forget)
            tryVerify(function() { return accept.visible && !forget.visible }, 30000, "forgotten")
            verify(health.warnings.every(function(w) { return w.accepted === -1 }))
            compare(health.error, "")
        }

        // WCAG's contrast ratio of two colours, the first drawn over the second where it is not opaque.
        function luminance(color) {
            function channel(c) { return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4) }
            return 0.2126 * channel(color.r) + 0.7152 * channel(color.g) + 0.0722 * channel(color.b)
        }
        function over(color, ground) {
            return Qt.rgba(color.r * color.a + ground.r * (1 - color.a), color.g * color.a + ground.g * (1 - color.a),
                           color.b * color.a + ground.b * (1 - color.a), 1)
        }
        function contrast(a, b) {
            var la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }
        function textsBelow(item, found) {
            found = found || []
            if (item.visible && item.textFormat !== undefined && typeof item.text === "string" && item.text !== "")
                found.push(item)
            for (var i = 0; i < item.children.length; ++i)
                textsBelow(item.children[i], found)
            return found
        }
        function buttonsBelow(item, found) {
            found = found || []
            if (item.visible && item.icon !== undefined && item.checkable !== undefined && (item.icon.name !== "" || item.icon.source != ""))
                found.push(item)
            for (var i = 0; i < item.children.length; ++i)
                buttonsBelow(item.children[i], found)
            return found
        }

        // In the light palette and in the dark one the window gets on a dark desktop: the failed and
        // urgent rows and the words of an error are legible (WCAG AA, 4.5:1), the focus frame stands
        // out (3:1), every icon of a button is drawn in the button's text colour, and the states'
        // icons are our own.
        function test_20_coloursInBothPalettes_data() {
            return [{tag: "light", dark: false}, {tag: "dark", dark: true}]
        }
        function test_20_coloursInBothPalettes(data) {
            var saved = {}
            if (data.dark) {
                var dark = sandbox.darkPalette()
                for (var role in dark) {
                    saved[role] = themed.palette[role]
                    themed.palette[role] = dark[role]
                }
            }
            try {
                var page = openPage("/dev/sdb")
                waitForHealth(page)
                var ground = page.palette.window
                compare(ground.hslLightness < 0.5, data.dark)
                var rows = itemsNamed(findChild(page, "attributes"), "attributeRow").filter(function(row) {
                    return row.record.failed || row.record.warning
                })
                verify(rows.some(function(row) { return row.record.failed }), "a failed row")
                verify(rows.some(function(row) { return !row.record.failed }), "an urgent row")
                rows.forEach(function(row) {
                    var back = over(row.color, ground)
                    textsBelow(row).forEach(function(text) {
                        verify(contrast(text.color, back) >= 4.5, data.tag + ": " + text.text + " " + text.color + " on " + back
                               + ": " + contrast(text.color, back).toFixed(2))
                    })
                })
                var note = createTemporaryQmlObject('import "' + panelSource + '"; ErrorNote { text: "x" }',
                                                    findChild(page, "identity").parent)
                var words = findChild(note, "errorWords")
                verify(contrast(words.color, ground) >= 4.5, "an error's words: " + contrast(words.color, ground).toFixed(2))
                verify(contrast(page.palette.highlight, ground) >= 3, "the focus frame: " + contrast(page.palette.highlight, ground).toFixed(2))
                var buttons = buttonsBelow(panel)
                verify(buttons.length >= 4, "buttons with icons: " + buttons.length)
                buttons.forEach(function(button) {
                    verify(Qt.colorEqual(button.icon.color, button.palette.buttonText), button + " " + button.text)
                })
                itemsNamed(page, "stateBadge").concat(itemsNamed(panel.stack.get(0), "stateBadge")).forEach(function(badge) {
                    compare(badge.name, "")
                    verify(String(badge.source).indexOf("qrc:/icons/state-") === 0, badge.source)
                })
                reveal(page.flickable, findChild(page, "attributes"))
                shoot("colours-" + data.tag)
            } finally {
                for (var restored in saved)
                    themed.palette[restored] = saved[restored]
            }
        }

        function itemsNamed(item, name, found) {
            found = found || []
            if (item.objectName === name)
                found.push(item)
            for (var i = 0; i < item.children.length; ++i)
                itemsNamed(item.children[i], name, found)
            return found
        }
    }
}
