// SPDX-License-Identifier: GPL-2.0-or-later
// The frame around the control that has the keyboard's focus, one for the whole window: drawn
// over its content and its dialogs alike, in the highlight colour of the control's palette, two
// pixels wide and clear of the control's own edge, so that it shows on light and dark ground and
// on a switch as on a button. It shows only for focus that came from the keyboard (a control's
// visualFocus), and only as far as the control is in view (cut where a scrolling view cuts it).
// Its user puts it into the window's overlay (parent: Overlay.overlay of an item in the window).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

Rectangle {
    id: frame
    objectName: "focusFrame"
    // The window's active focus item.
    property Item target: null
    readonly property real gap: 2
    readonly property bool keyboardFocus: target !== null && target.visible
        && (target.visualFocus === true
            || (target.activeFocus && (target.focusReason === Qt.TabFocusReason || target.focusReason === Qt.BacktabFocusReason)))
    z: 1000000
    visible: keyboardFocus && width > 0 && height > 0
    color: "transparent"
    radius: 3
    border.width: 2
    border.color: target && target.palette ? target.palette.highlight : "#3584e4"
    Accessible.ignored: true

    // Where the target is, each frame: a scrolling view moves it without telling.
    function place() {
        if (!keyboardFocus || !parent) {
            return
        }
        const at = target.mapToItem(parent, 0, 0)
        let left = at.x - gap - border.width
        let top = at.y - gap - border.width
        let right = at.x + target.width + gap + border.width
        let bottom = at.y + target.height + gap + border.width
        for (let item = target.parent; item; item = item.parent) {
            if (item.clip) {
                const view = item.mapToItem(parent, 0, 0)
                left = Math.max(left, view.x)
                top = Math.max(top, view.y)
                right = Math.min(right, view.x + item.width)
                bottom = Math.min(bottom, view.y + item.height)
            }
        }
        x = left
        y = top
        width = Math.max(0, right - left)
        height = Math.max(0, bottom - top)
    }
    onTargetChanged: place()
    onKeyboardFocusChanged: place()
    Connections {
        target: frame.Window.window
        function onAfterAnimating() { frame.place() }
    }
}
