// SPDX-License-Identifier: GPL-2.0-or-later
// The window's words for numbers, sizes, durations and times.
#include "formats.h"

#include <drivewords.h>
#include <translation.h>
#include <warningtexts.h>

#include <QLocale>

// Turns raw figures, moments and drive states into display text. Negative figures and invalid
// times are caught ahead of any formatting and come back as an empty string. The clock-based
// methods read the current time and pass it to a static twin, so the arithmetic itself depends
// only on its arguments. States travel as short names: stateKind() makes the name from a drive's
// facts, and the other state methods turn such a name back into a DriveWords state to fetch its
// wording.
QString Formats::number(qint64 value) const
{
    return value < 0 ? QString() : QLocale().toString(value);
}

QString Formats::formatDataSize(qint64 bytes)
{
    if (bytes < 0) {
        return {};
    }
    // Two decimals only where they tell drives apart (1.02 TB); none below 10 units.
    return QLocale().formattedDataSize(bytes, bytes >= 1000 * 1000 * 1000 ? 2 : 0, QLocale::DataSizeSIFormat);
}

QString Formats::percent(qint64 value) const
{
    return value < 0 ? QString() : WarningTexts::percent(value);
}

// Whole units only, with what is left over dropped: 47 hours give "1 day". A year counts as 365
// days, so 26,400 hours are 1,100 days and become "3 years, 5 days".
QString Formats::formatPowerOnTime(qint64 hours)
{
    using Translation::pluralMessage;
    if (hours < 0) {
        return {};
    }
    const qint64 days = hours / 24;
    if (days == 0) {
        // The bare count selects the plural form, while the text put in place of %1 is already
        // grouped by the locale. Zero hours also end up here.
        return pluralMessage("@info power-on time", "%1 hour", "%1 hours", quint64(hours)).arg(QLocale().toString(hours)).toString();
    }
    const qint64 years = days / 365;
    const qint64 restDays = days % 365;
    const QString daysText = pluralMessage("@info power-on time", "%1 day", "%1 days", quint64(restDays))
                                 .arg(QLocale().toString(restDays))
                                 .toString();
    if (years == 0) {
        return daysText;
    }
    const QString yearsText = pluralMessage("@info power-on time", "%1 year", "%1 years", quint64(years))
                                  .arg(QLocale().toString(years))
                                  .toString();
    // Exact years drop the day part: 8,760 hours are 365 days, so the result is "1 year" and not
    // "1 year, 0 days".
    if (restDays == 0) {
        return yearsText;
    }
    // Translators: a power-on time of whole years and days, such as "3 years, 45 days".
    return Translation::message("@info power-on time", "%1, %2").arg(yearsText).arg(daysText).toString();
}

QString Formats::ago(const QDateTime &moment) const
{
    return agoFrom(moment, QDateTime::currentDateTimeUtc());
}

// Each unit is cut down, not rounded: 7,199 seconds are 119 minutes and so "1 hour ago". Days are
// the largest unit, however old the moment is.
QString Formats::agoFrom(const QDateTime &moment, const QDateTime &now)
{
    using Translation::pluralMessage;
    if (!moment.isValid()) {
        return {};
    }
    // A clock set back makes a moment look ahead: it was still just now.
    const qint64 seconds = std::max<qint64>(0, moment.secsTo(now));
    if (seconds < 60) {
        return Translation::message("@info time ago", "just now").toString();
    }
    const qint64 minutes = seconds / 60;
    if (minutes < 60) {
        return pluralMessage("@info time ago", "%1 minute ago", "%1 minutes ago", quint64(minutes))
            .arg(QLocale().toString(minutes))
            .toString();
    }
    const qint64 hours = minutes / 60;
    if (hours < 24) {
        return pluralMessage("@info time ago", "%1 hour ago", "%1 hours ago", quint64(hours)).arg(QLocale().toString(hours)).toString();
    }
    const qint64 days = hours / 24;
    return pluralMessage("@info time ago", "%1 day ago", "%1 days ago", quint64(days)).arg(QLocale().toString(days)).toString();
}

QString Formats::date(const QDateTime &moment) const
{
    return dateFrom(moment, QDateTime::currentDateTime());
}

QString Formats::dateFrom(const QDateTime &moment, const QDateTime &now)
{
    if (!moment.isValid()) {
        return {};
    }
    // Both moments are brought to local time before their dates are taken, since the same instant
    // can fall on different days, or in different years, in two time zones.
    return WarningTexts::dayAndMonth(moment.toLocalTime().date(), now.toLocalTime().date());
}

namespace {

// A name outside the three known ones, the empty one included, maps to Unknown, so a page may ask
// before it has a state.
DriveWords::State stateOfKind(const QString &kind)
{
    if (kind == QLatin1String("failing")) {
        return DriveWords::State::Failing;
    }
    if (kind == QLatin1String("trouble")) {
        return DriveWords::State::Trouble;
    }
    return kind == QLatin1String("healthy") ? DriveWords::State::Healthy : DriveWords::State::Unknown;
}

} // namespace

QString Formats::stateKind(bool failed, const QStringList &instabilities, int urgentWarnings) const
{
    switch (DriveWords::state(failed, instabilities, urgentWarnings)) {
    case DriveWords::State::Failing:
        return QStringLiteral("failing");
    case DriveWords::State::Trouble:
        return QStringLiteral("trouble");
    // Unknown shares the name "healthy", so callers deal with three names only; turning that name
    // back gives Healthy, not Unknown.
    case DriveWords::State::Unknown:
    case DriveWords::State::Healthy:
        break;
    }
    return QStringLiteral("healthy");
}

QString Formats::stateWord(const QString &kind) const
{
    return DriveWords::word(stateOfKind(kind));
}

QString Formats::stateAdvice(const QString &kind) const
{
    return DriveWords::advice(stateOfKind(kind));
}

QString Formats::stateExplanation(const QString &kind) const
{
    return DriveWords::explanation(stateOfKind(kind));
}
