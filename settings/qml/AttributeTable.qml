// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's SMART counters: the ATA attribute table, or the NVMe or SCSI log as name and value.
// Rows of failed attributes and of urgent early warnings are marked in colour and in words.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart.panel 1.0

ColumnLayout {
    id: table
    // DriveHealthState.attributes: records with "warning" and "failed" marks.
    property var attributes: []
    readonly property bool ata: attributes.length > 0 && attributes[0].id !== undefined
    // The colour behind the table (its page's), for marks legible on it.
    property color ground: "white"
    StatusColors {
        id: colors
        ground: table.ground
    }
    readonly property color failedColor: colors.failure
    readonly property color warningColor: colors.warning
    spacing: 0

    function number(value) {
        return value === undefined ? "" : Formats.number(value)
    }
    // What a screen reader says of a row, each fact once: "Reallocated sectors, 1,975 sectors,
    // failed (threshold 5)"; its cells are left out.
    function accessibleName(record) {
        const parts = [record.label || record.name || "",
                       record.valueText !== undefined ? record.valueText : number(record.raw !== undefined ? record.raw : record.value)]
        if (record.failed)
            parts.push(qsTranslate("@info accessible state of a failed counter; %1 is its threshold", "failed (threshold %1)")
                       .arg(number(record.thresh)))
        else if (record.warning)
            parts.push(qsTranslate("@info:status attribute", "early warning"))
        return parts.filter(function(part) { return part !== "" }).join(", ")
    }
    function mark(record) {
        return record.failed ? qsTranslate("@info:status attribute", "failed")
             : record.warning ? qsTranslate("@info:status attribute", "early warning") : ""
    }

    Accessible.role: Accessible.Table
    Accessible.name: qsTranslate("@title:group", "SMART counters")

    component Cell: DriveText {
        // Said by the row's name.
        Accessible.ignored: true
        property real share: 0
        Layout.preferredWidth: share
        Layout.fillWidth: share === 0
        horizontalAlignment: share > 0 ? Text.AlignRight : Text.AlignLeft
        wrapMode: Text.Wrap
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Cell { visible: table.ata; share: 32; font.bold: true; text: qsTranslate("@title:column", "ID") }
        Cell { font.bold: true; text: qsTranslate("@title:column", "Name") }
        Cell { share: 56; font.bold: true; text: qsTranslate("@title:column", "Value") }
        Cell { visible: table.ata; share: 56; font.bold: true; text: qsTranslate("@title:column", "Worst") }
        Cell { visible: table.ata; share: 72; font.bold: true; text: qsTranslate("@title:column", "Threshold") }
        Cell { visible: table.ata; share: 128; font.bold: true; text: qsTranslate("@title:column", "Raw") }
    }
    Repeater {
        model: table.attributes
        delegate: Rectangle {
            readonly property var record: modelData
            readonly property string markText: table.mark(record)
            objectName: "attributeRow"
            Layout.fillWidth: true
            implicitHeight: cells.implicitHeight + 6
            color: record.failed ? colors.failureRow
                 : record.warning ? colors.warningRow
                 : index % 2 ? Qt.rgba(0.5, 0.5, 0.5, 0.08) : "transparent"
            Accessible.role: Accessible.Row
            Accessible.name: table.accessibleName(record)
            Accessible.description: record.explanation || ""
            RowLayout {
                id: cells
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Cell { visible: table.ata; share: 32; text: record.id === undefined ? "" : String(record.id) }
                Cell {
                    text: (record.name || "") + (markText ? " \u2014 " + markText : "")
                    font.bold: markText !== ""
                    color: record.failed ? table.failedColor : record.warning ? table.warningColor : palette.text
                }
                Cell { share: 56; text: table.ata ? table.number(record.value) : table.number(record.value) }
                Cell { visible: table.ata; share: 56; text: table.number(record.worst) }
                Cell { visible: table.ata; share: 72; text: table.number(record.thresh) }
                Cell { visible: table.ata; share: 128; text: record.rawString !== undefined ? record.rawString : table.number(record.raw) }
            }
        }
    }
}
