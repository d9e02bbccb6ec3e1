// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's state at a glance: the theme's icon for it, or our own, which differ by shape as well
// as colour.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.impl 2.15

IconImage {
    id: badge
    // "failing", "trouble", "healthy" or "unknown"
    property string kind: "healthy"
    property int size: 28

    readonly property var themeNames: ({ failing: "dialog-error", trouble: "dialog-warning",
                                         healthy: "emblem-ok", unknown: "dialog-question" })
    width: size
    height: size
    sourceSize: Qt.size(size, size)
    name: themeNames[kind] || ""
    source: "qrc:/icons/state-" + (themeNames[kind] ? kind : "unknown") + ".svg"
    Accessible.ignored: true
}
