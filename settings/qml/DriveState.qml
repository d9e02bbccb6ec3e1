// SPDX-License-Identifier: GPL-2.0-or-later
// The words for a drive's state, in one place for the list and the details page.
import QtQml 2.15

QtObject {
    property bool failed: false
    property bool ignored: false
    property var instabilities: []

    readonly property string kind: ignored ? "ignored" : failed ? "failing"
                                   : (instabilities && instabilities.length > 0) ? "trouble" : "healthy"
    readonly property string word: ({
        failing: qsTranslate("@info:status drive state", "Failing"),
        trouble: qsTranslate("@info:status drive state", "Signs of trouble"),
        healthy: qsTranslate("@info:status drive state", "Healthy"),
        ignored: qsTranslate("@info:status drive state", "Ignored")
    })[kind]
    readonly property string explanation: ({
        failing: qsTranslate("@info", "The drive's SMART self-assessment failed. Back up its data now and replace the drive."),
        trouble: qsTranslate("@info", "The drive passed its SMART self-assessment, but its report shows signs of trouble."),
        healthy: qsTranslate("@info", "The drive passed its SMART self-assessment and shows no signs of trouble."),
        ignored: failed ? qsTranslate("@info", "The drive's SMART self-assessment failed, and you chose not to be warned about it.")
                        : qsTranslate("@info", "You chose not to be warned about this drive.")
    })[kind]
}
