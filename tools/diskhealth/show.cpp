// diskhealth show: one published drive's full text report.
#include "commands.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>


int runShow(const QStringList &args)
{
    Output::setCommand(QStringLiteral("show"));
    if (args == QStringList{QStringLiteral("--help")} || args == QStringList{QStringLiteral("-h")}) {
        Output::print(stdout, Translation::message("@info:usage",
                                                    "Usage: diskhealth show DRIVE\n"
                                                    "\n"
                                                    "Prints the last SMART report of a drive that the running\n"
                                                    "disk-health monitor watches. DRIVE is a device file, a UDI\n"
                                                    "or an object name, as 'diskhealth list --json' shows them.\n")
                                   .toString());
        return 0;
    }
    int status = 0;
    const auto drive = MonitorClient::namedDrive(args, &status);
    if (!drive) {
        return status;
    }
    const QString report = drive->properties.value(QStringLiteral("advancedReport")).toString();
    if (report.isEmpty()) {
        Output::print(stdout, Translation::message("@info:shell", "No report has been read for %1 yet.")
                                      .arg(drive->properties.value(QStringLiteral("path")).toString())
                                      .toString()
                                  + QLatin1Char('\n'));
    } else {
        Output::print(stdout, report + QLatin1Char('\n'));
    }
    return 0;
}
