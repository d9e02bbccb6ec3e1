// diskhealth show: one published drive's full text report.
#include "commands.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>

#include <QTextStream>

int runShow(const QStringList &args)
{
    Output::setCommand(QStringLiteral("show"));
    if (args == QStringList{QStringLiteral("--help")} || args == QStringList{QStringLiteral("-h")}) {
        QTextStream(stdout) << Translation::message("@info:usage",
                                                    "Usage: diskhealth show DRIVE\n"
                                                    "\n"
                                                    "Prints the last SMART report of a drive that the running\n"
                                                    "disk-health monitor watches. DRIVE is a device file, a UDI\n"
                                                    "or an object name, as 'diskhealth list --json' shows them.\n")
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
    if (!drive) {
        return 1;
    }
    const QString report = drive->properties.value(QStringLiteral("advancedReport")).toString();
    QTextStream out(stdout);
    if (report.isEmpty()) {
        out << Translation::message("@info:shell", "No report has been read for %1 yet.")
                   .arg(drive->properties.value(QStringLiteral("path")).toString())
                   .toString();
    } else {
        out << report;
    }
    out << '\n';
    return 0;
}
