// SPDX-License-Identifier: GPL-2.0-or-later
// A flat button that shows or hides what follows it: its arrow points at its words while that
// is hidden and turns down while it is shown, and it keeps its size. Not a checkable button, whose
// pressed look would stay on while open: its words say which it does.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.impl 2.15

SteadyButton {
    id: control
    // Whether what it discloses is shown.
    property bool expanded: false
    // Its words while it is hidden, and while it is shown.
    property string showText
    property string hideText
    text: expanded ? hideText : showText
    texts: [showText, hideText]
    flat: true
    icon.name: "go-next-symbolic"
    icon.source: "qrc:/icons/go-next.svg"
    // A line drawing: in the text colour, so it shows on light and dark ground alike.
    icon.color: palette.buttonText
    onClicked: expanded = !expanded

    contentItem: Row {
        spacing: control.spacing
        IconImage {
            objectName: "disclosureArrow"
            anchors.verticalCenter: parent.verticalCenter
            name: control.icon.name
            source: control.icon.source
            color: control.icon.color
            sourceSize: Qt.size(control.icon.width, control.icon.height)
            // Down while open; the arrow of a right-to-left layout points the other way first.
            mirror: control.mirrored
            rotation: control.expanded ? (control.mirrored ? -90 : 90) : 0
            Behavior on rotation {
                NumberAnimation { duration: 120 }
            }
        }
        // The button's name says it.
        Label {
            Accessible.ignored: true
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: control.palette.buttonText
        }
    }
}
