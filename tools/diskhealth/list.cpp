// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth list: the drives the running monitor publishes, with their verdicts.
#include "commandline.h"
#include "commands.h"
#include "healthtext.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QString helpText()
{
    return Translation::message("@info:usage",
                                "Usage: diskhealth list [--json]\n"
                                "\n"
                                "Lists the drives that the running disk-health monitor watches: product, device\n"
                                "file, verdict, whether the drive is ignored, its instabilities and early warnings,\n"
                                "its temperature and its power-on time.\n"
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

QString asText(const PublishedDrive &drive)
{
    QString out;
    const QVariantMap &p = drive.properties;
    const QString product = Output::escaped(p.value(QStringLiteral("product")).toString());
    const QString path = Output::escaped(p.value(QStringLiteral("path")).toString());
    const bool failed = p.value(QStringLiteral("failed")).toBool();
    const bool ignored = p.value(QStringLiteral("ignore")).toBool();
    if (failed && ignored) {
        out += Translation::message("@info:shell", "%1 (%2): SMART self-assessment FAILED, ignored")
                   .arg(product).arg(path).toString();
    } else if (failed) {
        out += Translation::message("@info:shell", "%1 (%2): SMART self-assessment FAILED")
                   .arg(product).arg(path).toString();
    } else if (ignored) {
        out += Translation::message("@info:shell", "%1 (%2): SMART self-assessment passed, ignored")
                   .arg(product).arg(path).toString();
    } else {
        out += Translation::message("@info:shell", "%1 (%2): SMART self-assessment passed")
                   .arg(product).arg(path).toString();
    }
    out += QLatin1Char('\n');
    for (const QString &instability : p.value(QStringLiteral("instabilities")).toStringList()) {
        out += Translation::message("@info:shell", "  instability: %1").arg(Output::escaped(instability)).toString() + QLatin1Char('\n');
    }
    return out + HealthText::lines(drive.health);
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
    const auto drives = MonitorClient::fetchDrives();
    if (!drives) {
        return 1;
    }
    if (drives->isEmpty() && !json) {
        Output::printWrapped(stdout, Translation::message("@info:shell", "The monitor watches no drives.").toString() + QLatin1Char('\n'));
    }
    for (const PublishedDrive &drive : *drives) {
        if (json) {
            QJsonObject object = QJsonObject::fromVariantMap(drive.properties);
            object.insert(QStringLiteral("objectPath"), drive.objectPath);
            Output::printJson(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        } else {
            Output::printWrapped(stdout, asText(drive));
        }
    }
    return 0;
}
