// SPDX-License-Identifier: GPL-2.0-or-later
// The title of a section, bold, and a heading to assistive technology, which lets a screen reader
// jump from section to section. A label's own accessible role is its type's whatever it is given,
// so the heading is an item of its own over the label, which is left out.
import QtQuick 2.15
import QtQuick.Controls 2.15

Label {
    id: heading
    font.bold: true
    wrapMode: Text.Wrap
    Accessible.ignored: true

    Item {
        objectName: "accessibleHeading"
        anchors.fill: parent
        Accessible.role: Accessible.Heading
        Accessible.name: heading.text
    }
}
