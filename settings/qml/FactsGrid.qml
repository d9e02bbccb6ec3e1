// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's facts as label and value rows; an unknown value is said in words, never left blank.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

GridLayout {
    id: grid
    // [{ label, value, name }]: an empty value is unknown; name is the value's objectName.
    property var facts: []
    columns: 2
    columnSpacing: 16
    rowSpacing: 4

    Repeater {
        model: grid.facts.length * 2
        delegate: DriveText {
            readonly property var fact: grid.facts[Math.floor(index / 2)]
            readonly property bool isLabel: index % 2 === 0
            readonly property bool unknown: !isLabel && fact.value === ""
            objectName: isLabel ? "" : fact.name
            Layout.fillWidth: !isLabel
            Layout.alignment: Qt.AlignTop
            Layout.maximumWidth: isLabel ? 220 : -1
            wrapMode: Text.Wrap
            opacity: isLabel || unknown ? 0.75 : 1
            font.italic: unknown
            text: isLabel ? fact.label : unknown ? qsTranslate("@info:status a fact the report does not give", "unknown") : fact.value
            // The value says its label too ("Capacity: 2.00 TB"): the label alone is left out.
            Accessible.ignored: isLabel
            Accessible.name: fact.label + ": " + text
        }
    }
}
