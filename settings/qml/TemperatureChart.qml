// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's temperature over the last 30 days: each day it was read a bar from its lowest to its
// highest reading (days it was away or asleep stay empty), the drive's own limit as a dashed
// line and the days above it in its colour, said in a key; above it the range in words, which is
// also the chart's accessible name.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Shapes 1.11
import org.orvo.hubd.smart.panel 1.0

ColumnLayout {
    id: chart
    // DriveHistory.temperature, temperatureFrom, temperatureTo and temperatureText.
    property var days: []
    property real from: 0
    property real to: 1
    property string text
    // The drive's own limit in degrees Celsius; -1000 when it gives none.
    property int limit: -1000
    readonly property bool hasLimit: limit !== -1000
    StatusColors {
        id: colors
        ground: frame.palette.window
    }
    readonly property color barColor: frame.palette.highlight
    readonly property color hotColor: colors.failure
    spacing: 4

    function degrees(value) {
        return qsTranslate("@info", "%1 \u00b0C").arg(Formats.number(value))
    }
    function extreme(member, pick) {
        let found = days.length > 0 ? days[0][member] : 0
        for (let i = 1; i < days.length; ++i)
            found = pick(found, days[i][member])
        return found
    }

    Label {
        Layout.fillWidth: true
        text: qsTranslate("@title counter", "Temperature")
        font.bold: true
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    Label {
        objectName: "temperatureWords"
        Layout.fillWidth: true
        text: chart.text
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    // What the dashed line and the colours are.
    Flow {
        Layout.fillWidth: true
        spacing: 16
        visible: chart.hasLimit
        ChartKey {
            objectName: "limitKey"
            lineColor: chart.hotColor
            text: qsTranslate("@info:chart", "the drive's own limit: %1").arg(chart.degrees(chart.limit))
        }
        ChartKey {
            objectName: "hotKey"
            visible: chart.days.some(function(day) { return day.max > chart.limit })
            swatchColor: chart.hotColor
            text: qsTranslate("@info:chart", "a day above it")
        }
    }
    ChartFrame {
        id: frame
        objectName: "temperatureChart"
        Layout.fillWidth: true
        Layout.maximumWidth: 640
        Layout.topMargin: 4
        timeFrom: chart.from
        timeTo: chart.to
        valueLow: chart.extreme("min", Math.min)
        valueHigh: chart.hasLimit ? Math.max(chart.limit, chart.extreme("max", Math.max)) : chart.extreme("max", Math.max)
        valueText: chart.degrees
        // The day under the pointer: its lowest and highest reading.
        hoverText: function(time) {
            const day = Math.floor((time - chart.from) / 86400000) * 86400000 + chart.from
            if (day < chart.from || day >= chart.to)
                return ""
            const date = Formats.date(new Date(day + 43200000))
            for (let i = 0; i < chart.days.length; ++i) {
                if (chart.days[i].day === day) {
                    return qsTranslate("@info:tooltip", "%1: from %2 to %3").arg(date).arg(chart.degrees(chart.days[i].min))
                        .arg(chart.degrees(chart.days[i].max))
                }
            }
            return qsTranslate("@info:tooltip", "%1: not read").arg(date)
        }
        name: chart.text
        description: chart.hasLimit
            ? qsTranslate("@info accessible description", "The lowest and highest temperature of each day; the drive's own limit, %1, is marked.").arg(chart.degrees(chart.limit))
            : qsTranslate("@info accessible description", "The lowest and highest temperature of each day.")

        readonly property real dayWidth: (plot.width - 2 * inset) / Math.max(1, Math.round((chart.to - chart.from) / 86400000))
        Repeater {
            model: chart.days
            delegate: Rectangle {
                objectName: "temperatureDay"
                readonly property real highY: frame.yOf(modelData.max)
                readonly property real lowY: frame.yOf(modelData.min)
                readonly property bool hot: chart.hasLimit && modelData.max > chart.limit
                width: Math.max(3, Math.min(10, frame.dayWidth * 0.6))
                // A day of one reading still shows.
                height: Math.max(4, lowY - highY)
                x: frame.xOf(modelData.day + 43200000) - width / 2
                y: (highY + lowY) / 2 - height / 2
                radius: Math.min(width / 2, 3)
                color: hot ? chart.hotColor : chart.barColor
            }
        }
        Shape {
            id: limitShape
            objectName: "limitShape"
            anchors.fill: parent
            visible: chart.hasLimit
            antialiasing: true
            ShapePath {
                objectName: "limitLine"
                strokeColor: chart.hotColor
                strokeWidth: 1.5
                strokeStyle: ShapePath.DashLine
                dashPattern: [5, 3]
                fillColor: "transparent"
                startX: 0
                startY: frame.yOf(chart.limit)
                PathLine { x: limitShape.width; y: frame.yOf(chart.limit) }
            }
        }
    }
}
