// SPDX-License-Identifier: GPL-2.0-or-later
// The toolbar's button that opens the desktop's disk utility.
import QtQuick 2.15
import QtQuick.Controls 2.15

Button {
    objectName: "diskUtilityButton"
    text: qsTranslate("@action:button", "Open Disk Utility")
    icon.name: "drive-harddisk-symbolic"
    icon.source: "qrc:/icons/drive-harddisk.svg"
    icon.color: palette.buttonText
}
