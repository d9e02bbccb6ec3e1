// SPDX-License-Identifier: GPL-2.0-or-later
// A label for text that comes from a drive, its report or the bus, shown exactly as it is.
//
// Every text of the window that carries such data is a DriveText, in every view to come as well
// (a text field or area of it sets textFormat to plain text itself): a Label takes text that
// looks like markup for rich text, so a model name such as <img src="http://..."> would be drawn
// as markup and its image fetched from the network.
import QtQuick 2.15
import QtQuick.Controls 2.15

Label {
    textFormat: Text.PlainText
}
