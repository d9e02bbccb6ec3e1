// SPDX-License-Identifier: GPL-2.0-or-later
// The health lines of a drive, from the properties of its health object.
#include "healthtext.h"

#include "output.h"

#include <counters.h>
#include <translation.h>
#include <warningtexts.h>

#include <QDateTime>
#include <QLocale>
#include <QVariantList>

#include <algorithm>
#include <optional>

namespace {

// The health interface's markers of an unknown value.
constexpr int unknownTemperature = -1000;
constexpr qint64 unknownCount = -1;

// A warning record as the judging code knows it. A reserve running out is the one warning that
// holds below its threshold.
EarlyWarnings::Warning warningOf(const QVariantMap &record)
{
    EarlyWarnings::Warning warning;
    warning.id = record.value(QStringLiteral("id")).toString();
    warning.value = record.value(QStringLiteral("value")).toLongLong();
    warning.threshold = record.value(QStringLiteral("threshold")).toLongLong();
    warning.whileBelow = warning.value < warning.threshold;
    return warning;
}

bool isAccepted(const EarlyWarnings::Warning &warning, const QVariantMap &record)
{
    const qint64 accepted = record.value(QStringLiteral("accepted"), unknownCount).toLongLong();
    return accepted != unknownCount && (warning.whileBelow ? warning.value >= accepted : warning.value <= accepted);
}

std::optional<Trends::Kind> trendOf(const QVariantMap &record)
{
    const QString name = record.value(QStringLiteral("trend")).toString();
    for (const Trends::Kind kind : {Trends::Kind::New, Trends::Kind::Rising, Trends::Kind::Stable, Trends::Kind::Returned}) {
        if (name == Trends::kindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// Where the monitor's sentence says the trend already: how a rising warning rose, since when an
// accepted one has not moved.
bool sentenceSaysTrend(Trends::Kind kind, const EarlyWarnings::Warning &warning, const QVariantMap &record)
{
    return kind == Trends::Kind::Rising || (kind == Trends::Kind::Stable && isAccepted(warning, record));
}

// The trend of one warning in words, or an empty text where there is nothing to add.
QString trendLine(const QVariantMap &record, const QVariantMap &health, const HistoryText::Counters *history,
                  const QDate &today)
{
    const std::optional<Trends::Kind> kind = trendOf(record);
    const EarlyWarnings::Warning warning = warningOf(record);
    if (!kind || !history || sentenceSaysTrend(*kind, warning, record)) {
        return QString();
    }
    qint64 time = record.value(QStringLiteral("since"), unknownCount).toLongLong();
    if (*kind == Trends::Kind::Stable) {
        // Not on the record: when the counter took its value, graded as the monitor graded it.
        const qint64 lastRead = health.value(QStringLiteral("lastRead"), unknownCount).toLongLong();
        const Trends::Points points = history->value(Counters::ofWarning(warning.id));
        time = points.isEmpty() || lastRead < 0 ? unknownCount : Trends::grade(points, warning, lastRead).stableSince;
    }
    if (time < 0) {
        return QString();
    }
    return WarningTexts::trendWords(*kind, QDateTime::fromSecsSinceEpoch(time).date(), today);
}

QString healthLines(const QVariantMap &health, const HistoryText::Counters *history, const QDate &today)
{
    QString out;
    const QVariantList warnings = health.value(QStringLiteral("warnings")).toList();
    for (const QVariant &entry : warnings) {
        const QVariantMap warning = entry.toMap();
        const QString text = Output::escaped(warning.value(QStringLiteral("text")).toString());
        const qint64 value = warning.value(QStringLiteral("value")).toLongLong();
        const qint64 accepted = warning.value(QStringLiteral("accepted"), unknownCount).toLongLong();
        // Items of the drive's "What is wrong", as the window lists them.
        out += (accepted != unknownCount && value <= accepted
                    ? Translation::message("@info:shell %1 an early warning's sentence", "  - %1 (accepted)").arg(text).toString()
                    : QStringLiteral("  - ") + text)
            + QLatin1Char('\n');
        const QString trend = trendLine(warning, health, history, today);
        if (!trend.isEmpty()) {
            out += QStringLiteral("    ") + trend + QLatin1Char('\n');
        }
    }
    const int temperature = health.value(QStringLiteral("temperature"), unknownTemperature).toInt();
    if (temperature != unknownTemperature) {
        out += Translation::message("@info:shell", "  temperature: %1 °C").arg(QString::number(temperature)).toString()
            + QLatin1Char('\n');
    }
    const qint64 hours = health.value(QStringLiteral("powerOnHours"), unknownCount).toLongLong();
    if (hours >= 0) {
        out += Translation::pluralMessage("@info:shell", "  powered on: %1 hour", "  powered on: %1 hours",
                                          quint64(hours))
                   .arg(QLocale().toString(hours))
                   .toString()
            + QLatin1Char('\n');
    }
    return out;
}

} // namespace

namespace HealthText {

QString lines(const QVariantMap &health)
{
    return healthLines(health, nullptr, QDate());
}

bool needsHistory(const QVariantMap &health)
{
    const QVariantList warnings = health.value(QStringLiteral("warnings")).toList();
    return std::any_of(warnings.cbegin(), warnings.cend(), [](const QVariant &entry) {
        const QVariantMap record = entry.toMap();
        return trendOf(record) == Trends::Kind::Stable && !isAccepted(warningOf(record), record);
    });
}

QString withTrends(const QVariantMap &health, const HistoryText::Counters &history)
{
    const qint64 lastRead = health.value(QStringLiteral("lastRead"), unknownCount).toLongLong();
    return healthLines(health, &history,
                       lastRead >= 0 ? QDateTime::fromSecsSinceEpoch(lastRead).date() : QDate::currentDate());
}

} // namespace HealthText
