// diskhealth ignore / unignore: set a published drive's ignore flag through the monitor.
#include "commands.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>

#include <QTextStream>

namespace {

int setIgnore(const QStringList &args, bool ignore)
{
    Output::setCommand(ignore ? QStringLiteral("ignore") : QStringLiteral("unignore"));
    if (args == QStringList{QStringLiteral("--help")} || args == QStringList{QStringLiteral("-h")}) {
        QTextStream(stdout)
            << (ignore ? Translation::message("@info:usage",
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
                   .toString();
        return 0;
    }
    const QString name = MonitorClient::driveArgument(args);
    if (name.isEmpty()) {
        return 2;
    }
    const auto drives = MonitorClient::fetchDrives();
    if (!drives) {
        return 1;
    }
    const auto drive = MonitorClient::findDrive(*drives, name);
    if (!drive || !MonitorClient::writeProperty(*drive, QStringLiteral("ignore"), ignore)) {
        return 1;
    }
    const QString path = drive->properties.value(QStringLiteral("path")).toString();
    QTextStream(stdout) << (ignore ? Translation::message("@info:shell", "%1 is now ignored.")
                                   : Translation::message("@info:shell", "%1 is watched again."))
                               .arg(path)
                               .toString()
                        << '\n';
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
