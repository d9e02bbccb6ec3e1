// SPDX-License-Identifier: GPL-2.0-or-later
// The spinner while the window waits for the monitor's drives.
import QtQuick 2.15
import QtQuick.Controls 2.15

BusyIndicator {
    Accessible.name: qsTranslate("@info accessible name", "Asking the monitor for its drives")
}
