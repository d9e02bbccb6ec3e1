// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth acknowledge / refresh: a published drive's health object, asked to accept today's
// counters or to read the drive again.
#include "commands.h"
#include "drivetext.h"
#include "healthtext.h"
#include "monitorclient.h"
#include "output.h"

#include <drivewords.h>
#include <translation.h>

namespace {

// A read may wait for polkit (a person answering a password prompt) and for smartctl's own limit.
constexpr int refreshTimeoutMs = 5 * 60 * 1000;
// Far below the refresh limit: callHealth() makes this request without leave to ask for a
// password, so there is no person to wait for.
constexpr int acknowledgeTimeoutMs = 30 * 1000;

// Picks the text by the same flag that steers callHealth(). The exit statuses listed here describe
// that function's returns, so a change to one needs a change to the other; 2 is not returned there
// directly but can come through from commandDrive().
QString helpText(bool acknowledge)
{
    return (acknowledge ? Translation::message("@info:usage",
                                               "Usage: diskhealth acknowledge DRIVE\n"
                                               "\n"
                                               "Asks the running disk-health monitor to accept the drive's\n"
                                               "warning counters as they are today: it warns again only when\n"
                                               "one of them rises. DRIVE is a device file, a UDI or an object\n"
                                               "name.\n"
                                               "\n"
                                               "Options:\n"
                                               "  -h, --help  show this help\n"
                                               "\n"
                                               "Exit status:\n"
                                               "  0  the monitor accepted and kept the counters, or\n"
                                               "     none has risen: there is nothing to accept\n"
                                               "  1  the monitor cannot be reached or refused,\n"
                                               "     or DRIVE names no published drive or more than one\n"
                                               "  2  usage error\n")
                        : Translation::message("@info:usage",
                                               "Usage: diskhealth refresh DRIVE\n"
                                               "\n"
                                               "Asks the running disk-health monitor to read the drive's\n"
                                               "SMART report again now, waits until it is published and\n"
                                               "prints the drive's state as list does.\n"
                                               "You may be asked for an administrator password.\n"
                                               "DRIVE is a device file, a UDI or an object name.\n"
                                               "\n"
                                               "Options:\n"
                                               "  -h, --help  show this help\n"
                                               "\n"
                                               "Exit status:\n"
                                               "  0  the new report is published\n"
                                               "  1  the monitor cannot be reached or the read failed (the\n"
                                               "     last report stays), or DRIVE names no published drive\n"
                                               "     or more than one\n"
                                               "  2  usage error\n"))
        .toString();
}

// Whether Acknowledge would change anything: an urgent early warning above its accepted value
// (or with none accepted). Unknown without a health record, which an older monitor lacks.
bool hasSomethingToAccept(const QVariantMap &health)
{
    // True sends the request on, so the monitor itself decides. False would make callHealth()
    // report that nothing has risen for a drive whose counters are not known here.
    if (health.isEmpty()) {
        return true;
    }
    for (const QVariant &entry : health.value(QStringLiteral("warnings")).toList()) {
        const QVariantMap warning = entry.toMap();
        // Both conditions must hold for the same entry: a risen warning that is not urgent does
        // not count, nor does an urgent one that has not risen. The first entry that meets both
        // settles the answer.
        if (warning.value(QStringLiteral("urgent")).toBool() && DriveWords::hasRisen(warning)) {
            return true;
        }
    }
    // Also reached when the health map has content but no warnings: the drive is known and has
    // nothing to accept.
    return false;
}

// Shared body of both commands, returning the exit status. It resolves DRIVE, makes one call on
// the drive's health object and reports the outcome. Acknowledge may finish before that call when
// there is nothing to accept; Refresh goes on after it to fetch the drives a second time, because
// the copy resolved at the start predates the read.
int callHealth(const QStringList &args, bool acknowledge)
{
    const QString command = acknowledge ? QStringLiteral("acknowledge") : QStringLiteral("refresh");
    const auto named = MonitorClient::commandDrive(command, helpText(acknowledge), args);
    // An int means that no drive came out of the arguments and the command is already over; its
    // value is passed on unchanged as the exit status.
    if (const int *status = std::get_if<int>(&named)) {
        return *status;
    }
    // The int was ruled out above, so the pointer is used without a null check; a further
    // alternative in the result would need its own branch first. It points into named, which
    // therefore has to live as long as drive is used.
    const PublishedDrive *const drive = std::get_if<PublishedDrive>(&named);
    const QString path = drive->properties.value(QStringLiteral("path")).toString();
    // Tested before the call, so the monitor is not asked to accept what it already holds. For a
    // refresh the first operand is false and the warnings are not looked at.
    if (acknowledge && !hasSomethingToAccept(drive->health)) {
        Output::printWrapped(stdout, Translation::message("@info:shell",
                                                          "%1: no counter has risen since it was accepted: "
                                                          "nothing to accept.")
                                         .arg(Output::escaped(path))
                                         .toString()
                                 + QLatin1Char('\n'));
        // Success, not failure: the state the user asked for already holds, so a script may repeat
        // the command.
        return 0;
    }
    // Reading again is the user's own request: polkit may ask them.
    const std::optional<QString> error = acknowledge
        ? MonitorClient::callHealth(*drive, QStringLiteral("Acknowledge"), acknowledgeTimeoutMs, false)
        : MonitorClient::callHealth(*drive, QStringLiteral("Refresh"), refreshTimeoutMs, true);
    // A value here is the failure's text and nullopt means the call succeeded, so the test reads
    // the other way round from the one on a fetched result below.
    if (error) {
        Output::printError((acknowledge ? Translation::message("@info:shell", "cannot accept the counters of %1: %2")
                                        : Translation::message("@info:shell", "cannot read %1 again: %2"))
                               .arg(Output::escaped(path))
                               .arg(Output::escaped(*error))
                               .toString());
        return 1;
    }
    // Acknowledge ends here with a sentence of its own; what follows, the second fetch and the
    // printed state, belongs to Refresh.
    if (acknowledge) {
        Output::printWrapped(stdout, Translation::message("@info:shell",
                                                          "%1: today's counters are accepted; the monitor warns again "
                                                          "only when one rises.")
                                         .arg(Output::escaped(path))
                                         .toString()
                                 + QLatin1Char('\n'));
        return 0;
    }
    // The new state as list gives it: the read is what the user asked for, its result the answer.
    const QString udi = drive->properties.value(QStringLiteral("udi")).toString();
    // drive still holds the properties from before the read, so printing it would show the old
    // state. The whole list is fetched anew and the drive found in it by its udi, whatever form of
    // name the user typed.
    const auto drives = MonitorClient::fetchDrives();
    const auto again = drives ? MonitorClient::findDrive(*drives, udi) : std::nullopt;
    // Covers two cases: the list could not be fetched, or the udi is no longer in it. The refresh
    // call has succeeded by now, but there is no new state to show.
    if (!again) {
        return 1;
    }
    // The order matters: when there are early warnings, the first part ends inside "What is wrong"
    // and the second continues with their items. Swapped, the items would stand above their title.
    // lines() is used rather than withTrends(), so no history has to be fetched.
    Output::printWrapped(stdout, DriveText::lines(again->properties, again->health) + HealthText::lines(again->health));
    return 0;
}

} // namespace

int runAcknowledge(const QStringList &args)
{
    return callHealth(args, true);
}

int runRefresh(const QStringList &args)
{
    // false selects the refresh side of each choice in callHealth(): the help, the long time
    // limit, the leave to ask for a password and the state printed at the end.
    return callHealth(args, false);
}
