// SPDX-License-Identifier: GPL-2.0-or-later
// One drive in the list: its state, name and device file, its switch, and the way to its details.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ItemDelegate {
    id: row
    // Opens the details of the drive with this UDI.
    signal detailsRequested(string udi, string product)

    width: ListView.view ? ListView.view.width : implicitWidth
    DriveState {
        id: driveState
        failed: model.failed
        ignored: model.ignore
        instabilities: model.instabilities
    }
    readonly property string stateKind: driveState.kind
    readonly property string stateWord: driveState.word

    Accessible.name: qsTranslate("@info accessible name of a drive in the list", "%1, %2, %3")
                     .arg(model.product).arg(model.path).arg(driveState.word)
    onClicked: detailsRequested(model.udi, model.product)
    Keys.onReturnPressed: detailsRequested(model.udi, model.product)
    Keys.onEnterPressed: detailsRequested(model.udi, model.product)

    contentItem: RowLayout {
        spacing: 12
        StateBadge {
            kind: driveState.kind
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            DriveText {
                objectName: "product"
                Layout.fillWidth: true
                text: model.product
                font.bold: true
                elide: Text.ElideRight
            }
            DriveText {
                Layout.fillWidth: true
                text: qsTranslate("@info device file and state of a drive", "%1 \u00b7 %2").arg(model.path).arg(driveState.word)
                opacity: 0.8
                elide: Text.ElideRight
            }
        }
        IgnoreSwitch {
            objectName: "ignoreSwitch"
            ignored: model.ignore
            product: model.product
            onChangeRequested: model.ignore = ignore
        }
        ToolButton {
            objectName: "detailsButton"
            text: "\u203a"
            font.pixelSize: 22
            Accessible.name: qsTranslate("@action:button accessible name", "Details of %1").arg(model.product)
            ToolTip.visible: hovered
            ToolTip.text: qsTranslate("@info:tooltip", "Details and full report")
            onClicked: row.detailsRequested(model.udi, model.product)
        }
    }
}
