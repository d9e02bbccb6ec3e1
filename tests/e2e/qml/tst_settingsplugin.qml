// SPDX-License-Identifier: GPL-2.0-or-later
// The QML module org.orvo.hubd.smart as a panel uses it, against the monitor in the sandbox.
import QtQuick 2.15
import QtTest 1.2
import org.orvo.hubd.smart 1.0

TestCase {
    id: testCase
    name: "SettingsPlugin"
    when: windowShown

    DeviceModel { id: devices }
    ServiceRunner { id: runner }

    // Delegates read the roles by name, as a view's do.
    Repeater {
        id: rows
        model: devices
        delegate: Item {
            property string product: model.product
            property string device: model.path
            property bool failed: model.failed
            property bool ignored: model.ignore
            function setIgnored(value) { model.ignore = value }
        }
    }

    function rowOf(device) {
        for (var row = 0; row < devices.rowCount(); ++row) {
            if (devices.data(devices.index(row, 0), devices.role("path")) === device)
                return row
        }
        return -1
    }

    function delegateOf(device) {
        for (var i = 0; i < rows.count; ++i) {
            if (rows.itemAt(i).device === device)
                return rows.itemAt(i)
        }
        return null
    }

    function initTestCase() {
        tryVerify(function() { return !devices.waiting && devices.rowCount() === 3 }, 60000,
                  "the three drives of the sandboxed monitor")
        verify(devices.valid)
    }

    function test_rolesByName() {
        compare(devices.role("ignore"), 261)
        compare(devices.role("no such role"), -1)
        var failing = rowOf("/dev/sdb")
        verify(failing >= 0)
        compare(devices.data(devices.index(failing, 0), devices.role("failed")), true)
        verify(devices.data(devices.index(failing, 0), devices.role("advancedReport")).indexOf("FAILED!") >= 0)
        compare(rows.count, 3)
        var healthy = delegateOf("/dev/sda")
        verify(healthy !== null)
        verify(healthy.product.length > 0)
        compare(healthy.failed, false)
    }

    function test_flipIgnore() {
        var row = rowOf("/dev/sdb")
        var index = devices.index(row, 0)
        var ignoreRole = devices.role("ignore")
        compare(devices.data(index, ignoreRole), false)

        // Through the model, then through a delegate's role, each confirmed by the monitor.
        devices.setData(index, true, ignoreRole)
        var shown = delegateOf("/dev/sdb")
        tryCompare(shown, "ignored", true, 30000)
        shown.setIgnored(false)
        tryCompare(shown, "ignored", false, 30000)
        compare(devices.data(index, ignoreRole), false)
    }

    function test_serviceRunner() {
        compare(runner.canRun, false)
        runner.name = "no-such-application-here"
        compare(runner.name, "no-such-application-here")
        compare(runner.canRun, false)
    }
}
