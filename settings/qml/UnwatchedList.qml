// SPDX-License-Identifier: GPL-2.0-or-later
// The disks the monitor does not watch, each with why, so nobody wonders where a disk went.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.orvo.hubd.smart.panel 1.0

ColumnLayout {
    id: list
    // The window's UnwatchedDrives.
    property var model: null
    spacing: 0
    Heading {
        objectName: "unwatchedTitle"
        visible: unwatchedRows.count > 0
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 18
        text: qsTranslate("@title:group", "Not watched")
    }
    // A list of its own; each disk an item of it, read as one line (a control's own role is
    // its type's whatever it is given, so the item's role is on an item of its own).
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        visible: unwatchedRows.count > 0
        Accessible.role: Accessible.List
        Accessible.name: qsTranslate("@title:group", "Not watched")
        Repeater {
            id: unwatchedRows
            model: list.model
            delegate: Control {
                id: unwatchedRow
                Layout.fillWidth: true
                padding: 12
                topPadding: 6
                bottomPadding: 6
                focusPolicy: Qt.TabFocus
                Accessible.ignored: true
                contentItem: ColumnLayout {
                    spacing: 2
                    DriveText {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: model.product ? qsTranslate("@info device file and model", "%1 \u00b7 %2").arg(model.path).arg(model.product)
                                            : model.path
                        Accessible.ignored: true
                    }
                    DriveText {
                        objectName: "unwatchedReason"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        opacity: 0.8
                        text: model.reason
                        Accessible.ignored: true
                    }
                }
                Item {
                    objectName: "accessibleUnwatched"
                    anchors.fill: parent
                    Accessible.role: Accessible.ListItem
                    Accessible.focusable: true
                    Accessible.focused: unwatchedRow.activeFocus
                    Accessible.name: qsTranslate("@info accessible name of a disk that is not watched", "%1, %2, not watched: %3")
                                     .arg(model.product).arg(model.path).arg(model.reason)
                }
            }
        }
    }
}
