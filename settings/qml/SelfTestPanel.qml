// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's self-test: start a short or an extended one (with the drive's own estimate), its
// progress and "Stop Test" while it runs, and its result in words.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ColumnLayout {
    id: panel
    // The drive's DriveHealthState.
    property var health: null
    property bool enabled: true
    readonly property var test: health ? health.selfTest : ({ state: "none" })
    readonly property var minutes: health ? health.selfTestMinutes : ({})
    readonly property bool running: test.state === "running"
    readonly property bool offered: minutes.short !== undefined || minutes.extended !== undefined
    spacing: 6
    visible: running || offered || test.state !== "none"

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
        text: panel.test.percentRemaining >= 0
              ? qsTranslate("@info", "The %1 test is running: %2 % left.").arg(panel.typeName(panel.test.type)).arg(panel.test.percentRemaining)
              : qsTranslate("@info", "The %1 test is running.").arg(panel.typeName(panel.test.type))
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
