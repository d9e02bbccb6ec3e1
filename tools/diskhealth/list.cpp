// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth list: the drives the running monitor publishes, with their verdicts.
#include "commandline.h"
#include "commands.h"
#include "drivetext.h"
#include "healthtext.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Fetches the drives the monitor publishes and prints them as text or as one JSON object per line.
// runList parses the options, gets the drives from MonitorClient, hands them to DriveText for
// ordering and then writes them one by one, so both forms share the same order. The text combines
// a drive's properties with its health, while the JSON is made from the properties and the object
// path alone.
QString helpText()
{
    return Translation::message("@info:usage",
                                "Usage: diskhealth list [--json]\n"
                                "\n"
                                "Lists the drives that the running disk-health monitor watches, the most urgent\n"
                                "first (failing, early signs of trouble, not read yet, healthy; then by device\n"
                                "file): each drive's state, product and device file, whether its warnings are\n"
                                "off, what to do, what is wrong, its early warnings, its temperature and its\n"
                                "power-on time.\n"
                                "\n"
                                "Options:\n"
                                "  --json      print one JSON object per drive and line: the drive's properties\n"
                                "              (advancedReport, failed, ignore, instabilities, path, product,\n"
                                "              udi) and its objectPath on the bus\n"
                                "  -h, --help  show this help\n"
                                "\n"
                                "Exit status:\n"
                                "  0  the drives were listed, also when there are none\n"
                                "  1  the monitor cannot be reached\n"
                                "  2  usage error\n")
        .toString();
}

// The lines made from the properties come first and the health details follow; DriveText also gets
// the health, for its own part.
QString asText(const PublishedDrive &drive)
{
    return DriveText::lines(drive.properties, drive.health) + HealthText::lines(drive.health);
}

} // namespace

int runList(const QStringList &args)
{
    Output::setCommand(QStringLiteral("list"));
    CommandLine commandLine(QStringLiteral("list"), helpText(), {QCommandLineOption(QStringLiteral("json"))}, 0);
    if (const auto status = commandLine.parse(args)) {
        return *status;
    }
    const bool json = commandLine.isSet(QStringLiteral("json"));
    auto drives = MonitorClient::fetchDrives();
    // No value means the fetch failed; an empty list is a valid answer and ends with status 0.
    if (!drives) {
        return 1;
    }
    // Most urgent first, as the window lists them.
    DriveText::ordered(*drives);
    // With --json nothing is printed for an empty list, so a reader that parses each line as an
    // object never meets a sentence.
    if (drives->isEmpty() && !json) {
        Output::printWrapped(stdout, Translation::message("@info:shell", "The monitor watches no drives.").toString() + QLatin1Char('\n'));
    }
    for (const PublishedDrive &drive : *drives) {
        if (json) {
            // QJsonObject keeps its keys sorted, so objectPath appears in alphabetical place
            // (between instabilities and path), not last. A property of that same name would be
            // replaced by the insert.
            QJsonObject object = QJsonObject::fromVariantMap(drive.properties);
            object.insert(QStringLiteral("objectPath"), drive.objectPath);
            Output::printJson(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        } else {
            Output::printWrapped(stdout, asText(drive));
        }
    }
    return 0;
}
