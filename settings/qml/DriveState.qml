// SPDX-License-Identifier: GPL-2.0-or-later
// The words for a drive's state and what to do about it, in one place for the list and the page.
// Turning warnings off never calms the state: a failing drive stays failing, with "warnings off".
import QtQml 2.15
import org.orvo.hubd.smart.panel 1.0

QtObject {
    property bool failed: false
    property var instabilities: []
    // Urgent early warnings of the drive's health object (0 when none or unknown).
    property int urgentWarnings: 0

    readonly property string kind: Formats.stateKind(failed, instabilities || [], urgentWarnings)
    // The words are the command line's too: one set, in C++. A call into C++ is no translation
    // to QQmlEngine::retranslate(), so each binding also reads a translated text of its own: it
    // changes with the language and takes the words along.
    readonly property string language: qsTranslate("@info:status drive state", "Healthy")
    readonly property string word: (language, Formats.stateWord(kind))
    // What to do, in one sentence.
    readonly property string advice: (language, Formats.stateAdvice(kind))
    readonly property string explanation: (language, Formats.stateExplanation(kind))
    readonly property string warningsOffWord: qsTranslate("@info:status", "warnings off")
    readonly property string warningsOffText: kind === "healthy"
        ? qsTranslate("@info", "You chose not to be warned about this drive.")
        : qsTranslate("@info", "You chose not to be warned about this drive: no notification will tell you of it.")
}
