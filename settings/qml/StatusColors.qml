// SPDX-License-Identifier: GPL-2.0-or-later
// The colours of failure and of early warnings, chosen for the ground they are drawn on, light
// or dark: their text is legible (WCAG AA, 4.5:1 and more) on that ground and on the tinted row
// of a marked counter over it, and lines and bars drawn in them stand out from it (3:1).
import QtQuick 2.15

QtObject {
    // The colour behind: the palette's window or base colour of the view.
    property color ground: "white"
    readonly property bool dark: ground.hslLightness < 0.5
    readonly property color failure: dark ? "#ff7b72" : "#a51d2d"
    readonly property color warning: dark ? "#ffa348" : "#9c3b00"
    // The rows of failed and of urgent counters, over the ground.
    readonly property color failureRow: Qt.rgba(0.75, 0.11, 0.16, 0.18)
    readonly property color warningRow: Qt.rgba(0.78, 0.27, 0, 0.16)
}
