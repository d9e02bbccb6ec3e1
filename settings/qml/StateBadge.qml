// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's state at a glance: always our own icons, which differ by shape as well as colour. A
// theme's icons of that name say something else (GNOME's "dialog-error" is a no-entry sign, its
// "emblem-ok" a mark of approval), and mixing sets would part the four by style, not meaning.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.impl 2.15

IconImage {
    id: badge
    // "failing", "trouble", "healthy" or "unknown"
    property string kind: "healthy"
    property int size: 28

    readonly property var kinds: ["failing", "trouble", "healthy", "unknown"]
    objectName: "stateBadge"
    width: size
    height: size
    sourceSize: Qt.size(size, size)
    source: "qrc:/icons/state-" + (kinds.indexOf(kind) >= 0 ? kind : "unknown") + ".svg"
    Accessible.ignored: true
}
