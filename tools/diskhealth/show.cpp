// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth show: one published drive's full text report.
#include "commands.h"
#include "drivetext.h"
#include "healthtext.h"
#include "selftesttext.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>

namespace {

QString helpText()
{
    return Translation::message("@info:usage",
                                "Usage: diskhealth show DRIVE\n"
                                "\n"
                                "Prints what the running disk-health monitor makes of a drive:\n"
                                "its state, what it means and what to do, what is wrong, its\n"
                                "early warnings with their trends, its temperature, its\n"
                                "power-on time and a self-test that is running; then its last\n"
                                "SMART report as smartctl wrote it. DRIVE is\n"
                                "a device file, a UDI or an object name, as\n"
                                "'diskhealth list --json' shows them.\n"
                                "\n"
                                "Options:\n"
                                "  -h, --help  show this help\n"
                                "\n"
                                "Exit status:\n"
                                "  0  the report was printed, or there is none yet\n"
                                "  1  the monitor cannot be reached, or DRIVE names no\n"
                                "     published drive or more than one\n"
                                "  2  usage error\n")
        .toString();
}

} // namespace

int runShow(const QStringList &args)
{
    const auto named = MonitorClient::commandDrive(QStringLiteral("show"), helpText(), args);
    if (const int *status = std::get_if<int>(&named)) {
        return *status;
    }
    const PublishedDrive *const drive = std::get_if<PublishedDrive>(&named);
    // What the monitor makes of the report first, then the report itself. A history that cannot
    // be had costs the dates of the stable warnings only.
    HistoryText::Counters history;
    if (HealthText::needsHistory(drive->health)) {
        const auto fetched = MonitorClient::history(*drive);
        if (const auto *counters = std::get_if<HistoryText::Counters>(&fetched)) {
            history = *counters;
        }
    }
    // The verdict and what to do first, as the window's page begins; then the findings, a
    // running self-test, and the report itself.
    QString head = DriveText::lines(drive->properties, drive->health, true)
        + HealthText::withTrends(drive->health, history);
    const QVariantMap selfTest = drive->health.value(QStringLiteral("selfTest")).toMap();
    if (SelfTestText::isRunning(selfTest)) {
        head += QStringLiteral("  ")
            + SelfTestText::progressLine(drive->properties.value(QStringLiteral("path")).toString(), selfTest)
            + QLatin1Char('\n');
    }
    Output::printWrapped(stdout, head + QLatin1Char('\n'));
    // The report keeps its line breaks and tabs; print() escapes every other control character.
    const QString report = drive->properties.value(QStringLiteral("advancedReport")).toString();
    if (report.isEmpty()) {
        Output::printWrapped(stdout, Translation::message("@info:shell", "No report has been read for %1 yet.")
                                      .arg(Output::escaped(drive->properties.value(QStringLiteral("path")).toString()))
                                      .toString()
                                  + QLatin1Char('\n'));
    } else {
        Output::print(stdout, report + QLatin1Char('\n'));
    }
    return 0;
}
