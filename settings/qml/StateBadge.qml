// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's state at a glance: a coloured disc with a sign, which differs by shape as well.
import QtQuick 2.15
import QtQuick.Controls 2.15

Rectangle {
    id: badge
    // "failing", "trouble", "healthy", "ignored" or "off"
    property string kind: "healthy"
    property int size: 28

    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    color: ({ failing: "#c01c28", trouble: "#c64600", healthy: "#26a269", ignored: "#77767b", off: "#77767b" })[kind] || "#77767b"
    Accessible.ignored: true

    Label {
        anchors.centerIn: parent
        text: ({ failing: "\u2715", trouble: "!", healthy: "\u2713", ignored: "\u2013", off: "\u2013" })[badge.kind] || "?"
        color: "white"
        font.bold: true
        font.pixelSize: badge.size * 0.55
    }
}
