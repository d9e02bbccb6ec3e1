// SPDX-License-Identifier: GPL-2.0-or-later
// The scrolling view of a page, whose scroll bars are named by what they scroll: a screen reader
// that reaches one says "The list of drives, scroll bar", not an empty name. The scroll bars are
// the style's own.
import QtQuick 2.15
import QtQuick.Controls 2.15

ScrollView {
    id: view
    // What the page shows, for its scroll bars' names.
    property string accessibleName
    // A page wraps its lines to its width: it never scrolls sideways.
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    clip: true

    Binding {
        target: view.ScrollBar.vertical
        property: "Accessible.name"
        value: view.accessibleName
    }
}
