// SPDX-License-Identifier: GPL-2.0-or-later
// One drive in full: its state in words, its switch, its signs of trouble and its full report.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart.panel 1.0

Page {
    id: page
    property var devices
    property string udi
    property string product
    readonly property alias report: details.report

    title: product

    DriveList {
        id: one
        sourceModel: page.devices
        udi: page.udi
    }

    Label {
        anchors.centerIn: parent
        visible: one.count === 0
        text: qsTranslate("@info", "This drive is no longer connected.")
    }

    // One item for the one drive, so every value follows the monitor's changes.
    Repeater {
        id: details
        property var report: count > 0 ? itemAt(0).report : null
        model: one.ready ? one : null
        delegate: ColumnLayout {
            property alias report: reportText
            // The inner Repeater's own "model" would hide the drive's.
            property var instabilitiesList: model.instabilities
            anchors.fill: parent
            spacing: 10
            DriveState {
                id: driveState
                failed: model.failed
                ignored: model.ignore
                instabilities: model.instabilities
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 12
                Layout.bottomMargin: 0
                spacing: 12
                StateBadge {
                    kind: driveState.kind
                    size: 40
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "stateWord"
                        text: driveState.word
                        font.bold: true
                        font.pixelSize: 18
                    }
                    Label {
                        Layout.fillWidth: true
                        text: driveState.explanation
                        wrapMode: Text.Wrap
                    }
                }
            }
            DriveText {
                Layout.leftMargin: 12
                Layout.fillWidth: true
                text: qsTranslate("@info", "Device file: %1").arg(model.path)
                elide: Text.ElideRight
            }
            IgnoreSwitch {
                objectName: "ignoreSwitch"
                Layout.leftMargin: 6
                ignored: model.ignore
                product: model.product
                onChangeRequested: model.ignore = ignore
            }
            Label {
                Layout.leftMargin: 12
                visible: model.instabilities.length > 0
                text: qsTranslate("@title:group", "Signs of trouble")
                font.bold: true
            }
            Repeater {
                model: instabilitiesList
                delegate: DriveText {
                    Layout.leftMargin: 24
                    Layout.rightMargin: 12
                    Layout.fillWidth: true
                    text: "\u2022 " + modelData
                    wrapMode: Text.Wrap
                }
            }
            RowLayout {
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    text: qsTranslate("@title:group", "Full report")
                    font.bold: true
                }
                Button {
                    objectName: "copyReport"
                    text: qsTranslate("@action:button", "Copy Report")
                    Accessible.name: qsTranslate("@action:button accessible name", "Copy the full report")
                    onClicked: {
                        reportText.selectAll()
                        reportText.copy()
                        reportText.deselect()
                    }
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                TextArea {
                    id: reportText
                    objectName: "reportText"
                    text: model.advancedReport
                    // A report from the drive: shown as it is, like every DriveText.
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    font.family: "monospace"
                    wrapMode: TextEdit.NoWrap
                    background: Rectangle {
                        color: page.palette.base
                        border.color: page.palette.mid
                    }
                    Accessible.name: qsTranslate("@label accessible name", "Full report of %1").arg(model.product)
                }
            }
        }
    }
}
