// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's self-test: start a short or an extended one (with the drive's own estimate), its
// progress and "Stop Test" while it runs, its result in words, the newest result of each type of
// test in the drive's log (a failed extended test said whatever short tests passed since) and the
// whole log behind a disclosure.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart.panel 1.0

ColumnLayout {
    id: panel
    // The drive's DriveHealthState.
    property var health: null
    property bool enabled: true
    readonly property var test: health ? health.selfTest : ({ state: "none" })
    readonly property var minutes: health ? health.selfTestMinutes : ({})
    readonly property bool running: test.state === "running"
    readonly property bool offered: minutes.short !== undefined || minutes.extended !== undefined
    readonly property var newest: health ? health.newestSelfTests : []
    readonly property var log: health ? health.selfTestLog : []
    spacing: 6
    visible: running || offered || test.state !== "none" || log.length > 0

    function typeName(type) {
        return ({
            short: qsTranslate("@info self-test type", "short"),
            extended: qsTranslate("@info self-test type", "extended"),
            conveyance: qsTranslate("@info self-test type", "conveyance")
        })[type] || type
    }

    Heading {
        text: qsTranslate("@title:group", "Self-test")
    }
    Label {
        Layout.fillWidth: true
        visible: !panel.running && panel.test.state === "none"
        wrapMode: Text.Wrap
        text: qsTranslate("@info", "The drive can test itself: a short test checks its electronics and a sample of its surface, an extended one reads all of it. The drive stays usable meanwhile.")
    }
    RowLayout {
        Layout.fillWidth: true
        visible: panel.running
        spacing: 8
        ProgressBar {
            objectName: "selfTestProgress"
            Layout.fillWidth: true
            from: 0
            to: 100
            value: panel.test.percentRemaining >= 0 ? 100 - panel.test.percentRemaining : 0
            indeterminate: !(panel.test.percentRemaining >= 0)
            Accessible.name: progressText.text
        }
        Button {
            objectName: "stopSelfTest"
            text: qsTranslate("@action:button", "Stop Test")
            enabled: panel.enabled && !panel.health.starting
            onClicked: panel.health.abortSelfTest()
        }
    }
    Label {
        id: progressText
        objectName: "selfTestProgressText"
        Layout.fillWidth: true
        visible: panel.running
        wrapMode: Text.Wrap
        // A test started elsewhere may not say its type while it runs.
        text: {
            const typed = panel.test.type !== undefined && panel.test.type !== ""
            const type = panel.typeName(panel.test.type)
            if (panel.test.percentRemaining >= 0) {
                const left = Formats.percent(panel.test.percentRemaining)
                return typed ? qsTranslate("@info", "The %1 test is running: %2 left.").arg(type).arg(left)
                             : qsTranslate("@info", "A self-test is running: %1 left.").arg(left)
            }
            return typed ? qsTranslate("@info", "The %1 test is running.").arg(type)
                         : qsTranslate("@info", "A self-test is running.")
        }
    }
    DriveText {
        id: result
        objectName: "selfTestResult"
        Layout.fillWidth: true
        visible: !panel.running && panel.test.state !== "none" && text !== ""
        wrapMode: Text.Wrap
        font.bold: panel.test.state === "failed"
        color: panel.test.state === "failed" ? colors.failure : palette.text
        StatusColors {
            id: colors
            ground: result.palette.window
        }
        text: (panel.test.text || "") + (panel.test.state === "failed" ? " \u2014 " + qsTranslate("@info", "back up now.") : "")
    }
    // The newest extended test read the whole surface and failed: no short test since outweighs it.
    DriveText {
        objectName: "extendedFailure"
        Layout.fillWidth: true
        visible: text !== "" && !(panel.test.state === "failed" && panel.test.type === "extended")
        wrapMode: Text.Wrap
        font.bold: true
        color: colors.failure
        text: panel.health ? panel.health.extendedFailure : ""
    }
    // The newest result of each type of test, then, behind the disclosure, every test logged.
    component LogRows: GridLayout {
        id: rows
        property var entries: []
        Layout.fillWidth: true
        columns: 3
        columnSpacing: 12
        rowSpacing: 2
        Repeater {
            model: rows.entries.length * 3
            delegate: DriveText {
                readonly property var entry: rows.entries[Math.floor(index / 3)]
                readonly property int column: index % 3
                objectName: column === 1 ? "selfTestLogResult" : ""
                Layout.fillWidth: column === 1
                Layout.alignment: Qt.AlignTop
                wrapMode: column === 1 ? Text.Wrap : Text.NoWrap
                horizontalAlignment: column === 2 ? Text.AlignRight : Text.AlignLeft
                color: column === 1 && entry.failed ? colors.failure : palette.text
                font.bold: column === 1 && entry.failed
                opacity: column === 2 ? 0.75 : 1
                text: column === 0 ? entry.typeText
                    : column === 1 ? entry.resultText
                    : entry.hoursText !== "" ? qsTranslate("@info a self-test's time in the drive's life", "at hour %1").arg(entry.hoursText) : ""
                Accessible.name: column === 0 ? [entry.typeText, entry.resultText, text].join(", ") : text
            }
        }
    }
    LogRows {
        objectName: "newestSelfTests"
        Layout.leftMargin: 12
        visible: panel.newest.length > 0
        entries: panel.newest
    }
    Button {
        id: logDisclosure
        objectName: "showSelfTestLog"
        visible: panel.log.length > panel.newest.length
        flat: true
        checkable: true
        text: checked ? qsTranslate("@action:button", "Hide the Self-Test Log")
                      : qsTranslate("@action:button", "Show the Whole Self-Test Log")
        icon.name: checked ? "go-down" : "go-next"
        icon.source: "qrc:/icons/go-next.svg"
        icon.color: palette.buttonText
        Layout.leftMargin: 4
    }
    LogRows {
        objectName: "selfTestLog"
        Layout.leftMargin: 12
        visible: logDisclosure.checked
        entries: logDisclosure.checked ? panel.log : []
    }
    Flow {
        Layout.fillWidth: true
        visible: !panel.running && panel.offered
        spacing: 8
        Button {
            objectName: "runShortTest"
            visible: panel.minutes.short !== undefined
            enabled: panel.enabled && !panel.health.starting
            text: qsTranslate("@action:button", "Run a Short Test (about %1 min)").arg(panel.minutes.short)
            onClicked: panel.health.startSelfTest("short")
        }
        Button {
            objectName: "runExtendedTest"
            visible: panel.minutes.extended !== undefined
            enabled: panel.enabled && !panel.health.starting
            text: qsTranslate("@action:button", "Run an Extended Test (about %1 min)").arg(panel.minutes.extended)
            onClicked: panel.health.startSelfTest("extended")
        }
    }
}
