// SPDX-License-Identifier: GPL-2.0-or-later
// "Do not warn about this drive": shows what the monitor holds, never a value it has not taken.
import QtQuick 2.15
import QtQuick.Controls 2.15

Switch {
    id: control
    // The confirmed value, bound by the user of this switch to the model's "ignore" role.
    property bool ignored: false
    property string product: ""
    // Called with the wanted value; the caller writes it through the model.
    signal changeRequested(bool ignore)

    property bool pending: false
    property bool refused: false

    text: qsTranslate("@option:check", "Do not warn about this drive")
    checked: ignored
    Accessible.name: qsTranslate("@option:check accessible name", "Do not warn about %1").arg(product)
    Accessible.description: refused ? refusedText.text : ""

    onToggled: {
        const wanted = checked
        // Back to the monitor's value until it confirms the new one.
        checked = Qt.binding(function() { return control.ignored })
        pending = true
        refused = false
        confirmation.restart()
        changeRequested(wanted)
    }
    onIgnoredChanged: {
        pending = false
        refused = false
        confirmation.stop()
    }

    Timer {
        id: confirmation
        interval: 5000
        onTriggered: {
            if (control.pending) {
                control.pending = false
                control.refused = true
            }
        }
    }

    ToolTip {
        id: refusedText
        visible: control.refused
        text: qsTranslate("@info:tooltip", "The monitor did not take the change.")
    }
}
