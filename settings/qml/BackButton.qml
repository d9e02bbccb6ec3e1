// SPDX-License-Identifier: GPL-2.0-or-later
// The toolbar's way back from a drive's page to the list.
import QtQuick 2.15
import QtQuick.Controls 2.15

ToolButton {
    objectName: "backButton"
    icon.name: "go-previous-symbolic"
    icon.source: "qrc:/icons/go-previous.svg"
    // A line drawing: in the text colour, so it shows on light and dark ground alike.
    icon.color: palette.buttonText
    display: AbstractButton.IconOnly
    text: qsTranslate("@action:button", "Back")
    Accessible.name: text
    ToolTip.visible: hovered
    ToolTip.text: text
}
