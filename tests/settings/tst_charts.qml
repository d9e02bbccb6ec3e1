// SPDX-License-Identifier: GPL-2.0-or-later
// The drive page's charts in a real window, on histories of the test's own in the form
// DriveHistory gives them: a rising counter, a stable one the user accepted, a reserve in per
// cent, and a month of temperatures with gaps and days above the drive's limit; in a light and a
// dark palette, at the widths the window takes.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2
import org.orvo.hubd.smart.panel 1.0
import "../../settings/qml"

Item {
    id: window
    width: 720
    height: 1100

    readonly property real day: 86400000
    // Whole minutes, so that the marks of a test do not move while it runs.
    readonly property real now: Math.floor(Date.now() / 60000) * 60000
    readonly property string risingText: "Pending sectors rose from 2 to 11 since 28 December."

    function counter(id, name, unit, values, ages, accepted, trend, text) {
        const points = []
        for (let i = 0; i < values.length; ++i)
            points.push({ time: now - ages[i], value: values[i] })
        return { id: id, name: name, unit: unit, points: points, end: now, accepted: accepted, trend: trend, text: text }
    }
    readonly property var pending: counter("ata-197", "Pending sectors", "", [0, 2, 5, 11], [40 * day, 6 * day, 3 * day, day], 2,
                                           "rising", risingText)
    readonly property var reallocated: counter("ata-5", "Reallocated sectors", "", [0, 8], [700 * day, 500 * day], 8, "stable",
                                               "8 reallocated sectors, unchanged since 3 March 2024.")
    readonly property var spare: counter("nvme-available-spare", "Spare area left", "percent", [100, 97], [90 * day, 20 * day], -1,
                                         "", "Spare area left went from 100 % on 1 October to 97 % on 30 November.")
    // 30 days to today: a reading on most, none on days 10 to 13, above the limit of 45 on three.
    readonly property real today: Math.floor(now / day) * day
    readonly property var temperatures: {
        const days = []
        for (let i = 29; i >= 0; --i) {
            if (i >= 10 && i <= 13)
                continue
            const high = i === 2 || i === 5 || i === 6 ? 48 : 38 + i % 5
            days.push({ day: today - i * day, min: 29 + i % 3, max: high })
        }
        return days
    }

    function history(counters, limit) {
        return { counters: counters, temperature: temperatures, temperatureFrom: today - 29 * day, temperatureTo: today + day,
                 temperatureText: "Temperature over the last 30 days: between 29 and 48 \u00b0C.",
                 drive: { temperatureWarning: limit } }
    }

    Pane {
        id: pane
        anchors.fill: parent
        HistoryCharts {
            id: charts
            width: Math.min(pane.availableWidth, 640)
            history: window.history([window.pending, window.reallocated, window.spare], 45)
        }
    }

    Component {
        id: counterChart
        CounterChart {}
    }

    TestCase {
        id: testCase
        name: "Charts"
        when: windowShown

        // The objects below `item` with this objectName, in tree order: items, and the paths
        // of shapes, which are no items.
        function named(item, name, found) {
            found = found || []
            if (item.objectName === name)
                found.push(item)
            const below = item.data !== undefined ? item.data : item.children !== undefined ? item.children : []
            for (let i = 0; i < below.length; ++i)
                named(below[i], name, found)
            return found
        }
        function chartOf(id) {
            const charts = named(window, "counterChart")
            for (let i = 0; i < charts.length; ++i) {
                if (charts[i].parent.counter.id === id)
                    return charts[i]
            }
            return null
        }
        function rectOf(item) {
            const at = item.mapToItem(window, 0, 0)
            return { x: at.x, y: at.y, width: item.width, height: item.height, item: item }
        }
        function meet(a, b) {
            return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
        }
        // The labels of a chart's axes and marks as they are drawn: none may touch another or
        // stand outside the chart.
        function verifyLabelsApart(chart) {
            const labels = named(chart, "timeMark").concat(named(chart, "timeContext"), named(chart, "valueMark"))
                .filter(function(label) { return label.visible && label.text !== "" }).map(rectOf)
            const bounds = rectOf(chart)
            for (let i = 0; i < labels.length; ++i) {
                const label = labels[i]
                verify(label.x >= bounds.x - 0.5 && label.x + label.width <= bounds.x + bounds.width + 0.5,
                       label.item.text + " at " + label.x + " leaves the chart " + bounds.x + "+" + bounds.width)
                for (let j = i + 1; j < labels.length; ++j)
                    verify(!meet(label, labels[j]), "\"" + label.item.text + "\" meets \"" + labels[j].item.text + "\"")
            }
            return labels
        }
        function luminance(c) {
            function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
            return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        }
        function contrast(a, b) {
            const la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }
        function shoot(name) {
            grabImage(window).save(screenshotFolder + "/" + name + ".png")
        }
        function usePalette(dark) {
            pane.palette.window = dark ? "#303030" : "#efefef"
            pane.palette.base = dark ? "#242424" : "#ffffff"
            pane.palette.text = dark ? "#eeeeee" : "#000000"
            pane.palette.windowText = dark ? "#eeeeee" : "#000000"
            pane.palette.highlight = dark ? "#3584e4" : "#308cc6"
            wait(50)
        }

        function cleanup() {
            usePalette(false)
            window.width = 720
        }

        function test_risingCounterShowsItsChartAndWords() {
            const chart = chartOf("ata-197")
            verify(chart && chart.visible)
            compare(chart.accessibleChart.Accessible.role, Accessible.Chart)
            compare(chart.accessibleChart.Accessible.name, risingText)
            const words = named(chart.parent, "counterWords")[0]
            compare(words.text, risingText)
            verify(words.visible)
            // Steps up from change to change: each dot right of the one before and, rising, higher.
            const dots = named(chart, "changePoint")
            compare(dots.length, 4)
            for (let i = 1; i < dots.length; ++i) {
                verify(dots[i].x > dots[i - 1].x, "dot " + i + " right of the one before")
                verify(dots[i].y < dots[i - 1].y, "dot " + i + " above the one before")
            }
            // Where the pointer rests: the value then, and since when.
            const pointer = named(chart, "chartPointer")[0]
            mouseMove(pointer, dots[2].x + dots[2].width / 2 + 3, pointer.height / 2)
            tryCompare(pointer, "text", "5 since " + Formats.date(new Date(pending.points[2].time)))
            mouseMove(pointer, dots[0].x + dots[0].width / 2 + 3, pointer.height / 2)
            tryCompare(pointer, "text", "0 since " + Formats.date(new Date(pending.points[0].time)))
            // In the early warnings' colour, not in the stable counter's.
            const rising = named(chart, "valueLine")[0].strokeColor
            const stable = named(chartOf("ata-5"), "valueLine")[0].strokeColor
            verify(!Qt.colorEqual(rising, stable), rising + " and " + stable)
        }

        function test_acceptedValueMarked() {
            const chart = chartOf("ata-5")
            const key = named(chart.parent, "acceptedKey")[0]
            verify(key.visible)
            compare(named(key, "keyText")[0].text, "the value you accepted: 8")
            // The dashed line at 8, the value the counter holds: on the line's last step.
            const line = named(chart, "acceptedLine")[0]
            compare(line.startY, chart.yOf(8))
            const dots = named(chart, "changePoint")
            fuzzyCompare(dots[1].y + dots[1].height / 2, line.startY, 0.5)
            // The description says it for those who cannot see it.
            verify(chart.accessibleChart.Accessible.description.indexOf("8") >= 0, chart.accessibleChart.Accessible.description)
            // None accepted: no line drawn, no label.
            const spare = chartOf("nvme-available-spare")
            compare(named(spare.parent, "acceptedKey")[0].visible, false)
            compare(named(spare, "acceptedLine")[0].strokeColor.a, 0)
            // A reserve in per cent says so on its axis.
            verify(named(spare, "valueMark").some(function(mark) { return mark.text === "100%" }))
        }

        // Every span a counter's history may have, at the window's narrowest and widest: the
        // time axis says dates (or hours, with their day) without a label touching another.
        function test_axisLabelsApart_data() {
            const spans = [{ tag: "a minute", span: 60000, marks: 1 },
                           { tag: "two hours", span: 2 * 3600000, marks: 2 },
                           { tag: "a day and a half", span: 1.5 * day, marks: 2 },
                           { tag: "a week", span: 7 * day, marks: 2 },
                           { tag: "a month", span: 30 * day, marks: 2 },
                           { tag: "two years", span: 730 * day, marks: 2 }]
            const rows = []
            for (let i = 0; i < spans.length; ++i) {
                for (const width of [300, 640])
                    rows.push({ tag: spans[i].tag + " at " + width, span: spans[i].span, width: width, marks: spans[i].marks })
            }
            return rows
        }
        function test_axisLabelsApart(data) {
            const values = [3, 40, 41, 1975]
            const ages = [data.span, data.span * 0.6, data.span * 0.2, 0]
            const chart = createTemporaryObject(counterChart, pane.contentItem, {
                width: data.width, y: 0,
                counter: counter("ata-5", "Reallocated sectors", "", values, ages, 40, "rising", "words")
            })
            const frame = named(chart, "counterChart")[0]
            tryVerify(function() { return named(frame, "timeMark").length >= data.marks }, 2000,
                      "time marks: " + named(frame, "timeMark").length)
            const labels = verifyLabelsApart(frame)
            // Every time mark says when: the first one with its day (or year).
            const first = named(frame, "timeContext")[0]
            verify(first.text !== "" || data.span >= 365 * day, "the first mark's context: " + first.text)
            verify(labels.length >= 4)
        }

        // Between the rows above, at every width from the narrowest to the widest: a step of
        // marks that the count alone would allow may still not fit its labels.
        function test_axisLabelsApartAtEveryWidth_data() {
            return [{ tag: "days", span: 8 * day }, { tag: "hours", span: 30 * 3600000 }, { tag: "months", span: 200 * day }]
        }
        function test_axisLabelsApartAtEveryWidth(data) {
            const chart = createTemporaryObject(counterChart, pane.contentItem, {
                width: 300, counter: counter("ata-5", "Reallocated sectors", "", [1, 2], [data.span, 0], -1, "", "words")
            })
            const frame = named(chart, "counterChart")[0]
            for (let width = 300; width <= 660; width += 6) {
                chart.width = width
                verify(named(frame, "timeMark").length >= 2, "time marks at " + width)
                verifyLabelsApart(frame)
            }
        }

        function test_temperatureWithItsLimit() {
            const chart = named(window, "temperatureChart")[0]
            verify(chart.visible)
            compare(chart.accessibleChart.Accessible.role, Accessible.Chart)
            compare(chart.accessibleChart.Accessible.name, "Temperature over the last 30 days: between 29 and 48 \u00b0C.")
            verify(chart.accessibleChart.Accessible.description.indexOf("45") >= 0, chart.accessibleChart.Accessible.description)
            // A bar for each day read, none for the days away; the days above the limit in its colour.
            const bars = named(chart, "temperatureDay")
            compare(bars.length, 26)
            compare(bars.filter(function(bar) { return bar.hot }).length, 3)
            const line = named(chart, "limitLine")[0]
            compare(line.startY, chart.yOf(45))
            verify(Qt.colorEqual(bars.filter(function(bar) { return bar.hot })[0].color, line.strokeColor))
            // The key says what the line and the colour are.
            compare(named(named(chart.parent, "limitKey")[0], "keyText")[0].text, "the drive's own limit: 45 °C")
            verify(named(chart.parent, "hotKey")[0].visible)
            // Gaps show: the bars of days 14 and 9 ago lie apart by five days' width.
            const gap = bars[16].x - bars[15].x
            const step = bars[15].x - bars[14].x
            fuzzyCompare(gap / step, 5, 0.05)
            // Where the pointer rests: that day's readings, or that it was not read.
            const pointer = named(chart, "chartPointer")[0]
            const at = function(bar) { return bar.x + bar.width / 2 }
            mouseMove(pointer, at(bars[15]), pointer.height / 2)
            tryVerify(function() { return /: from \d+ °C to \d+ °C$/.test(pointer.text) }, 2000, pointer.text)
            mouseMove(pointer, (at(bars[15]) + at(bars[16])) / 2, pointer.height / 2)
            tryVerify(function() { return / not read$/.test(pointer.text) }, 2000, pointer.text)
            verifyLabelsApart(chart)

            // A drive that gives no limit: no line, no label.
            charts.history = window.history([window.pending], -1000)
            const other = named(window, "temperatureChart")[0]
            compare(named(other.parent, "limitKey")[0].visible, false)
            compare(named(other, "limitShape")[0].visible, false)
            charts.history = window.history([window.pending, window.reallocated, window.spare], 45)
        }

        // Both palettes: every line stands out from the ground (3:1, as for any graphic that
        // carries meaning), and a screenshot of each to look at.
        function test_palettes_data() {
            return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
        }
        function test_palettes(data) {
            usePalette(data.dark)
            const back = pane.palette.window
            const lines = named(window, "valueLine").map(function(line) { return line.strokeColor })
                .concat(named(window, "limitLine").map(function(line) { return line.strokeColor }))
                .concat(named(window, "temperatureDay").map(function(bar) { return bar.color }))
            verify(lines.length > 5)
            for (let i = 0; i < lines.length; ++i)
                verify(contrast(lines[i], back) >= 3, lines[i] + " on " + back + ": " + contrast(lines[i], back).toFixed(2))
            shoot("charts-" + data.tag)
            window.width = 440
            wait(100)
            const frames = named(window, "counterChart").concat(named(window, "temperatureChart"))
            for (let i = 0; i < frames.length; ++i)
                verifyLabelsApart(frames[i])
            shoot("charts-" + data.tag + "-narrow")
        }

        // In German (the catalogue's forms of dates, longer words) at the narrowest: the same.
        function test_germanAtTheNarrowest() {
            sandbox.setLanguage("de")
            window.width = 440
            wait(100)
            const frames = named(window, "counterChart").concat(named(window, "temperatureChart"))
            for (let i = 0; i < frames.length; ++i)
                verifyLabelsApart(frames[i])
            verify(named(window, "timeMark").some(function(mark) { return /^\d+\. /.test(mark.text) }), "German dates")
            shoot("charts-german-narrow")
            sandbox.setLanguage("")
        }
    }
}
