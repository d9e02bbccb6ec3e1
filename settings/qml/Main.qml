// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window.
import QtQuick 2.15
import QtQuick.Controls 2.15

ApplicationWindow {
    id: window
    title: qsTranslate("@title:window", "Disk Health")
    width: 720
    height: 520
    minimumWidth: 440
    minimumHeight: 320
    visible: true
    // The drives the list shows: what the start-up benchmark waits for.
    readonly property int drivesShown: panel.knownDrives.count
    // The device file of the drive whose page opens once it is listed (--drive).
    property string initialDrive: ""

    Panel {
        id: panel
        initialDrive: window.initialDrive
        anchors.fill: parent
        focus: true
    }
}
