// SPDX-License-Identifier: GPL-2.0-or-later
// One drive in the list: its state, name, size and device file, and the way to its page. A drive
// the monitor no longer publishes (it stopped) stays, greyed, with when it was last seen.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.impl 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart.panel 1.0

ItemDelegate {
    id: row
    // The window's HealthSource, or null.
    property var health: null
    readonly property var driveHealth: health ? health.drive(model.udi) : null
    readonly property bool present: model.present === undefined ? true : model.present
    readonly property string path: model.path
    readonly property string udi: model.udi
    readonly property string product: model.product
    // Opens the page of the drive with this UDI.
    signal detailsRequested(string udi, string product)

    Layout.fillWidth: true
    focusPolicy: Qt.StrongFocus
    highlighted: visualFocus
    DriveState {
        id: driveState
        failed: model.failed
        instabilities: model.instabilities
        urgentWarnings: row.driveHealth ? row.driveHealth.urgentCount : 0
    }
    readonly property string stateKind: driveState.kind
    readonly property string stateWord: driveState.word
    readonly property string details: {
        const parts = [model.path]
        const size = row.driveHealth ? Formats.dataSize(row.driveHealth.capacity) : ""
        if (size)
            parts.push(size)
        parts.push(driveState.word)
        if (model.ignore)
            parts.push(driveState.warningsOffWord)
        if (!row.present)
            parts.push(qsTranslate("@info:status", "last seen %1").arg(Formats.ago(model.lastSeen)))
        return parts.join(" \u00b7 ")
    }

    Accessible.name: qsTranslate("@info accessible name of a drive in the list", "%1, %2").arg(model.product).arg(details)
    Accessible.description: driveState.advice
    // Enter too, as on every button (KeyActivation).
    onClicked: detailsRequested(model.udi, model.product)

    contentItem: RowLayout {
        spacing: 12
        opacity: row.present ? 1 : 0.55
        StateBadge {
            kind: driveState.kind
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            // The row's name says them.
            DriveText {
                objectName: "product"
                Accessible.ignored: true
                Layout.fillWidth: true
                text: model.product
                font.bold: true
                wrapMode: Text.Wrap
            }
            DriveText {
                objectName: "details"
                Accessible.ignored: true
                Layout.fillWidth: true
                text: row.details
                wrapMode: Text.Wrap
                opacity: 0.8
            }
        }
        IconImage {
            name: "go-next-symbolic"
            source: "qrc:/icons/go-next.svg"
            sourceSize: Qt.size(16, 16)
            color: row.palette.buttonText
            Accessible.ignored: true
        }
    }
}
