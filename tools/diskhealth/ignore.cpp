// diskhealth ignore / unignore: set a published drive's ignore flag through the monitor.
#include "commands.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>


namespace {

int setIgnore(const QStringList &args, bool ignore)
{
    Output::setCommand(ignore ? QStringLiteral("ignore") : QStringLiteral("unignore"));
    if (args == QStringList{QStringLiteral("--help")} || args == QStringList{QStringLiteral("-h")}) {
        Output::print(stdout, (ignore ? Translation::message("@info:usage",
                                              "Usage: diskhealth ignore DRIVE\n"
                                              "\n"
                                              "Asks the running disk-health monitor to raise no failure\n"
                                              "notification for the drive; the monitor keeps the choice.\n"
                                              "DRIVE is a device file, a UDI or an object name.\n")
                       : Translation::message("@info:usage",
                                              "Usage: diskhealth unignore DRIVE\n"
                                              "\n"
                                              "Asks the running disk-health monitor to raise failure\n"
                                              "notifications for the drive again; the monitor keeps the\n"
                                              "choice. DRIVE is a device file, a UDI or an object name.\n"))
                                  .toString());
        return 0;
    }
    int status = 0;
    const auto drive = MonitorClient::namedDrive(args, &status);
    if (!drive) {
        return status;
    }
    if (!MonitorClient::writeProperty(*drive, QStringLiteral("ignore"), ignore)) {
        return 1;
    }
    const QString path = drive->properties.value(QStringLiteral("path")).toString();
    Output::print(stdout, (ignore ? Translation::message("@info:shell", "%1 is now ignored.")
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
