// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of a chart's key: a sample of a dashed line (or a swatch of a colour) and what it
// stands for.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Shapes 1.11

Row {
    id: key
    property color lineColor: "transparent"
    property color swatchColor: "transparent"
    property alias text: label.text
    spacing: 6

    Item {
        width: 22
        height: label.height
        Shape {
            anchors.fill: parent
            visible: key.lineColor.a > 0
            ShapePath {
                strokeColor: key.lineColor
                strokeWidth: 1.5
                strokeStyle: ShapePath.DashLine
                dashPattern: [4, 3]
                fillColor: "transparent"
                startX: 0
                startY: key.height / 2
                PathLine { x: 22; y: key.height / 2 }
            }
        }
        Rectangle {
            visible: key.swatchColor.a > 0
            anchors.centerIn: parent
            width: 8
            height: label.height * 0.7
            radius: 3
            color: key.swatchColor
        }
    }
    Label {
        id: label
        objectName: "keyText"
        font.italic: true
        opacity: 0.85
        Accessible.ignored: true
    }
}
