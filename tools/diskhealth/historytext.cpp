// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's history as diskhealth history prints it: a few lines per counter, or JSON.
#include "historytext.h"

#include "output.h"
#include "textlayout.h"

#include <translation.h>
#include <warningtexts.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace {

// The counters kept once a day rather than at each change, in the order they are shown after
// the others. "seen" marks the days the drive was read.
const QStringList dailyCounters = {QStringLiteral("power-on-hours"), QStringLiteral("temperature-min"),
                                   QStringLiteral("temperature-max"), QStringLiteral("seen")};

constexpr qint64 secondsPerDay = 24 * 60 * 60;

bool isDaily(const QString &id)
{
    return dailyCounters.contains(id);
}

// The ids in the order shown: those kept at each change by name with their numbers compared as
// numbers (ata-5 before ata-10), then the daily ones.
QStringList shownOrder(const QStringList &ids)
{
    const auto key = [](const QString &id) {
        const int daily = dailyCounters.indexOf(id);
        QString padded;
        QString digits;
        for (const QChar c : id + QLatin1Char(' ')) {
            if (c.isDigit()) {
                digits += c;
                continue;
            }
            padded += digits.rightJustified(20, QLatin1Char('0')) + c;
            digits.clear();
        }
        return std::make_pair(daily, padded);
    };
    QStringList order = ids;
    std::stable_sort(order.begin(), order.end(), [&key](const QString &a, const QString &b) { return key(a) < key(b); });
    return order;
}

QString dateText(const QDate &date)
{
    return QLocale().toString(date, QLocale::ShortFormat);
}

// A change is dated where the user lives; a daily point stands for a day in UTC.
QDate dateOf(const QString &id, qint64 time)
{
    return isDaily(id) ? QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc()).date()
                       : QDateTime::fromSecsSinceEpoch(time).date();
}

QString valueText(const QString &id, qint64 value)
{
    if (id == QLatin1String("temperature-min") || id == QLatin1String("temperature-max")) {
        return Translation::message("@info", "%1 °C").arg(QLocale().toString(value)).toString();
    }
    if (id == QLatin1String("nvme-available-spare") || id == QLatin1String("nvme-percentage-used")) {
        return WarningTexts::percent(value);
    }
    if (id == QLatin1String("nvme-critical-warning")) {
        // The drive's warning bits, as its own warning sentence shows them.
        return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    if (id == QLatin1String("self-test-failed-lba")) {
        return QString::number(value); // a block's number, as its warning says it: no grouping
    }
    return QLocale().toString(value);
}

QString heading(const QString &id)
{
    const QString name = WarningTexts::counterName(id);
    if (name == id) {
        return Output::escaped(id);
    }
    return Translation::message("@info:shell", "%1 (%2)").arg(Output::escaped(name)).arg(Output::escaped(id)).toString();
}

// One line below a heading: a date (empty on the line that stands for the entries left out)
// and what it says of that day.
struct Row {
    QString date;
    QString text;
};

struct Section {
    QString heading;
    QVector<Row> rows;
};

// The days read, as runs of consecutive days.
QVector<Row> runsOfDays(const Trends::Points &points)
{
    QVector<Row> rows;
    int start = 0;
    for (int i = 1; i <= points.size(); ++i) {
        // A day given twice continues its run.
        if (i < points.size() && points.at(i).time - points.at(i - 1).time <= secondsPerDay) {
            continue;
        }
        const QDate first = dateOf(QStringLiteral("seen"), points.at(start).time);
        const QDate last = dateOf(QStringLiteral("seen"), points.at(i - 1).time);
        const qint64 days = first.daysTo(last) + 1;
        const QString count = Translation::pluralMessage("@info:shell", "%1 day", "%1 days", quint64(days))
                                  .arg(QLocale().toString(days))
                                  .toString();
        rows.append({dateText(first), days == 1 ? count
                                                : Translation::message("@info:shell", "to %1, %2")
                                                      .arg(dateText(last))
                                                      .arg(count)
                                                      .toString()});
        start = i;
    }
    return rows;
}

QVector<Row> changes(const QString &id, const Trends::Points &points)
{
    QVector<Row> rows;
    for (int i = 0; i < points.size(); ++i) {
        const QString date = dateText(dateOf(id, points.at(i).time));
        const QString value = valueText(id, points.at(i).value);
        if (i == 0 || isDaily(id)) {
            rows.append({date, value});
        } else if (points.at(i).value != points.at(i - 1).value) {
            rows.append({date, Translation::message("@info:shell", "%1 → %2")
                                   .arg(valueText(id, points.at(i - 1).value))
                                   .arg(value)
                                   .toString()});
        }
    }
    return rows;
}

// The first and the last row, and how many lie between them.
QVector<Row> shortened(const QVector<Row> &rows)
{
    if (rows.size() <= 2) {
        return rows;
    }
    const quint64 between = quint64(rows.size() - 2);
    return {rows.first(),
            {QString(), Translation::pluralMessage("@info:shell", "… %1 more", "… %1 more", between)
                            .arg(QLocale().toString(between))
                            .toString()},
            rows.last()};
}

Trends::Points sorted(Trends::Points points)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const Trends::Point &a, const Trends::Point &b) { return a.time < b.time; });
    return points;
}

} // namespace

namespace HistoryText {

QString counterNamed(const Counters &history, const QString &name)
{
    for (auto it = history.cbegin(); it != history.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0
            || WarningTexts::counterName(it.key()).compare(name, Qt::CaseInsensitive) == 0) {
            return it.key();
        }
    }
    return QString();
}

QString text(const Counters &history, const QString &only)
{
    QVector<Section> sections;
    for (const QString &id : shownOrder(history.keys())) {
        const Trends::Points points = sorted(history.value(id));
        if (points.isEmpty() || (!only.isEmpty() && id != only)) {
            continue;
        }
        QVector<Row> rows = id == QLatin1String("seen") ? runsOfDays(points) : changes(id, points);
        if (isDaily(id) && only.isEmpty()) {
            rows = shortened(rows);
        }
        sections.append({heading(id), rows});
    }
    // The dates in one column, the widest deciding.
    int dateColumns = 0;
    for (const Section &section : sections) {
        for (const Row &row : section.rows) {
            dateColumns = std::max(dateColumns, TextLayout::columns(row.date));
        }
    }
    const int textIndent = 2 + dateColumns + 2;
    QString out;
    for (const Section &section : sections) {
        out += TextLayout::wrapped(section.heading, lineWidth, 2);
        for (const Row &row : section.rows) {
            const QString date = row.date + QString(dateColumns - TextLayout::columns(row.date), QLatin1Char(' '));
            out += TextLayout::wrapped(QStringLiteral("  ") + date + QStringLiteral("  ") + row.text, lineWidth, textIndent);
        }
    }
    return out;
}

QByteArray json(const QString &udi, const Counters &history)
{
    QJsonObject counters;
    for (auto it = history.cbegin(); it != history.cend(); ++it) {
        QJsonArray points;
        for (const Trends::Point &point : sorted(it.value())) {
            points.append(QJsonArray{point.time, point.value});
        }
        counters.insert(it.key(), points);
    }
    const QJsonObject object{{QStringLiteral("udi"), udi}, {QStringLiteral("counters"), counters}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace HistoryText
