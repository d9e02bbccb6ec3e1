// SPDX-License-Identifier: GPL-2.0-or-later
// Reads smartctl's messages, device protocol and exit status out of its JSON report.
#include "runverdict.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// smartctl's exit status bits (smartctl(8), EXIT STATUS).
constexpr int commandLineFailed = 0x1;
constexpr int deviceOpenFailed = 0x2;

QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QStringList messagesOf(const QJsonObject &report)
{
    QStringList messages;
    const QJsonArray list = report.value(QLatin1String("smartctl")).toObject().value(QLatin1String("messages")).toArray();
    for (const QJsonValue &message : list) {
        messages << message.toObject().value(QLatin1String("string")).toString();
    }
    return messages;
}

} // namespace

const QStringList &usbDeviceTypes()
{
    // The bridges most enclosures use first (SAT, with 16- then 12-byte commands), then the
    // vendor-specific ones smartctl knows.
    static const QStringList types{QStringLiteral("sat"),         QStringLiteral("sat,12"),
                                   QStringLiteral("usbjmicron"),  QStringLiteral("usbprolific"),
                                   QStringLiteral("usbsunplus"),  QStringLiteral("usbcypress")};
    return types;
}

bool foundAsleep(const QByteArray &json)
{
    // "Device is in STANDBY mode, exit(2)", also "SLEEP" and "STANDBY (OS)".
    static const QRegularExpression asleep(QStringLiteral("^Device is in [A-Z_ ()]+ mode, exit\\(\\d+\\)$"));
    const QStringList messages = messagesOf(objectOf(json));
    return std::any_of(messages.begin(), messages.end(),
                       [](const QString &message) { return asleep.match(message).hasMatch(); });
}

bool needsDeviceType(const QByteArray &json, int exitCode)
{
    const QJsonObject report = objectOf(json);
    if (report.isEmpty()) {
        return false;
    }
    static const QRegularExpression bridge(
        QStringLiteral("(Unknown|Unsupported) USB bridge |USB bridge .* type is ambiguous"));
    const QStringList messages = messagesOf(report);
    if (std::any_of(messages.begin(), messages.end(),
                    [](const QString &message) { return bridge.match(message).hasMatch(); })) {
        return true;
    }
    const QString protocol = report.value(QLatin1String("device")).toObject().value(QLatin1String("protocol")).toString();
    return (exitCode & (commandLineFailed | deviceOpenFailed)) == 0 && protocol == QLatin1String("SCSI")
        && !report.contains(QLatin1String("smart_status"));
}

bool hasReport(const QByteArray &json, int exitCode)
{
    return (exitCode & (commandLineFailed | deviceOpenFailed)) == 0 && objectOf(json).contains(QLatin1String("smart_status"));
}
