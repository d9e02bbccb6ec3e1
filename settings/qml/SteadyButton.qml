// SPDX-License-Identifier: GPL-2.0-or-later
// A button whose words change ("Copy Report", then "Copied") and whose size does not: it is as
// wide as it would be with the widest of its texts, so that nothing beside it moves.
import QtQuick 2.15
import QtQuick.Controls 2.15

Button {
    id: control
    // Every text the button may show, `text` among them.
    property var texts: []
    FontMetrics {
        id: metrics
        font: control.font
    }
    // A pixel to spare, so that no text is cut for a fraction of one.
    readonly property real widestText: texts.reduce(function(widest, text) {
        return Math.max(widest, Math.ceil(metrics.advanceWidth(text)) + 1)
    }, 0)
    readonly property bool hasIcon: display !== AbstractButton.TextOnly && (icon.name !== "" || String(icon.source) !== "")
    // The icon, the gap and the widest text, whichever text it shows.
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            leftPadding + rightPadding + (hasIcon ? icon.width + spacing : 0) + widestText)
}
