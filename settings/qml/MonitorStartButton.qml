// SPDX-License-Identifier: GPL-2.0-or-later
// "Start Monitor", with its progress and, when the start failed, why.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ColumnLayout {
    id: start
    // The window's MonitorStatus.
    property var monitor: null
    spacing: 6

    RowLayout {
        Button {
            objectName: "startMonitor"
            text: qsTranslate("@action:button", "Start Monitor")
            icon.name: "media-playback-start-symbolic"
            icon.color: palette.buttonText
            enabled: start.monitor && !start.monitor.starting
            Accessible.description: qsTranslate("@info accessible description", "Starts the disk health monitor of this session")
            onClicked: start.monitor.start()
        }
        // Made while the monitor starts, so that no spinner waits hidden beside the button.
        Loader {
            active: start.monitor ? start.monitor.starting : false
            visible: active
            sourceComponent: BusyIndicator {
                Accessible.name: qsTranslate("@info accessible name", "Starting the monitor")
                implicitWidth: 28
                implicitHeight: 28
            }
        }
    }
    ErrorNote {
        objectName: "startError"
        Layout.fillWidth: true
        text: start.monitor ? start.monitor.startError : ""
        details: start.monitor ? start.monitor.startErrorDetails : ""
    }
}
