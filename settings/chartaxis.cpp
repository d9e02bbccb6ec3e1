// SPDX-License-Identifier: GPL-2.0-or-later
// The marks of the charts' axes: the finest step of a fixed ladder whose marks fit.
#include "chartaxis.h"

#include <translation.h>

#include <QLocale>
#include <QRegularExpression>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

enum class Unit { Minute, Hour, Day, Week, Month, Year };

struct Step {
    Unit unit;
    int count;
};

// Finest first. Years go on by doubling and fives beyond these (see timeTicks).
constexpr Step ladder[] = {
    {Unit::Minute, 1}, {Unit::Minute, 5}, {Unit::Minute, 15}, {Unit::Minute, 30},
    {Unit::Hour, 1},   {Unit::Hour, 3},   {Unit::Hour, 6},    {Unit::Hour, 12},
    {Unit::Day, 1},    {Unit::Day, 2},    {Unit::Week, 1},    {Unit::Week, 2},
    {Unit::Month, 1},  {Unit::Month, 2},  {Unit::Month, 3},   {Unit::Month, 6},
    {Unit::Year, 1},   {Unit::Year, 2},   {Unit::Year, 5},    {Unit::Year, 10},
};

QString dayText(const QDate &date)
{
    // Translators: the date under a mark of a chart's time axis, a day and its month in short
    // ("3 Mar"), in the codes of QLocale::toString (d: day, MMM: the month's short name).
    return QLocale().toString(date, Translation::message("@info:chart date format", "d MMM").toString());
}

QString timeText(const QTime &time)
{
    // The locale's own short form, without seconds where it has them (the C locale does).
    static const QRegularExpression seconds(QStringLiteral("[.:]ss"));
    return QLocale().toString(time, QLocale().timeFormat(QLocale::ShortFormat).remove(seconds));
}

// The first mark of the step at or after `from`.
QDateTime firstMark(const QDateTime &from, const Step &step)
{
    const QDate day = from.date();
    QDateTime mark;
    switch (step.unit) {
    case Unit::Minute:
    case Unit::Hour: {
        const int minutes = step.unit == Unit::Minute ? step.count : step.count * 60;
        const QTime time = from.time();
        const int sinceMidnight = time.hour() * 60 + time.minute();
        mark = QDateTime(day, QTime(0, 0)).addSecs(qint64(sinceMidnight / minutes * minutes) * 60);
        break;
    }
    case Unit::Day:
        mark = QDateTime(QDate::fromJulianDay(day.toJulianDay() / step.count * step.count), QTime(0, 0));
        break;
    case Unit::Week: {
        // Mondays; every other one counted from a Monday of the Julian calendar (day 0 is one).
        const qint64 monday = day.toJulianDay() - (day.dayOfWeek() - 1);
        mark = QDateTime(QDate::fromJulianDay(monday / (7 * step.count) * (7 * step.count)), QTime(0, 0));
        break;
    }
    case Unit::Month:
        mark = QDateTime(QDate(day.year(), (day.month() - 1) / step.count * step.count + 1, 1), QTime(0, 0));
        break;
    case Unit::Year:
        mark = QDateTime(QDate(day.year() / step.count * step.count, 1, 1), QTime(0, 0));
        break;
    }
    return mark;
}

QDateTime nextMark(const QDateTime &mark, const Step &step)
{
    switch (step.unit) {
    case Unit::Minute:
        return mark.addSecs(60LL * step.count);
    case Unit::Hour:
        // Whole hours of the clock on the wall, across a change of daylight saving time too.
        return QDateTime(mark.date(), QTime(mark.time().hour(), 0)).addSecs(3600LL * step.count);
    case Unit::Day:
        return QDateTime(mark.date().addDays(step.count), QTime(0, 0));
    case Unit::Week:
        return QDateTime(mark.date().addDays(7LL * step.count), QTime(0, 0));
    case Unit::Month:
        return QDateTime(mark.date().addMonths(step.count), QTime(0, 0));
    case Unit::Year:
        return QDateTime(mark.date().addYears(step.count), QTime(0, 0));
    }
    return {};
}

// The marks of one step inside [from, to], or none when more than `most` would be needed.
QList<QDateTime> marks(const QDateTime &from, const QDateTime &to, const Step &step, int most)
{
    QList<QDateTime> found;
    for (QDateTime mark = firstMark(from, step); mark.isValid() && mark <= to; mark = nextMark(mark, step)) {
        if (mark < from) {
            continue;
        }
        if (found.size() == most) {
            return {};
        }
        found.append(mark);
    }
    return found;
}

QVariantMap tick(const QDateTime &mark, const QString &text, const QString &context)
{
    return {{QStringLiteral("time"), double(mark.toMSecsSinceEpoch())},
            {QStringLiteral("text"), text},
            {QStringLiteral("context"), context}};
}

} // namespace

QVariantList ChartAxis::timeTicks(double from, double to, int most) const
{
    if (!(to > from) || most < 1 || !std::isfinite(from) || !std::isfinite(to)) {
        return {};
    }
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(qint64(std::ceil(from)));
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(to)));
    QList<QDateTime> found;
    Step chosen = ladder[0];
    for (const Step &step : ladder) {
        found = marks(start, end, step, most);
        chosen = step;
        if (!found.isEmpty()) {
            break;
        }
    }
    // Beyond the ladder: decades and more, for a span no drive lives through, but never none.
    for (const int years : {20, 50, 100, 200, 500, 1000, 10000}) {
        if (!found.isEmpty()) {
            break;
        }
        chosen = {Unit::Year, years};
        found = marks(start, end, chosen, most);
    }
    if (found.isEmpty()) {
        // Not even one whole minute inside: the start itself.
        found.append(start);
        chosen = {Unit::Minute, 1};
    }

    QVariantList ticks;
    QString lastContext;
    for (const QDateTime &mark : found) {
        QString text;
        QString context;
        switch (chosen.unit) {
        case Unit::Minute:
        case Unit::Hour:
            text = timeText(mark.time());
            context = dayText(mark.date());
            break;
        case Unit::Day:
        case Unit::Week:
            text = dayText(mark.date());
            context = QString::number(mark.date().year());
            break;
        case Unit::Month:
            text = QLocale().standaloneMonthName(mark.date().month(), QLocale::ShortFormat);
            context = QString::number(mark.date().year());
            break;
        case Unit::Year:
            text = QString::number(mark.date().year());
            break;
        }
        const QString shown = context == lastContext ? QString() : context;
        lastContext = context;
        ticks.append(tick(mark, text, shown));
    }
    return ticks;
}

QVariantList ChartAxis::valueTicks(double low, double high, int most) const
{
    if (!std::isfinite(low) || !std::isfinite(high)) {
        return {};
    }
    if (high < low) {
        std::swap(low, high);
    }
    low = std::floor(low);
    high = std::ceil(high);
    if (high == low) {
        high = low + 1;
    }
    most = std::max(most, 2);
    for (double magnitude = 1; magnitude < std::numeric_limits<double>::max() / 10; magnitude *= 10) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            const double step = magnitude * factor;
            const double first = std::floor(low / step) * step;
            const double last = std::ceil(high / step) * step;
            if ((last - first) / step + 1 > most) {
                continue;
            }
            QVariantList ticks;
            for (double value = first; value <= last; value += step) {
                ticks.append(QVariantMap{{QStringLiteral("value"), value},
                                         {QStringLiteral("text"), QLocale().toString(qint64(value))}});
            }
            return ticks;
        }
    }
    return {};
}
