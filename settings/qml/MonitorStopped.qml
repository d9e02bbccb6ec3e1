// SPDX-License-Identifier: GPL-2.0-or-later
// Over the list when the monitor is away: the drives it published are still listed, as it last
// saw them, and it can be started from here.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Frame {
    id: note
    // The window's MonitorStatus, for the start button.
    property var monitor: null
    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Heading {
            Layout.fillWidth: true
            text: qsTranslate("@title", "The disk health monitor is not running")
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTranslate("@info", "No drive is watched and no warning can reach you. The drives below are as the monitor last saw them.")
        }
        MonitorStartButton {
            monitor: note.monitor
        }
    }
}
