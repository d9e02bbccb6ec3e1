// SPDX-License-Identifier: GPL-2.0-or-later
// The frame of a small chart over time: value marks at the left with faint lines across, time
// marks below with their dates, as many as fit without touching. The chart that uses it draws
// into its plot area with xOf() and yOf(). A control, for the palette it inherits (a plain item
// has none on Qt 5); what assistive technology gets is a chart item over it, named by the chart
// (a control's own accessible role is its type's, whatever it is given).
import QtQuick 2.15
import QtQuick.Controls 2.15
import org.orvo.hubd.smart.panel 1.0

Control {
    id: frame
    padding: 0
    // What the chart shows, in words, and what it is.
    property string name
    property string description
    // What the chart says of a moment, for the tool tip where the pointer rests; empty: none.
    property var hoverText: function(time) { return "" }
    readonly property alias accessibleChart: accessibleChart
    Accessible.ignored: true
    // The span shown, in ms since the epoch.
    property real timeFrom: 0
    property real timeTo: 1
    // The values that must be in view; the axis rounds them outwards to its marks.
    property real valueLow: 0
    property real valueHigh: 1
    property var valueText: function(value) { return Formats.number(value) }
    property real plotHeight: 112
    // Room inside the plot's edges, so that dots at its ends are whole.
    property real inset: 5
    // What the chart draws in, in the plot's own coordinates.
    default property alias content: plotArea.data
    readonly property alias plot: plotArea
    readonly property var valueMarks: ChartAxis.valueTicks(valueLow, valueHigh, Math.max(2, Math.floor(plotHeight / (lineHeight * 1.6)) + 1))
    readonly property real low: valueMarks.length > 0 ? valueMarks[0].value : valueLow
    readonly property real high: valueMarks.length > 0 ? valueMarks[valueMarks.length - 1].value : valueHigh
    readonly property var timeMarks: (width, timeFrom, timeTo, fittingTimeMarks())
    readonly property color lineColor: Qt.rgba(frame.palette.text.r, frame.palette.text.g, frame.palette.text.b, 0.22)
    readonly property color labelColor: frame.palette.text
    readonly property real gap: 12

    implicitHeight: plotHeight + timeLabels.height + 4
    implicitWidth: 320

    function timeAt(x) {
        const width = plotArea.width - 2 * inset
        return timeFrom + (width > 0 ? (x - inset) / width : 0) * (timeTo - timeFrom)
    }
    function xOf(time) {
        const span = timeTo - timeFrom
        return inset + (span > 0 ? (time - timeFrom) / span : 0) * (plotArea.width - 2 * inset)
    }
    function yOf(value) {
        const span = high - low
        return plotArea.height - inset - (span > 0 ? (value - low) / span : 0) * (plotArea.height - 2 * inset)
    }

    // The time marks, each with where its label goes, for the most marks whose labels do not
    // touch: from as many as the narrowest label would allow, fewer until they fit.
    function fittingTimeMarks() {
        if (plotArea.width <= 0 || !(timeTo > timeFrom))
            return []
        for (let most = Math.max(1, Math.floor(plotArea.width / (metrics.advanceWidth("0000") + gap))); most >= 1; --most) {
            const marks = placed(ChartAxis.timeTicks(timeFrom, timeTo, most))
            if (marks !== null)
                return marks
        }
        return []
    }
    function placed(ticks) {
        const result = []
        let right = -Infinity
        for (let i = 0; i < ticks.length; ++i) {
            const tick = ticks[i]
            const width = Math.ceil(Math.max(metrics.advanceWidth(tick.text), metrics.advanceWidth(tick.context)))
            const centre = plotArea.x + xOf(tick.time)
            // Kept inside the chart at its ends rather than centred past them (below the value
            // marks there is room).
            const left = Math.min(Math.max(centre - width / 2, 0), frame.width - width)
            if (left < right + gap)
                return null
            right = left + width
            result.push({ time: tick.time, text: tick.text, context: tick.context, centre: centre, left: left, width: width })
        }
        return result
    }

    FontMetrics {
        id: metrics
        font: frame.font
    }
    // A label's own height, which may exceed the font's.
    readonly property real lineHeight: Math.max(metrics.height, probe.implicitHeight)
    Label {
        id: probe
        visible: false
        text: "0"
        Accessible.ignored: true
    }
    Item {
        id: accessibleChart
        objectName: "accessibleChart"
        anchors.fill: parent
        Accessible.role: Accessible.Chart
        Accessible.name: frame.name
        Accessible.description: frame.description
    }
    readonly property real valueLabelWidth: {
        let widest = 0
        for (let i = 0; i < valueMarks.length; ++i)
            widest = Math.max(widest, metrics.advanceWidth(valueText(valueMarks[i].value)))
        return Math.ceil(widest)
    }

    // Value marks: a faint line across and the value at its left.
    Repeater {
        model: frame.valueMarks
        delegate: Item {
            Rectangle {
                x: plotArea.x
                y: plotArea.y + frame.yOf(modelData.value)
                width: plotArea.width
                height: 1
                color: frame.lineColor
            }
            Label {
                objectName: "valueMark"
                x: plotArea.x - 6 - width
                y: plotArea.y + frame.yOf(modelData.value) - height / 2
                text: frame.valueText(modelData.value)
                color: frame.labelColor
                opacity: 0.8
                Accessible.ignored: true
            }
        }
    }

    Item {
        id: plotArea
        x: frame.valueLabelWidth + 8
        width: Math.max(0, frame.width - x)
        height: frame.plotHeight
        clip: false
        // The time axis.
        Rectangle {
            y: parent.height
            width: parent.width
            height: 1
            color: Qt.rgba(frame.palette.text.r, frame.palette.text.g, frame.palette.text.b, 0.45)
        }
        MouseArea {
            id: pointer
            objectName: "chartPointer"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            readonly property string text: containsMouse ? frame.hoverText(frame.timeAt(mouseX)) : ""
            ToolTip.visible: containsMouse && text !== ""
            ToolTip.text: text
            ToolTip.delay: 300
        }
    }

    // Time marks: a tick on the axis and the time below, its date or year under it where that changes.
    Item {
        id: timeLabels
        y: plotArea.y + plotArea.height + 2
        width: frame.width
        height: frame.lineHeight * 2 + 3
        Repeater {
            model: frame.timeMarks
            delegate: Item {
                Rectangle {
                    x: modelData.centre
                    y: -2
                    width: 1
                    height: 5
                    color: Qt.rgba(frame.palette.text.r, frame.palette.text.g, frame.palette.text.b, 0.45)
                }
                Label {
                    objectName: "timeMark"
                    x: modelData.left
                    y: 3
                    width: modelData.width
                    height: frame.lineHeight
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData.text
                    color: frame.labelColor
                    opacity: 0.8
                    Accessible.ignored: true
                }
                Label {
                    objectName: "timeContext"
                    x: modelData.left
                    y: 3 + frame.lineHeight
                    width: modelData.width
                    height: frame.lineHeight
                    horizontalAlignment: Text.AlignHCenter
                    visible: text !== ""
                    text: modelData.context
                    color: frame.labelColor
                    opacity: 0.6
                    Accessible.ignored: true
                }
            }
        }
    }
}
