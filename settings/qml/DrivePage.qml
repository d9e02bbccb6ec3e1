// SPDX-License-Identifier: GPL-2.0-or-later
// One drive in full, scrolling as a whole: its state in words and what to do, when it was last
// checked and a way to check again, which disk it is, its key facts, its history, its counters
// and its report.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart.panel 1.0

Page {
    id: page
    property var devices
    property var health: null
    property var diskUtility: null
    property string udi
    property string product
    // Reports longer than this are shown in part (a text area slows down with megabytes), saved whole.
    property int shownReportLength: 256 * 1024
    readonly property alias report: details.report
    readonly property alias flickable: scroll.contentItem
    readonly property var driveHealth: health ? health.drive(udi) : null

    title: product

    // A drive that goes while its page shows keeps its row, and with it what was last known of it.
    Component.onCompleted: if (devices && devices.hold) devices.hold(udi)
    Component.onDestruction: if (devices && devices.release) devices.release(udi)

    DriveList {
        id: one
        sourceModel: page.devices
        udi: page.udi
    }
    ReportActions { id: reportActions }
    // Fetched while the page shows the drive, and after each read of it.
    DriveHistory {
        id: history
        drive: page.driveHealth
    }
    readonly property alias history: history
    // Minute by minute, so "5 minutes ago" does not go stale.
    property int tick: 0
    Timer {
        interval: 30000
        running: page.visible
        repeat: true
        onTriggered: page.tick++
    }

    Label {
        objectName: "goneText"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: one.count === 0
        text: qsTranslate("@info", "This drive is no longer connected.")
    }

    PageScrollView {
        id: scroll
        anchors.fill: parent
        visible: one.count > 0
        accessibleName: qsTranslate("@info accessible name of a scroll bar; %1 is a drive's model", "The page of %1").arg(page.product)

        ColumnLayout {
        width: scroll.availableWidth
        // One item for the one drive, so every value follows the monitor's changes.
        Repeater {
            id: details
            property var report: count > 0 ? itemAt(0).report : null
            model: one.ready ? one : null
            delegate: ColumnLayout {
                id: content
                property alias report: reportText
                readonly property var h: page.driveHealth
                readonly property bool known: h !== null && h.known
                readonly property bool present: model.present === undefined ? true : model.present
                // The inner Repeaters' own "model" would hide the drive's.
                readonly property var instabilitiesList: model.instabilities
                readonly property string path: model.path
                readonly property string reportFull: model.advancedReport || ""
                // The report a person sends for help: what the page says, then smartctl's text.
                function composedReport() {
                    const lines = []
                    const section = function(title) { lines.push("", title, "-".repeat(title.length)) }
                    const facts = function(grid) {
                        for (let i = 0; i < grid.facts.length; ++i) {
                            const fact = grid.facts[i]
                            lines.push(fact.label + ": " + (fact.value !== "" ? fact.value
                                       : qsTranslate("@info:status a fact the report does not give", "unknown")))
                        }
                    }
                    lines.push(qsTranslate("@title a saved report, %1 a drive's model, %2 its device file", "Disk health report of %1 (%2)")
                               .arg(model.product).arg(model.path))
                    lines.push(qsTranslate("@info a saved report", "Written on %1").arg(new Date().toLocaleString(Qt.locale(), Locale.LongFormat)))
                    lines.push("", driveState.word + (model.ignore ? " (" + driveState.warningsOffWord + ")" : ""))
                    if (driveState.kind !== "healthy")
                        lines.push(driveState.advice)
                    lines.push(driveState.explanation, lastChecked.text)
                    const findings = (content.h ? content.h.warnings : []).map(function(warning) {
                        return warning.text + (warning.worse ? "" : " " + qsTranslate("@info", "(accepted, not worse)"))
                    }).concat(content.h ? content.h.signTexts : [])
                    if (findings.length > 0) {
                        section(qsTranslate("@title:group", "What is wrong"))
                        findings.forEach(function(finding) { lines.push("- " + finding) })
                    }
                    section(qsTranslate("@title:group", "The drive"))
                    facts(identityFacts)
                    section(qsTranslate("@title:group", "Key facts"))
                    facts(keyFactsGrid)
                    const log = content.h ? content.h.selfTestLog : []
                    section(qsTranslate("@title:group", "Self-test"))
                    if (content.h && content.h.selfTest.state !== "none")
                        lines.push(content.h.selfTest.text)
                    if (content.h && content.h.extendedFailure !== "")
                        lines.push(content.h.extendedFailure)
                    log.forEach(function(entry) {
                        lines.push("- " + [entry.typeText, entry.resultText].concat(entry.hoursText !== ""
                                   ? [qsTranslate("@info a self-test's time in the drive's life", "at hour %1").arg(entry.hoursText)] : []).join(", "))
                    })
                    section(qsTranslate("@title:group a saved report", "The report as smartctl wrote it"))
                    lines.push(reportFull)
                    return lines.join("\n") + "\n"
                }
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 12

                DriveState {
                    id: driveState
                    failed: model.failed
                    instabilities: model.instabilities
                    urgentWarnings: content.h ? content.h.urgentCount : 0
                }

                Item { implicitHeight: 4 }

                // The state in words and what to do.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    StateBadge {
                        Layout.alignment: Qt.AlignTop
                        kind: driveState.kind
                        size: 40
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            Label {
                                objectName: "stateWord"
                                text: driveState.word
                                font.bold: true
                                font.pixelSize: 18
                                wrapMode: Text.Wrap
                                Layout.fillWidth: !model.ignore
                                Accessible.name: text + (model.ignore ? ", " + driveState.warningsOffWord : "")
                            }
                            // Said with the state word, which names it.
                            Label {
                                objectName: "warningsOff"
                                Accessible.ignored: true
                                visible: model.ignore
                                Layout.fillWidth: true
                                text: driveState.warningsOffWord
                                font.pixelSize: 14
                                opacity: 0.85
                                wrapMode: Text.Wrap
                            }
                        }
                        Label {
                            objectName: "advice"
                            Layout.fillWidth: true
                            visible: driveState.kind !== "healthy"
                            text: driveState.advice
                            font.bold: true
                            wrapMode: Text.Wrap
                        }
                        Label {
                            Layout.fillWidth: true
                            text: driveState.explanation
                            wrapMode: Text.Wrap
                        }
                        // Absent: unplugged while the monitor runs, or the monitor stopped.
                        Label {
                            objectName: "absence"
                            Layout.fillWidth: true
                            visible: !content.present
                            text: (page.tick, !content.present && page.devices && page.devices.monitorRunning === false)
                                  ? qsTranslate("@info", "The monitor is not running: this is what it last saw, %1.").arg(Formats.ago(model.lastSeen))
                                  : qsTranslate("@info", "This drive is no longer connected (last seen %1). This is what the monitor last knew of it.").arg(Formats.ago(model.lastSeen))
                            wrapMode: Text.Wrap
                            font.italic: true
                        }
                    }
                }

                // Each finding in words: early warnings first, then smartctl's own signs.
                ColumnLayout {
                    objectName: "findings"
                    Layout.fillWidth: true
                    visible: findingRepeater.count > 0 || signRepeater.count > 0 || unsaidSigns.visible
                    spacing: 2
                    Heading {
                        text: qsTranslate("@title:group", "What is wrong")
                    }
                    Repeater {
                        id: findingRepeater
                        model: content.h ? content.h.warnings : []
                        delegate: DriveText {
                            objectName: "finding"
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            wrapMode: Text.Wrap
                            // The warnings' sentences end without a full stop (as in a notification), the others' with one.
                            text: "\u2022 " + modelData.text
                                  + (modelData.worse ? "" : " " + qsTranslate("@info", "(accepted, not worse)"))
                                  + (/[.!?]$/.test(modelData.text) && modelData.worse ? "" : ".")
                        }
                    }
                    // smartctl's own signs, in the window's words from their ids.
                    Repeater {
                        id: signRepeater
                        model: content.h ? content.h.signTexts : []
                        delegate: DriveText {
                            objectName: "finding"
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            wrapMode: Text.Wrap
                            text: "\u2022 " + modelData
                        }
                    }
                    // A monitor that says nothing of its drive's health but that smartctl saw signs.
                    DriveText {
                        id: unsaidSigns
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        wrapMode: Text.Wrap
                        visible: content.instabilitiesList.length > 0 && !(content.h && content.h.lastRead && !isNaN(content.h.lastRead.getTime()))
                        text: "\u2022 " + qsTranslate("@info", "smartctl found signs of trouble in the drive's report; the full report below says which.")
                    }
                }

                // When it was read, and a way to read it again.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            id: lastChecked
                            objectName: "lastChecked"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: (page.tick, content.h && content.h.lastRead && !isNaN(content.h.lastRead.getTime()))
                                  ? qsTranslate("@info", "Last checked %1").arg(Formats.ago(content.h.lastRead))
                                  : qsTranslate("@info", "Not known when it was last checked")
                        }
                        BusyIndicator {
                            running: content.h ? content.h.busy : false
                            visible: running
                            Accessible.name: qsTranslate("@info accessible name", "Reading the drive")
                            implicitWidth: 28
                            implicitHeight: 28
                        }
                        Button {
                            objectName: "checkNow"
                            text: qsTranslate("@action:button", "Check Now")
                            icon.name: "view-refresh-symbolic"
                            icon.source: "qrc:/icons/view-refresh.svg"
                            // A line drawing: in the text colour, so it shows on light and dark ground alike.
                            icon.color: palette.buttonText
                            enabled: content.known && content.present && !content.h.busy
                            Accessible.description: qsTranslate("@info accessible description", "Reads the drive's SMART report again")
                            onClicked: content.h.refresh()
                        }
                    }
                    Label {
                        objectName: "asleep"
                        Layout.fillWidth: true
                        visible: content.h !== null && content.h.asleep
                        wrapMode: Text.Wrap
                        text: qsTranslate("@info", "The drive was asleep at its last daily check and was left asleep; it is read when it wakes.")
                    }
                    ErrorNote {
                        objectName: "healthError"
                        Layout.fillWidth: true
                        text: content.h ? content.h.error : ""
                        details: content.h ? content.h.errorDetails : ""
                    }
                    Label {
                        Layout.fillWidth: true
                        visible: page.health !== null && !content.known && content.present
                        wrapMode: Text.Wrap
                        font.italic: true
                        text: qsTranslate("@info", "The monitor tells nothing more of this drive yet: it may not have read it, or it may be an older version.")
                    }
                    // Early signs of a drive that still passes may be accepted; a failing drive's not.
                    RowLayout {
                        Layout.fillWidth: true
                        visible: !model.failed && content.h !== null && content.h.warnings.some(function(w) { return w.urgent && w.worse })
                        spacing: 8
                        Button {
                            objectName: "acceptValues"
                            text: qsTranslate("@action:button", "Accept Current Values")
                            enabled: content.known && content.present
                            Accessible.description: acceptText.text
                            onClicked: content.h.acknowledge()
                        }
                        // Said by the button as its description.
                        Label {
                            id: acceptText
                            Accessible.ignored: true
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: qsTranslate("@info", "You will be warned again only if these counters get worse.")
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: content.h !== null && content.h.hasAccepted
                        spacing: 8
                        Button {
                            objectName: "forgetAccepted"
                            text: qsTranslate("@action:button", "Forget Accepted Values")
                            enabled: content.known && content.present
                            Accessible.description: forgetText.text
                            onClicked: content.h.forgetAccepted()
                        }
                        Label {
                            id: forgetText
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: qsTranslate("@info", "Undoes the acceptance: these counts are early warnings again, as before you accepted them.")
                        }
                    }
                }

                SelfTestPanel {
                    objectName: "selfTest"
                    Layout.fillWidth: true
                    health: content.h
                    enabled: content.known && content.present
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    WarningsSwitch {
                        objectName: "warningsSwitch"
                        Layout.leftMargin: -6
                        ignored: model.ignore
                        product: model.product
                        path: model.path
                        stateKind: driveState.kind
                        enabled: content.present
                        onChangeRequested: function(ignore) { model.ignore = ignore }
                    }
                    Label {
                        Layout.fillWidth: true
                        visible: model.ignore
                        wrapMode: Text.Wrap
                        text: driveState.warningsOffText
                    }
                }

                // Which disk it is, and which data is on it.
                Heading {
                    text: qsTranslate("@title:group", "The drive")
                }
                DriveFacts {
                    id: facts
                    path: content.path
                }
                FactsGrid {
                    id: identityFacts
                    objectName: "identity"
                    Layout.fillWidth: true
                    facts: [
                        { label: qsTranslate("@label", "Model"), value: model.product, name: "model" },
                        { label: qsTranslate("@label", "Capacity"), value: content.h ? Formats.dataSize(content.h.capacity) : "", name: "capacity" },
                        { label: qsTranslate("@label", "Serial number"), value: content.h ? content.h.serial : "", name: "serial" },
                        { label: qsTranslate("@label", "Firmware"), value: content.h ? content.h.firmware : "", name: "firmware" },
                        { label: qsTranslate("@label", "Kind"), value: content.h ? kindName(content.h.kind) : "", name: "kind" },
                        { label: qsTranslate("@label", "Connection"), value: facts.connection, name: "connection" },
                        { label: qsTranslate("@label", "Device file"), value: model.path, name: "path" }
                    ]
                    function kindName(kind) {
                        return ({
                            hdd: qsTranslate("@info drive kind", "Hard disk"),
                            ssd: qsTranslate("@info drive kind", "Solid-state drive (SSD)"),
                            nvme: qsTranslate("@info drive kind", "NVMe solid-state drive"),
                            scsi: qsTranslate("@info drive kind", "SCSI or SAS drive")
                        })[kind] || ""
                    }
                }
                Label {
                    objectName: "firstSeen"
                    Layout.fillWidth: true
                    visible: !isNaN(history.firstSeen.getTime())
                    wrapMode: Text.Wrap
                    opacity: 0.75
                    text: visible ? qsTranslate("@info", "First seen on %1").arg(Formats.date(history.firstSeen)) : ""
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Heading {
                        text: qsTranslate("@title:group", "Partitions")
                        font.bold: false
                        opacity: 0.75
                    }
                    Repeater {
                        model: facts.partitions
                        delegate: DriveText {
                            objectName: "partition"
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            wrapMode: Text.Wrap
                            text: {
                                const parts = []
                                const size = Formats.dataSize(modelData.size)
                                if (size)
                                    parts.push(size)
                                if (modelData.fileSystem)
                                    parts.push(modelData.fileSystem)
                                if (modelData.label)
                                    parts.push("\u201c" + modelData.label + "\u201d")
                                parts.push(modelData.mountPoints && modelData.mountPoints.length > 0
                                           ? qsTranslate("@info", "mounted at %1").arg(modelData.mountPoints.join(", "))
                                           : qsTranslate("@info", "not mounted"))
                                return modelData.path + " \u2014 " + parts.join(", ")
                            }
                        }
                    }
                    DriveText {
                        visible: facts.partitions.length === 0
                        Layout.leftMargin: 12
                        font.italic: true
                        text: qsTranslate("@info", "No partitions found")
                    }
                }

                // The facts people ask first.
                Heading {
                    text: qsTranslate("@title:group", "Key facts")
                }
                FactsGrid {
                    id: keyFactsGrid
                    objectName: "keyFacts"
                    Layout.fillWidth: true
                    readonly property bool nvme: content.h !== null && content.h.kind === "nvme"
                    facts: {
                        const h = content.h
                        const list = [
                            { label: qsTranslate("@label", "Temperature"), name: "temperature",
                              value: !h || h.temperature === -1000 ? ""
                                   : h.hot ? qsTranslate("@info", "%1 \u00b0C \u2014 hot: above the drive's own limit of %2 \u00b0C").arg(h.temperature).arg(h.temperatureWarning)
                                   : qsTranslate("@info", "%1 \u00b0C").arg(h.temperature) },
                            { label: qsTranslate("@label", "Powered on for"), name: "powerOn",
                              value: h ? Formats.powerOnTime(h.powerOnHours) : "" }
                        ]
                        // Flash wears out: NVMe's percentage used, an SSD's wear attribute.
                        if (nvme || (h && h.wearUsed >= 0))
                            list.push({ label: qsTranslate("@label", "Wear"), name: "wear",
                                        value: h.wearUsed < 0 ? "" : qsTranslate("@info", "%1 of its rated life used").arg(Formats.percent(h.wearUsed)) })
                        if (nvme) {
                            list.push({ label: qsTranslate("@label", "Spare area"), name: "spare",
                                        value: h.availableSpare < 0 ? ""
                                             : h.availableSpareThreshold < 0 ? qsTranslate("@info", "%1 left").arg(Formats.percent(h.availableSpare))
                                             : qsTranslate("@info", "%1 left (the drive warns below %2)").arg(Formats.percent(h.availableSpare)).arg(Formats.percent(h.availableSpareThreshold)) })
                        }
                        return list
                    }
                }

                // Its counters and temperature over time, drawn only when there is a chart to show.
                Loader {
                    id: historyCharts
                    objectName: "historyCharts"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    active: history.hasCharts
                    visible: status === Loader.Ready
                    source: "HistoryCharts.qml"
                    onLoaded: item.history = history
                }
                ErrorNote {
                    objectName: "historyError"
                    Layout.fillWidth: true
                    text: history.error
                    details: history.errorDetails
                }

                Heading {
                    visible: content.h !== null && content.h.attributes.length > 0
                    text: qsTranslate("@title:group", "SMART counters")
                }
                AttributeTable {
                    objectName: "attributes"
                    Layout.fillWidth: true
                    visible: content.h !== null && content.h.attributes.length > 0
                    attributes: content.h ? content.h.attributes : []
                    availableWidth: scroll.availableWidth - content.Layout.leftMargin - content.Layout.rightMargin
                    ground: page.palette.window
                }

                // The report itself: saved, copied, opened elsewhere, or shown.
                Heading {
                    text: qsTranslate("@title:group", "Full report")
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Button {
                        objectName: "saveReport"
                        text: qsTranslate("@action:button", "Save Report\u2026")
                        icon.name: "document-save-symbolic"
                        icon.source: "qrc:/icons/document-save.svg"
                        icon.color: palette.buttonText
                        onClicked: saveDialog.open()
                    }
                    SteadyButton {
                        id: copyButton
                        objectName: "copyReport"
                        property bool copied: false
                        readonly property string copyText: qsTranslate("@action:button", "Copy Report")
                        readonly property string copiedText: qsTranslate("@action:button after copying", "Copied")
                        text: copied ? copiedText : copyText
                        texts: [copyText, copiedText]
                        icon.name: copied ? "object-select-symbolic" : "edit-copy-symbolic"
                        icon.source: "qrc:/icons/edit-copy.svg"
                        // A line drawing: in the text colour, so it shows on light and dark ground alike.
                        icon.color: palette.buttonText
                        enabled: content.reportFull !== ""
                        Accessible.name: copied ? text : qsTranslate("@action:button accessible name", "Copy the full report")
                        onClicked: {
                            reportActions.copy(content.composedReport())
                            copied = true
                            copiedTimer.restart()
                        }
                        Timer {
                            id: copiedTimer
                            interval: 2500
                            onTriggered: copyButton.copied = false
                        }
                    }
                    Button {
                        objectName: "openDiskUtility"
                        visible: page.diskUtility !== null && page.diskUtility.canRun
                        text: qsTranslate("@action:button", "Open in Disk Utility")
                        icon.name: "drive-harddisk-symbolic"
                        icon.source: "qrc:/icons/drive-harddisk.svg"
                        icon.color: palette.buttonText
                        onClicked: reportActions.openInDiskUtility(page.diskUtility.name, content.path)
                    }
                }
                DriveText {
                    objectName: "savedTo"
                    Layout.fillWidth: true
                    visible: reportActions.savedTo !== ""
                    wrapMode: Text.Wrap
                    text: qsTranslate("@info", "Saved to %1").arg(reportActions.savedTo)
                }
                // What Save Report or Open in Disk Utility could not do.
                ErrorNote {
                    objectName: "reportError"
                    Layout.fillWidth: true
                    text: reportActions.error
                    details: reportActions.errorDetails
                }
                // Built when first asked for: the dialog is heavy and most visits never save.
                Loader {
                    id: saveDialog
                    objectName: "saveDialog"
                    active: false
                    property string product: model.product
                    function open() {
                        active = true
                        item.suggestedFolder = reportActions.suggestedFolder()
                        item.suggestedFile = reportActions.suggestedFile(product, content.h ? content.h.serial : "")
                        item.open()
                    }
                    sourceComponent: SaveReportDialog {
                        title: qsTranslate("@title:window", "Save the Report of %1").arg(saveDialog.product)
                        nameFilters: [qsTranslate("@item:inlistbox file type", "Text files (*.txt)")]
                        onChosen: function(file) { reportActions.save(file, content.composedReport()) }
                    }
                }
                Disclosure {
                    id: disclosure
                    objectName: "showReport"
                    showText: qsTranslate("@action:button", "Show the Report as smartctl Wrote It")
                    hideText: qsTranslate("@action:button", "Hide the Report as smartctl Wrote It")
                    Layout.leftMargin: -8
                }
                Label {
                    Layout.fillWidth: true
                    visible: disclosure.expanded && content.reportFull.length > page.shownReportLength
                    wrapMode: Text.Wrap
                    font.italic: true
                    text: qsTranslate("@info", "The report is too long to show whole: its start is shown. Save Report and Copy Report take all of it.")
                }
                TextArea {
                    id: reportText
                    objectName: "reportText"
                    Layout.fillWidth: true
                    visible: disclosure.expanded
                    text: disclosure.expanded ? content.reportFull.substring(0, page.shownReportLength) : ""
                    // A report from the drive: shown as it is, like every DriveText.
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    font.family: "monospace"
                    wrapMode: TextEdit.WrapAnywhere
                    background: Rectangle {
                        color: page.palette.base
                        border.color: page.palette.mid
                    }
                    Accessible.name: qsTranslate("@label accessible name", "Full report of %1").arg(model.product)
                }
                Item { implicitHeight: 8 }
            }
        }
        }
    }
}
