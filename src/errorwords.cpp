// SPDX-License-Identifier: GPL-2.0-or-later
// The table of the monitor's, the helper's and the buses' errors in a person's words.
#include "errorwords.h"

#include "wirenames.h"

#include <translation.h>

#include <QRegularExpression>

#include <iterator>

namespace ErrorWords {
namespace {

// Every Translation::noop below repeats this context as a literal, and said() looks the words up
// under this one. The two must stay equal, or a text would be looked up under a context it was not
// marked with.
constexpr char context[] = "@info";

// An error by its name, or, with `prefix`, by the start of its name (a family such as Spawn.*).
struct ByName {
    // Compared letter for letter, case included. The rows that stand for a family end in a dot, so
    // that only names below that family match.
    const char *name;
    // Still untranslated: said() turns it into the user's language when the error is reported.
    const char *words;
    // Off by default, so a row of two values asks for the whole name.
    bool prefix = false;
};

// With `prefix`, "org.freedesktop.DBus.Error.Spawn.ChildExited" matches the row
// "org.freedesktop.DBus.Error.Spawn."; without it, that row would match only a name equal to
// itself.
bool matches(const ByName &entry, const QString &name)
{
    return entry.prefix ? name.startsWith(QLatin1String(entry.name)) : name == QLatin1String(entry.name);
}

// Words said for more than one error.
constexpr const char *notRunning = Translation::noop("@info", "The disk health monitor is not running: start it (systemctl --user start hubd5), then try again.");
// Reached in two ways: the bus no longer finds the object, or the monitor itself answers "The
// drive is gone".
constexpr const char *driveGone = Translation::noop("@info", "The drive is no longer connected: connect it again to check it.");
// For a monitor that answers but lacks the method or the interface called.
constexpr const char *olderMonitor = Translation::noop("@info", "The disk health monitor that runs is an older version that cannot do this: update diskhealth, then restart the monitor (systemctl --user restart hubd5).");
constexpr const char *monitorSlow = Translation::noop("@info", "The disk health monitor did not answer in time: try again; if that keeps happening, restart it (systemctl --user restart hubd5).");
constexpr const char *busLost = Translation::noop("@info", "The connection to the session bus was lost: log out and in again.");
// Said for the same bus error names as notRunning. Which of the two a person reads depends on the
// table searched, so the session bus's rows and the helper's rows must stay apart.
constexpr const char *helperMissing = Translation::noop("@info", "The helper that reads SMART data is not installed: install the package diskhealth-helper.");
constexpr const char *helperNotStarted = Translation::noop("@info", "The helper that reads SMART data could not be started: install the package diskhealth-helper again (journalctl -u diskhealth-helper says why it stopped).");
constexpr const char *helperSlow = Translation::noop("@info", "The helper that reads SMART data did not answer in time; the drive may not respond: try again, and if that keeps happening, unplug the drive and plug it in again.");
constexpr const char *helperRefused = Translation::noop("@info", "The helper that reads SMART data refused the request: install the same version of diskhealth and diskhealth-helper.");
// The last resort of forCall(), both for a reason of the monitor that has no row and for a bus
// error that has none.
constexpr const char *couldNot = Translation::noop("@info", "The disk health monitor could not do it: try again; if that keeps happening, report it with the details.");

// Translates at the moment of the call, which lets the tables stay plain constants. It needs a
// real text: wordsFor() gives a null pointer for an unknown name, so its callers test the result
// before they come here.
QString said(const char *words)
{
    return Translation::message(context, words).toString();
}


// The session bus's answers for a call of the monitor's objects.
const ByName sessionBusErrors[] = {
    {"org.freedesktop.DBus.Error.ServiceUnknown", notRunning},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", notRunning},
    // The monitor runs but no longer publishes the drive.
    {"org.freedesktop.DBus.Error.UnknownObject", driveGone},
    {"org.freedesktop.DBus.Error.UnknownMethod", olderMonitor},
    {"org.freedesktop.DBus.Error.UnknownInterface", olderMonitor},
    {"org.freedesktop.DBus.Error.NoReply", monitorSlow},
    {"org.freedesktop.DBus.Error.Timeout", monitorSlow},
    {"org.freedesktop.DBus.Error.TimedOut", monitorSlow},
    {"org.freedesktop.DBus.Error.LimitsExceeded",
     Translation::noop("@info", "The disk health monitor is still busy with an earlier request for this drive: wait for it, then try again.")},
    {"org.freedesktop.DBus.Error.Disconnected", busLost},
    {"org.freedesktop.DBus.Error.NoServer", busLost},
};

// The monitor's own reasons for org.orvo.hubd.smart.Error.Failed, as it writes them (some of them
// translated, into the language of the session, which is the caller's too).
struct Reason {
    // The whole English message. It serves twice: compared as it stands, and as the key whose
    // translation is compared. It has to follow the monitor's wording exactly; after a change on
    // one side alone, the error falls through to couldNot.
    const char *monitor;
    const char *words;
};
// Messages are compared whole, so the order of the rows does not matter. "The drive is gone", for
// one, is what a drive's health object answers its waiting calls with when it is destroyed.
const Reason monitorReasons[] = {
    {"The drive is gone", driveGone},
    {"No report came back",
     Translation::noop("@info", "The drive gave no SMART report: check that it is connected and try again (some USB enclosures cannot pass SMART data on).")},
    {"The report that came back could not be used",
     Translation::noop("@info", "The drive's SMART report could not be read: update the package smartmontools, then try again.")},
    {"The drive is asleep", Translation::noop("@info", "The drive is asleep and was left so: try again once it is in use.")},
    {"The accepted counters could not be stored",
     Translation::noop("@info", "The change of the accepted values could not be saved: make sure your home folder has free space and can be written, then try again.")},
    {"The history of the drive cannot be read",
     Translation::noop("@info", "The monitor could not read the drive's history: make sure ~/.local/state/diskhealth can be read.")},
    {"A self-test is already running on the drive",
     Translation::noop("@info", "A self-test is already running on the drive: wait for it to end, or stop it first.")},
    {"The drive does not offer this self-test",
     Translation::noop("@info", "The drive does not offer this self-test: run the other one, if it offers that.")},
};

// What the root helper, or the system bus on its way, answered the monitor.
const ByName helperErrors[] = {
    {"org.freedesktop.DBus.Error.ServiceUnknown", helperMissing},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", helperMissing},
    {"org.freedesktop.DBus.Error.Spawn.", helperNotStarted, true},
    {"org.freedesktop.systemd1.", helperNotStarted, true},
    {"org.freedesktop.DBus.Error.AccessDenied",
     Translation::noop("@info", "The system bus did not let the monitor reach its helper: install the package diskhealth-helper again, whose bus policy allows it.")},
    {"org.freedesktop.DBus.Error.NoReply", helperSlow},
    {"org.freedesktop.DBus.Error.Timeout", helperSlow},
    {"org.freedesktop.DBus.Error.TimedOut", helperSlow},
    {"org.orvo.hubd.smart.Error.NotAuthorized",
     Translation::noop("@info", "This needs an administrator's permission, which was not given: try again and enter the password when asked, or ask your administrator.")},
    {"org.orvo.hubd.smart.Error.LimitsExceeded",
     Translation::noop("@info", "The helper that reads SMART data is busy with too many requests: try again in a minute.")},
    {"org.orvo.hubd.smart.Error.Failed",
     Translation::noop("@info", "The helper that reads SMART data could not do it just now: try again in a minute; if that keeps happening, make sure polkit is installed and running.")},
    {"org.orvo.hubd.smart.Error.InvalidArgument", helperRefused},
    {"org.orvo.hubd.smart.Error.UnknownAction", helperRefused},
};

// The first row that matches wins, so a row for one name would have to stand before the row of its
// family. A null pointer means that no row fits and leaves the choice of general words to the
// caller.
const char *wordsFor(const ByName *begin, const ByName *end, const QString &name)
{
    for (const ByName *entry = begin; entry != end; ++entry) {
        if (matches(*entry, name)) {
            return entry->words;
        }
    }
    return nullptr;
}

// A bus error's name at the start of a message, as the monitor passes on the helper's errors.
QString leadingErrorName(const QString &message)
{
    // Asks for at least two parts joined by dots, then ": " or the end of the message.
    // "org.freedesktop.DBus.Error.NoReply: no answer" gives the name before the colon; "The drive
    // is gone" gives nothing, as a space follows its first word. Built once and kept for later
    // calls.
    static const QRegularExpression name(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+)(: |$)"));
    const QRegularExpressionMatch match = name.match(message);
    // Empty means that the message is a reason of the monitor's own and not an error passed on.
    return match.hasMatch() ? match.captured(1) : QString();
}

QString monitorReasonWords(const QString &message)
{
    const QString trimmed = message.trimmed();
    for (const Reason &reason : monitorReasons) {
        // The English text is tried first, so a translation is looked up only when that comparison
        // fails. Spaces around the message do not count.
        if (trimmed == QLatin1String(reason.monitor) || trimmed == said(reason.monitor)) {
            return said(reason.words);
        }
    }
    // Empty tells forCall() to use its general words.
    return {};
}

} // namespace

// The error's name picks the table. "org.freedesktop.DBus.Error.NoReply" as `name` means a slow
// monitor; the same name at the start of the message of a failedError means a slow helper.
Said forCall(const QString &name, const QString &message)
{
    // Built before any case is chosen, so that each return carries the full technical text, also
    // where the words are general.
    const QString technical = passedOn(name, message);
    if (name == WireNames::failedError) {
        const QString helperError = leadingErrorName(message);
        if (!helperError.isEmpty()) {
            // A helper error without a row still gets words that name the helper, since the
            // leading name already shows that the failure was passed on.
            const char *words = wordsFor(std::begin(helperErrors), std::end(helperErrors), helperError);
            return {said(words ? words
                               : Translation::noop("@info", "The helper that reads SMART data failed: try again; if that keeps happening, report it with the details.")),
                    technical};
        }
        // Tried only when no error name leads the message.
        const QString words = monitorReasonWords(message);
        if (!words.isEmpty()) {
            return {words, technical};
        }
        return {said(couldNot), technical};
    }
    if (const char *words = wordsFor(std::begin(sessionBusErrors), std::end(sessionBusErrors), name)) {
        return {said(words), technical};
    }
    return {said(couldNot), technical};
}

// forCall() takes apart what this builds, so the form is shared with leadingErrorName(): ("a.B",
// "text") gives "a.B: text", ("a.B", "a.B") and ("a.B", "") give "a.B", and ("", "text") gives
// "text".
QString passedOn(const QString &name, const QString &message)
{
    // Covers the cases where one part says it all; with both empty the result is empty too.
    if (name.isEmpty() || message.isEmpty() || message == name) {
        return name.isEmpty() ? message : name;
    }
    // leadingErrorName() looks for exactly this colon and space after the name.
    return name + QStringLiteral(": ") + message;
}

// Kept apart from forCall() because a name means something else here: ServiceUnknown on a call
// says that the monitor does not run, but on a start that the bus knows no service to start. The
// message goes only into the details and does not affect the choice.
Said forMonitorStart(const QString &name, const QString &message)
{
    const QString technical = passedOn(name, message);
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
        return {said(Translation::noop("@info", "The disk health monitor is not installed: install the package diskhealth.")), technical};
    }
    // The same two families as in helperErrors, here about the monitor itself.
    if (name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")) || name.startsWith(QLatin1String("org.freedesktop.systemd1."))) {
        return {said(Translation::noop("@info", "The disk health monitor stopped before it was ready: journalctl --user -u hubd5 says why.")),
                technical};
    }
    return {said(Translation::noop("@info", "The disk health monitor could not be started: try again; if that keeps happening, report it with the details.")),
            technical};
}

} // namespace ErrorWords
