// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth ignore / unignore: set a published drive's ignore flag through the monitor.
#include "commands.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>

namespace {

// Sets or clears one drive's ignore property through the monitor client and confirms the result in
// the terminal. runIgnore and runUnignore differ in nothing but the boolean they hand to
// setIgnore, which resolves the arguments to a published drive, writes the property and then
// prints the new state. Each step that fails ends the command with an exit status, so the
// confirmation appears after a successful write and not otherwise.
QString helpText(bool ignore)
{
    return (ignore ? Translation::message("@info:usage",
                                          "Usage: diskhealth ignore DRIVE\n"
                                          "\n"
                                          "Asks the running disk-health monitor to raise no failure\n"
                                          "notification for the drive; the monitor keeps the choice.\n"
                                          "DRIVE is a device file, a UDI or an object name.\n"
                                          "\n"
                                          "Options:\n"
                                          "  -h, --help  show this help\n"
                                          "\n"
                                          "Exit status:\n"
                                          "  0  the monitor took the choice\n"
                                          "  1  the monitor cannot be reached or refused the change,\n"
                                          "     or DRIVE names no published drive or more than one\n"
                                          "  2  usage error\n")
                   : Translation::message("@info:usage",
                                          "Usage: diskhealth unignore DRIVE\n"
                                          "\n"
                                          "Asks the running disk-health monitor to raise failure\n"
                                          "notifications for the drive again; the monitor keeps the\n"
                                          "choice. DRIVE is a device file, a UDI or an object name.\n"
                                          "\n"
                                          "Options:\n"
                                          "  -h, --help  show this help\n"
                                          "\n"
                                          "Exit status:\n"
                                          "  0  the monitor took the choice\n"
                                          "  1  the monitor cannot be reached or refused the change,\n"
                                          "     or DRIVE names no published drive or more than one\n"
                                          "  2  usage error\n"))
        .toString();
}

int setIgnore(const QStringList &args, bool ignore)
{
    // The one flag picks the command name, the help, the value written and the closing sentence,
    // so the four cannot disagree.
    const QString command = ignore ? QStringLiteral("ignore") : QStringLiteral("unignore");
    const auto named = MonitorClient::commandDrive(command, helpText(ignore), args);
    // commandDrive gives either a drive or an int. An int means the command is already over, and
    // it is passed on unchanged as the exit status.
    if (const int *status = std::get_if<int>(&named)) {
        return *status;
    }
    // This points into named rather than to a copy, so it must not be used beyond named's
    // lifetime. The int case has returned above.
    const PublishedDrive *const drive = std::get_if<PublishedDrive>(&named);
    // Nothing is printed here on failure; returning now keeps the confirmation below from claiming
    // a change that was not made.
    if (!MonitorClient::writeProperty(*drive, QStringLiteral("ignore"), ignore)) {
        return 1;
    }
    // A drive without a path property gives an empty string here, not an error. The path is
    // escaped because it goes to the terminal.
    const QString path = Output::escaped(drive->properties.value(QStringLiteral("path")).toString());
    Output::printWrapped(stdout, (ignore ? Translation::message("@info:shell", "%1 is now ignored.")
                                  : Translation::message("@info:shell", "%1 is watched again."))
                                  .arg(path)
                                  .toString()
                              + QLatin1Char('\n'));
    return 0;
}

} // namespace

int runIgnore(const QStringList &args)
{
    return setIgnore(args, true);
}

int runUnignore(const QStringList &args)
{
    return setIgnore(args, false);
}
