// SPDX-License-Identifier: GPL-2.0-or-later
// The words for a drive's state and what to do about it, in one place for the list and the page.
// Turning warnings off never calms the state: a failing drive stays failing, with "warnings off".
import QtQml 2.15

QtObject {
    property bool failed: false
    property var instabilities: []
    // Urgent early warnings of the drive's health object (0 when none or unknown).
    property int urgentWarnings: 0

    readonly property string kind: failed ? "failing"
                                   : ((instabilities && instabilities.length > 0) || urgentWarnings > 0) ? "trouble"
                                   : "healthy"
    readonly property string word: ({
        failing: qsTranslate("@info:status drive state", "Failing"),
        trouble: qsTranslate("@info:status drive state", "Early signs of trouble"),
        healthy: qsTranslate("@info:status drive state", "Healthy")
    })[kind]
    // What to do, in one sentence.
    readonly property string advice: ({
        failing: qsTranslate("@info", "Back up its data now and replace the drive."),
        trouble: qsTranslate("@info", "Back up soon; check again."),
        healthy: qsTranslate("@info", "Nothing to do.")
    })[kind]
    readonly property string explanation: ({
        failing: qsTranslate("@info", "The drive's SMART self-assessment failed: the drive itself expects to fail soon."),
        trouble: qsTranslate("@info", "The drive passed its SMART self-assessment, but its report shows signs that often come before a failure."),
        healthy: qsTranslate("@info", "The drive passed its SMART self-assessment and shows no signs of trouble.")
    })[kind]
    readonly property string warningsOffWord: qsTranslate("@info:status", "warnings off")
    readonly property string warningsOffText: kind === "healthy"
        ? qsTranslate("@info", "You chose not to be warned about this drive.")
        : qsTranslate("@info", "You chose not to be warned about this drive: no notification will tell you of it.")
}
