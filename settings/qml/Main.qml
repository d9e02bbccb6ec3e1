// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window.
import QtQuick 2.15
import QtQuick.Controls 2.15

ApplicationWindow {
    id: window
    // A drive's page names the drive first, as the window's list and task switchers show it.
    title: panel.stack.depth > 1 && panel.stack.currentItem
           ? qsTranslate("@title:window %1 is a drive's model", "%1 \u2014 Disk Health").arg(panel.stack.currentItem.title)
           : qsTranslate("@title:window", "Disk Health")
    width: 720
    height: 520
    minimumWidth: 440
    minimumHeight: 320
    visible: true
    // The drives the list shows: what the start-up benchmark waits for.
    readonly property int drivesShown: panel.knownDrives.count
    // The device file of the drive whose page opens once it is listed (--drive).
    property string initialDrive: ""
    // A later start asked for this drive (a device file or UDI): its page, in this window.
    function openDrive(drive) { panel.openDrive(drive) }

    Panel {
        id: panel
        initialDrive: window.initialDrive
        anchors.fill: parent
        focus: true
    }
}
