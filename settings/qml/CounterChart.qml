// SPDX-License-Identifier: GPL-2.0-or-later
// One counter of a drive over its history: its value in steps from change to change up to the
// last read, a dot at each change, the value the user accepted as a dashed line (said in a key
// above the chart, where no label can cover the line); above it the counter's name and how it
// went in words, which are also the chart's accessible name.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Shapes 1.11
import org.orvo.hubd.smart.panel 1.0

ColumnLayout {
    id: chart
    // One of DriveHistory.counters.
    property var counter
    readonly property var points: counter.points
    readonly property bool accepted: counter.accepted >= 0
    StatusColors {
        id: colors
        ground: frame.palette.window
    }
    // A counter that is rising stands out in the colour of the early warnings.
    readonly property color lineColor: counter.trend === "rising" ? colors.warning : frame.palette.highlight
    readonly property color acceptedColor: Qt.rgba(frame.palette.text.r, frame.palette.text.g, frame.palette.text.b, 0.7)
    spacing: 4

    function valueText(value) {
        if (counter.unit === "percent")
            return Formats.percent(value)
        if (counter.unit === "code")
            return "0x" + ("0" + Math.round(value).toString(16)).slice(-2)
        return Formats.number(value)
    }
    function extreme(pick) {
        let found = points[0].value
        for (let i = 1; i < points.length; ++i)
            found = pick(found, points[i].value)
        return accepted ? pick(found, counter.accepted) : found
    }

    Label {
        objectName: "counterName"
        Layout.fillWidth: true
        text: counter.name
        font.bold: true
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    // From the monitor, where its early warning says it.
    DriveText {
        objectName: "counterWords"
        Layout.fillWidth: true
        text: counter.text
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    // What the dashed line is.
    ChartKey {
        objectName: "acceptedKey"
        visible: chart.accepted
        lineColor: chart.acceptedColor
        text: qsTranslate("@info:chart", "the value you accepted: %1").arg(chart.valueText(chart.counter.accepted))
    }
    ChartFrame {
        id: frame
        objectName: "counterChart"
        Layout.fillWidth: true
        Layout.maximumWidth: 640
        Layout.topMargin: 4
        timeFrom: chart.points[0].time
        // A minute at least, should the monitor have put two changes at one time.
        timeTo: Math.max(chart.counter.end, chart.points[chart.points.length - 1].time, timeFrom + 60000)
        valueLow: chart.extreme(Math.min)
        valueHigh: chart.extreme(Math.max)
        valueText: chart.valueText
        // The value the counter held then, and since when.
        hoverText: function(time) {
            let held = -1
            for (let i = 0; i < chart.points.length && chart.points[i].time <= time; ++i)
                held = i
            if (held < 0 || time > timeTo)
                return ""
            return qsTranslate("@info:tooltip", "%1 since %2").arg(chart.valueText(chart.points[held].value))
                .arg(Formats.date(new Date(chart.points[held].time)))
        }
        name: chart.counter.text
        description: chart.accepted
            ? qsTranslate("@info accessible description", "%1 over time; the value you accepted, %2, is marked.").arg(chart.counter.name).arg(chart.valueText(chart.counter.accepted))
            : qsTranslate("@info accessible description", "%1 over time.").arg(chart.counter.name)

        Shape {
            id: lines
            anchors.fill: parent
            // Smooth lines in the software renderer too.
            antialiasing: true
            ShapePath {
                objectName: "acceptedLine"
                strokeColor: chart.accepted ? chart.acceptedColor : "transparent"
                strokeWidth: 1.5
                strokeStyle: ShapePath.DashLine
                dashPattern: [4, 3]
                fillColor: "transparent"
                startX: 0
                startY: frame.yOf(chart.counter.accepted)
                PathLine { x: lines.width; y: frame.yOf(chart.counter.accepted) }
            }
            ShapePath {
                objectName: "valueLine"
                strokeColor: chart.lineColor
                strokeWidth: 2
                fillColor: "transparent"
                joinStyle: ShapePath.MiterJoin
                capStyle: ShapePath.FlatCap
                PathPolyline {
                    // Each value held until the next change, the last one until the last read.
                    path: {
                        const steps = []
                        for (let i = 0; i < chart.points.length; ++i) {
                            const x = frame.xOf(chart.points[i].time)
                            if (i > 0)
                                steps.push(Qt.point(x, frame.yOf(chart.points[i - 1].value)))
                            steps.push(Qt.point(x, frame.yOf(chart.points[i].value)))
                        }
                        steps.push(Qt.point(frame.xOf(frame.timeTo), frame.yOf(chart.points[chart.points.length - 1].value)))
                        return steps
                    }
                }
            }
        }
        Repeater {
            model: chart.points
            delegate: Rectangle {
                objectName: "changePoint"
                x: frame.xOf(modelData.time) - width / 2
                y: frame.yOf(modelData.value) - height / 2
                width: 7
                height: 7
                radius: 3.5
                color: chart.lineColor
                border.color: frame.palette.base
                border.width: 1
            }
        }
    }
}
