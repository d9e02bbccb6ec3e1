// SPDX-License-Identifier: GPL-2.0-or-later
// The history of a drive on its page: a chart for each counter that changed, then its
// temperature over the last 30 days. The page loads this file only when there is a chart to show,
// so that Qt Quick Shapes, which draws them, is loaded only then.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ColumnLayout {
    id: section
    // The page's DriveHistory.
    property var history: null
    spacing: 8

    Heading {
        text: qsTranslate("@title:group", "History")
    }
    Repeater {
        model: section.history ? section.history.counters : []
        delegate: CounterChart {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            counter: modelData
        }
    }
    TemperatureChart {
        Layout.fillWidth: true
        visible: section.history !== null && section.history.temperature.length >= 2
        days: section.history ? section.history.temperature : []
        from: section.history ? section.history.temperatureFrom : 0
        to: section.history ? section.history.temperatureTo : 1
        text: section.history ? section.history.temperatureText : ""
        limit: section.history && section.history.drive ? section.history.drive.temperatureWarning : -1000
    }
}
