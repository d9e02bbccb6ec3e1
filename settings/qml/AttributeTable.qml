// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's SMART counters: the ATA attribute table, or the NVMe or SCSI log as name and value,
// each counter by its readable name with its raw value in its unit, and a line that explains it
// as a tool tip and as the row's description. Rows of failed attributes and of early warnings are
// marked in colour and in words. Each column is as wide as its widest text, so no header or number
// breaks; the name takes the rest, and where that would crush it the table shows name and value only.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart.panel 1.0

ColumnLayout {
    id: table
    // DriveHealthState.attributes: records with "label", "explanation", "valueText", "warning"
    // and "failed".
    property var attributes: []
    // The width the table has, given apart from its layout (its page's), for the columns: a
    // width that only the layout sets would make the rows' heights, which follow it, change while
    // the page is being laid out, which Qt 6's layouts then leave as it was.
    property real availableWidth: width
    readonly property bool ata: attributes.length > 0 && attributes[0].id !== undefined
    // The colour behind the table (its page's), for marks legible on it.
    property color ground: "white"
    StatusColors {
        id: colors
        ground: table.ground
    }
    readonly property color failedColor: colors.failure
    readonly property color warningColor: colors.warning
    // The narrowest the name may get: a dozen average characters.
    readonly property real nameMinimum: plain.averageCharacterWidth * 12
    readonly property int gap: 12
    // The columns besides the name, each {key, header, width}; ATA's number columns only where
    // they leave the name its room.
    readonly property var allColumns: ata ? [idColumn, valueColumn, normalisedColumn, worstColumn, thresholdColumn]
                                          : [valueColumn]
    readonly property real allWidth: widthOf(allColumns)
    readonly property bool narrow: availableWidth - allWidth < nameMinimum
    readonly property var columns: narrow ? [valueColumn] : allColumns
    spacing: 0
    Accessible.role: Accessible.Table
    Accessible.name: qsTranslate("@title:group", "SMART counters")

    Label { id: probe; visible: false }
    Label { id: boldProbe; visible: false; font.bold: true }
    FontMetrics { id: plain; font: probe.font }
    FontMetrics { id: bold; font: boldProbe.font }

    function number(value) {
        return value === undefined ? "" : Formats.number(value)
    }
    function mark(record) {
        return record.failed ? qsTranslate("@info:status attribute", "failed")
             : record.warning ? qsTranslate("@info:status attribute", "early warning") : ""
    }
    // A cell's text by its column's key.
    function cellText(key, record) {
        switch (key) {
        case "id": return record.id === undefined ? "" : String(record.id)
        case "value": return record.valueText || ""
        case "normalised": return number(record.value)
        case "worst": return number(record.worst)
        case "threshold": return number(record.thresh)
        }
        return ""
    }
    // A column as wide as its header and its widest cell.
    function column(key, header) {
        let widest = bold.advanceWidth(header)
        for (let i = 0; i < attributes.length; ++i)
            widest = Math.max(widest, plain.advanceWidth(cellText(key, attributes[i])))
        return { key: key, header: header, width: Math.ceil(widest) + 2 }
    }
    // The columns' widths with the gap after each, the name's included.
    function widthOf(list) {
        let sum = gap
        for (let i = 0; i < list.length; ++i)
            sum += list[i].width + gap
        return sum
    }
    readonly property var idColumn: column("id", qsTranslate("@title:column", "ID"))
    readonly property var valueColumn: column("value", qsTranslate("@title:column", "Value"))
    readonly property var normalisedColumn: column("normalised",
                                                   qsTranslate("@title:column the value an ATA attribute is judged by", "Normalised"))
    readonly property var worstColumn: column("worst", qsTranslate("@title:column", "Worst"))
    readonly property var thresholdColumn: column("threshold", qsTranslate("@title:column", "Threshold"))

    // A cell of a column of the row of cells, or of its header.
    component Cell: DriveText {
        // Said by the row's name.
        Accessible.ignored: true
        property string key
        property var cells: parent.parent
        readonly property var column: table[key + "Column"]
        objectName: cells.header || key === "id" ? "" : "attributeCell"
        visible: table.columns.indexOf(column) >= 0
        width: column ? column.width : 0
        horizontalAlignment: key === "id" ? Text.AlignLeft : Text.AlignRight
        wrapMode: Text.NoWrap
        font.bold: cells.header
        text: !column ? "" : cells.header ? column.header : table.cellText(key, cells.record)
    }

    // The name takes what the other columns leave.
    readonly property real nameWidth: Math.max(nameMinimum, availableWidth - widthOf(columns))

    // A row: the ID, the name, then the others, right-aligned. The cells are placed by the
    // columns' widths, not by a layout: a wrapping name's height would have a layout arrange the
    // row anew while it arranges it.
    component Cells: Item {
        id: cells
        property var record: null
        property bool header: false
        property color nameColor: palette.text
        property string nameText: ""
        implicitHeight: Math.max(name.implicitHeight, plain.height)
        Row {
            spacing: table.gap
            Cell { key: "id" }
            DriveText {
                id: name
                objectName: cells.header ? "" : "attributeName"
                // Said by the row's name, as the cells beside it.
                Accessible.ignored: true
                width: table.nameWidth
                wrapMode: Text.Wrap
                font.bold: cells.header || (cells.record !== null && table.mark(cells.record) !== "")
                color: cells.nameColor
                text: cells.nameText
            }
            Cell { key: "value" }
            Cell { key: "normalised" }
            Cell { key: "worst" }
            Cell { key: "threshold" }
        }
    }

    Cells {
        objectName: "attributeHeader"
        Layout.fillWidth: true
        header: true
        nameText: qsTranslate("@title:column", "Name")
        Accessible.ignored: true
    }
    Repeater {
        model: table.attributes
        delegate: Rectangle {
            id: row
            readonly property var record: modelData
            readonly property string markText: table.mark(record)
            objectName: "attributeRow"
            Layout.fillWidth: true
            implicitHeight: cells.implicitHeight + 6
            color: record.failed ? colors.failureRow
                 : record.warning ? colors.warningRow
                 : index % 2 ? Qt.rgba(0.5, 0.5, 0.5, 0.08) : "transparent"
            Accessible.role: Accessible.Row
            // "Reallocated sectors, 1,975 sectors, failed (threshold 5)".
            Accessible.name: [record.label, record.valueText,
                              markText === "" ? ""
                              : record.thresh !== undefined ? qsTranslate("@info:status attribute, %1 its mark, %2 its threshold", "%1 (threshold %2)")
                                                              .arg(markText).arg(table.number(record.thresh))
                              : markText].filter(function(part) { return part !== undefined && part !== "" }).join(", ")
            Accessible.description: record.explanation || ""
            HoverHandler { id: hover }
            ToolTip.visible: hover.hovered && ToolTip.text !== ""
            ToolTip.delay: 600
            ToolTip.text: record.explanation || ""
            Cells {
                id: cells
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
                record: row.record
                nameText: (row.record.label || row.record.name || "") + (row.markText ? " \u2014 " + row.markText : "")
                nameColor: row.record.failed ? table.failedColor : row.record.warning ? table.warningColor : palette.text
            }
        }
    }
}
