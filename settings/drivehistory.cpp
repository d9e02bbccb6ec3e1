// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's history for its page: History() fetched while the page shows the drive, and the
// charts made from it.
#include "drivehistory.h"

#include "formats.h"
#include "healthsource.h"

#include <counters.h>
#include <trends.h>
#include <dbusobjectmanagertypes.h>
#include <errorwords.h>
#include <translation.h>
#include <warningtexts.h>
#include <wirenames.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <optional>

namespace {

// Fetches a drive's recorded points over D-Bus and turns them, with the drive's current warnings
// and temperature limit, into chart data and sentences for its page. A change of the drive runs
// follow(), which calls fetch() only for a new path or a newer read; the reply goes through
// finish() and read() into m_points. update() then rebuilds the charts with the static charts()
// and reports whether they differ. A generation number ties each reply to the fetch that asked for
// it, so only the latest one is used. Points are kept in seconds, while the charts carry
// milliseconds.
struct Counter {
    const char *id;
    const char *unit;
};

// The counters that tell of trouble, in the order the page shows them: the ATA attributes by
// number, then NVMe's and SCSI's.
const Counter counterTable[] = {
    {"ata-5", ""},
    {"ata-10", ""},
    {"ata-187", ""},
    {"ata-188", ""},
    {"ata-196", ""},
    {"ata-197", ""},
    {"ata-198", ""},
    {"ata-199", ""},
    {"nvme-media-errors", ""},
    {"nvme-error-log-entries", ""},
    {"nvme-available-spare", "percent"},
    {"nvme-percentage-used", "percent"},
    {"nvme-critical-warning", "code"},
    {"scsi-grown-defects", ""},
    {"scsi-uncorrected-errors", ""},
};

QString valueText(const QString &unit, qint64 value)
{
    if (unit == QLatin1String("percent")) {
        return WarningTexts::percent(value);
    }
    if (unit == QLatin1String("code")) {
        // At least two hexadecimal digits, padded with zeros: 4 gives "0x04", 26 gives "0x1a".
        return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return QLocale().toString(value);
}

std::optional<Trends::Kind> trendOf(const QString &name)
{
    // Compares with the names Trends itself gives, so there is no second list of spellings to keep
    // in step. An unknown or empty name, as from a counter without a warning, gives nullopt and
    // adds no trend words.
    for (const Trends::Kind kind : {Trends::Kind::New, Trends::Kind::Rising, Trends::Kind::Stable, Trends::Kind::Returned}) {
        if (Trends::kindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

QDateTime momentOf(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds);
}

// A counter's points oldest first (stable, as the monitor wrote them), sound ones only, one per
// change of value.
QVector<DriveHistory::Point> changes(QVector<DriveHistory::Point> points)
{
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const DriveHistory::Point &point) { return point.time < 0 || point.value < 0; }),
                 points.end());
    std::stable_sort(points.begin(), points.end(),
                     [](const DriveHistory::Point &a, const DriveHistory::Point &b) { return a.time < b.time; });
    QVector<DriveHistory::Point> kept;
    // Compares with the last point kept, not with all of them, so a value that comes back counts
    // as a change: values 5, 5, 8, 5 at times 10, 20, 30, 40 leave 5 at 10, 8 at 30 and 5 at 40.
    // The last point kept therefore tells when the present value was first seen.
    for (const DriveHistory::Point &point : points) {
        if (kept.isEmpty() || kept.constLast().value != point.value) {
            kept.append(point);
        }
    }
    return kept;
}

// Needs at least one point, as it takes the first and the last; charts() calls it with two or
// more. An empty warning map means the counter has no warning, and each lookup below then falls
// back to its default.
QVariantMap counterChart(const Counter &counter, const QVector<DriveHistory::Point> &points,
                         const QVariantMap &warning, const QDateTime &lastRead, const QDateTime &now)
{
    const QString unit = QString::fromLatin1(counter.unit);
    const QString name = WarningTexts::counterName(QString::fromLatin1(counter.id));
    QVariantList shown;
    for (const DriveHistory::Point &point : points) {
        shown.append(QVariantMap{{QStringLiteral("time"), double(point.time) * 1000}, {QStringLiteral("value"), point.value}});
    }
    const DriveHistory::Point &first = points.constFirst();
    const DriveHistory::Point &last = points.constLast();
    // An invalid last read counts as 0, so the last point decides. Otherwise the line runs on to
    // the last read, showing that the value held until then.
    const qint64 end = std::max(lastRead.isValid() ? lastRead.toSecsSinceEpoch() : 0, last.time);
    QString text = warning.value(QStringLiteral("text")).toString();
    if (!text.isEmpty()) {
        // The monitor's sentence says how a rising sign rose and since when an accepted one has
        // not moved; for any other the trend is said after it, as the command line says it.
        const std::optional<Trends::Kind> kind = trendOf(warning.value(QStringLiteral("trend")).toString());
        // A missing "worse" counts as true, so a stable trend gets its words added unless the
        // record says outright that the counter is no worse.
        const bool said = kind == Trends::Kind::Rising
            || (kind == Trends::Kind::Stable && !warning.value(QStringLiteral("worse"), true).toBool());
        // Stable: since the counter took its value, its last change.
        const qint64 since = kind == Trends::Kind::Stable ? last.time : warning.value(QStringLiteral("since"), -1).toLongLong();
        // A trend without a start time (-1) is left out, as its words need a date.
        if (kind && !said && since >= 0) {
            // Today's sentences of the warnings end without a full stop, the trend words with one.
            if (!text.endsWith(QLatin1Char('.'))) {
                text += QLatin1Char('.');
            }
            text += QLatin1Char(' ')
                + WarningTexts::trendWords(*kind, momentOf(since).toLocalTime().date(), now.toLocalTime().date());
        }
    } else {
        // Translators: how a drive's counter went, said for a chart of it; %1 is the counter's
        // name, %2 its first value and %3 that value's date, %4 its value now and %5 the date
        // it took it.
        text = Translation::message("@info", "%1 went from %2 on %3 to %4 on %5.")
                   .arg(name)
                   .arg(valueText(unit, first.value))
                   .arg(Formats::dateFrom(momentOf(first.time), now))
                   .arg(valueText(unit, last.value))
                   .arg(Formats::dateFrom(momentOf(last.time), now))
                   .toString();
    }
    return {
        {QStringLiteral("id"), QString::fromLatin1(counter.id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("unit"), unit},
        {QStringLiteral("points"), shown},
        {QStringLiteral("end"), double(end) * 1000},
        {QStringLiteral("accepted"), warning.value(QStringLiteral("accepted"), -1).toLongLong()},
        {QStringLiteral("trend"), warning.value(QStringLiteral("trend")).toString()},
        {QStringLiteral("text"), text},
    };
}

} // namespace

bool DriveHistory::Charts::operator==(const Charts &other) const
{
    // Every field takes part, since update() signals a change on this comparison alone; a field
    // left out here could change without the page hearing of it.
    return counters == other.counters && temperature == other.temperature && temperatureFrom == other.temperatureFrom
        && temperatureTo == other.temperatureTo && temperatureText == other.temperatureText && firstSeen == other.firstSeen;
}

// Works from its arguments alone, the time included, so the same input gives the same charts and
// no drive or bus is needed.
DriveHistory::Charts DriveHistory::charts(const Points &points, const QVariantList &warnings, int temperatureLimit,
                                          const QDateTime &lastRead, const QDateTime &now)
{
    Charts charts;

    QHash<QString, QVariantMap> warningOfCounter;
    for (const QVariant &entry : warnings) {
        const QVariantMap warning = entry.toMap();
        // A warning that belongs to no counter gives an empty id and is passed over. If two
        // warnings name the same counter, the later one in the list replaces the earlier.
        const QString counter = Counters::ofWarning(warning.value(QStringLiteral("id")).toString());
        if (!counter.isEmpty()) {
            warningOfCounter.insert(counter, warning);
        }
    }
    // Walking the table rather than the points fixes the order of the charts and leaves out the
    // other series in the history, such as the temperatures.
    for (const Counter &counter : counterTable) {
        const QString id = QString::fromLatin1(counter.id);
        const QVector<Point> kept = changes(points.value(id));
        // Repeated values are already merged, so two points left mean that the value moved at
        // least once.
        if (kept.size() >= 2) {
            charts.counters.append(counterChart(counter, kept, warningOfCounter.value(id), lastRead, now));
        }
    }

    // The last 30 days, today the last; the monitor keeps them as days of UTC.
    const QDate today = now.toUTC().date();
    // The range includes its start and excludes its end. On 30 June it runs from 1 June 00:00 to 1
    // July 00:00 UTC, which is 30 days with today whole.
    const QDateTime from(today.addDays(-29), QTime(0, 0), QTimeZone::utc());
    const QDateTime to(today.addDays(1), QTime(0, 0), QTimeZone::utc());
    charts.temperatureFrom = double(from.toMSecsSinceEpoch());
    charts.temperatureTo = double(to.toMSecsSinceEpoch());
    QMap<qint64, QPair<qint64, qint64>> days; // by day, (min, max)
    const auto sound = [&](const Point &point) {
        // Beyond any drive's range, a reading is no temperature.
        return point.time >= from.toSecsSinceEpoch() && point.time < to.toSecsSinceEpoch() && point.value > -100
            && point.value < 200;
    };
    for (const Point &point : points.value(QStringLiteral("temperature-min"))) {
        if (sound(point)) {
            // The minimum stands for both ends until the maximum is read below, so a day with only
            // a minimum still has a range.
            days.insert(point.time, {point.value, point.value});
        }
    }
    for (const Point &point : points.value(QStringLiteral("temperature-max"))) {
        if (!sound(point)) {
            continue;
        }
        // The two series are joined by exact time: a minimum and a maximum form one day only if
        // they carry the same second.
        auto day = days.find(point.time);
        if (day == days.end()) {
            days.insert(point.time, {point.value, point.value});
        } else {
            // Widens the range instead of overwriting it, so min never exceeds max: a minimum of
            // 30 with a maximum of 28 gives 28 to 30.
            day->first = std::min(day->first, point.value);
            day->second = std::max(day->second, point.value);
        }
    }
    qint64 lowest = 0;
    qint64 highest = 0;
    quint64 daysAbove = 0;
    for (auto day = days.cbegin(); day != days.cend(); ++day) {
        charts.temperature.append(QVariantMap{{QStringLiteral("day"), double(day.key()) * 1000},
                                              {QStringLiteral("min"), day->first},
                                              {QStringLiteral("max"), day->second}});
        // The first day sets both values, so the zeros they start with never enter the result:
        // days of 31 to 40 give a lowest of 31, not 0.
        lowest = day == days.cbegin() ? day->first : std::min(lowest, day->first);
        highest = day == days.cbegin() ? day->second : std::max(highest, day->second);
        // A day counts once, by its highest reading. With the limit unknown nothing is counted,
        // and neither sentence about the limit is added below.
        if (temperatureLimit != -1000 && day->second > temperatureLimit) {
            ++daysAbove;
        }
    }
    if (!days.isEmpty()) {
        // Translators: the temperature chart of a drive in words; %1 and %2 are degrees Celsius.
        charts.temperatureText = Translation::message("@info", "Temperature over the last 30 days: between %1 and %2 \u00b0C.")
                                     .arg(QLocale().toString(lowest))
                                     .arg(QLocale().toString(highest))
                                     .toString();
        if (daysAbove > 0) {
            // Translators: after the temperature in words; %1 is a count of days, %2 degrees Celsius.
            charts.temperatureText += QLatin1Char(' ')
                + Translation::pluralMessage("@info", "Above the drive's own limit of %2 \u00b0C on %1 day.",
                                             "Above the drive's own limit of %2 \u00b0C on %1 days.", daysAbove)
                      .arg(QLocale().toString(daysAbove))
                      .arg(QLocale().toString(temperatureLimit))
                      .toString();
        } else if (temperatureLimit != -1000) {
            // Translators: after the temperature in words; %1 is degrees Celsius.
            charts.temperatureText += QLatin1Char(' ')
                + Translation::message("@info", "Always below the drive's own limit of %1 \u00b0C.")
                      .arg(QLocale().toString(temperatureLimit))
                      .toString();
        }
    }

    // Looks through every series, also those without a chart, and at times only, so a point whose
    // value the charts reject still counts. -1 means none found yet; time 0 is a valid moment.
    qint64 first = -1;
    for (auto counter = points.cbegin(); counter != points.cend(); ++counter) {
        for (const Point &point : counter.value()) {
            if (point.time >= 0 && (first < 0 || point.time < first)) {
                first = point.time;
            }
        }
    }
    if (first >= 0) {
        charts.firstSeen = momentOf(first);
    }
    return charts;
}

bool DriveHistory::read(const QDBusMessage &reply, Points *points)
{
    points->clear();
    // The type must be checked before the cast below: an error reply, or one with other arguments,
    // need not hold a first argument of this shape. The points are already cleared by then, so
    // false leaves them empty.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a{sa(xx)}")) {
        return false;
    }
    const OrvoDBusHistory history = qdbus_cast<OrvoDBusHistory>(reply.arguments().constFirst());
    for (auto counter = history.cbegin(); counter != history.cend(); ++counter) {
        // Creates the entry even if the counter has no points, so the map has the same keys as the
        // reply.
        QVector<Point> &kept = (*points)[counter.key()];
        for (const OrvoDBusHistoryPoint &point : counter.value()) {
            kept.append({point.time, point.value});
        }
    }
    return true;
}

DriveHistory::DriveHistory(QObject *parent)
    : QObject(parent)
{
}

DriveHistory::~DriveHistory() = default;

DriveHealthState *DriveHistory::drive() const
{
    return m_drive;
}

void DriveHistory::setDrive(DriveHealthState *drive)
{
    if (drive == m_drive) {
        return;
    }
    // m_drive is a QPointer and turns null when the drive object is destroyed, in which case there
    // is nothing left to disconnect.
    if (m_drive) {
        disconnect(m_drive, nullptr, this, nullptr);
    }
    m_drive = drive;
    // Makes any reply still under way stale, so the previous drive's history cannot land in the
    // new drive's page. This must happen even when the new drive is null or not published, as then
    // no fetch raises the number.
    ++m_generation;
    m_fetchedPath.clear();
    m_fetchedRead = QDateTime();
    m_points.clear();
    m_loaded = false;
    m_error.clear();
    m_errorDetails.clear();
    if (m_drive) {
        // Warnings and the temperature limit can change without a new read, so the charts are
        // rebuilt from the points at hand even when follow() fetches nothing.
        connect(m_drive, &DriveHealthState::changed, this, [this] {
            follow();
            if (update()) {
                Q_EMIT changed();
            }
        });
    }
    Q_EMIT driveChanged();
    follow();
    update();
    // Sent whatever update() returned, because the loaded flag and the error texts were reset too.
    Q_EMIT changed();
}

bool DriveHistory::loaded() const
{
    return m_loaded;
}

QString DriveHistory::error() const
{
    return m_error;
}

QString DriveHistory::errorDetails() const
{
    return m_errorDetails;
}

QVariantList DriveHistory::counters() const
{
    return m_charts.counters;
}

QVariantList DriveHistory::temperature() const
{
    return m_charts.temperature;
}

double DriveHistory::temperatureFrom() const
{
    return m_charts.temperatureFrom;
}

double DriveHistory::temperatureTo() const
{
    return m_charts.temperatureTo;
}

QString DriveHistory::temperatureText() const
{
    return m_charts.temperatureText;
}

QDateTime DriveHistory::firstSeen() const
{
    return m_charts.firstSeen;
}

bool DriveHistory::hasCharts() const
{
    return !m_charts.counters.isEmpty() || m_charts.temperature.size() >= 2;
}

void DriveHistory::follow()
{
    if (!m_drive || !m_drive->known()) {
        // Published again later, it is fetched again, whatever its last read.
        m_fetchedPath.clear();
        return;
    }
    const QString path = m_drive->objectPath();
    const QDateTime read = m_drive->lastRead();
    if (path == m_fetchedPath && read == m_fetchedRead) {
        return;
    }
    // Noted before the call is answered, so further changes of the drive during the wait do not
    // ask again. A failed call is likewise not repeated until the drive is read or published anew.
    m_fetchedPath = path;
    m_fetchedRead = read;
    fetch();
}

void DriveHistory::fetch()
{
    // The lambda keeps its own copy to compare on arrival: if fetch 5 starts while 4 is pending,
    // the reply to 4 finds m_generation at 5 and is dropped.
    const quint64 generation = ++m_generation;
    QDBusMessage call = QDBusMessage::createMethodCall(WireNames::hostName, m_fetchedPath, WireNames::healthInterface,
                                                       QStringLiteral("History"));
    // Asynchronous, so the window does not wait for the monitor. As a child of this object the
    // watcher goes with it, and no reply reaches a destroyed history.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *pending) {
        // Comes before the generation check so that watchers of dropped replies are freed as well.
        pending->deleteLater();
        if (generation == m_generation) {
            finish(QDBusPendingReply<>(*pending).reply());
        }
    });
}

void DriveHistory::finish(const QDBusMessage &reply)
{
    // Read into a local first, because read() empties its target even when it fails; m_points, and
    // with it the charts shown, must survive a failed call.
    Points points;
    if (read(reply, &points)) {
        m_points = points;
        m_error.clear();
        // Has to come before the general error branch, which would otherwise report this case as a
        // failure.
        m_errorDetails.clear();
    } else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
        // A monitor that keeps no history.
        m_points.clear();
        m_error.clear();
        m_errorDetails.clear();
    } else if (reply.type() == QDBusMessage::ErrorMessage) {
        const ErrorWords::Said said = ErrorWords::forCall(reply.errorName(), reply.errorMessage());
        m_error = said.words;
        m_errorDetails = said.details;
    } else {
        m_error = Translation::message("@info", "The disk monitor's answer could not be read: update diskhealth, then restart the monitor (systemctl --user restart hubd5).").toString();
        m_errorDetails = Translation::message("@info", "History() answered with %1, not a{sa(xx)}.").arg(reply.signature()).toString();
    }
    // Set after a failure too: it says that an answer came, not that it was good.
    m_loaded = true;
    // The result is not needed, since the loaded flag and the error may have changed even where
    // the charts did not.
    update();
    Q_EMIT changed();
}

bool DriveHistory::update()
{
    // Without a drive the charts stay empty, which clears what the page showed. With one, the
    // current time takes part, so the 30 days move on at midnight UTC even if no new points came.
    Charts now;
    if (m_drive) {
        now = charts(m_points, m_drive->warnings(), m_drive->temperatureWarning(), m_drive->lastRead(),
                     QDateTime::currentDateTime());
    }
    if (now == m_charts) {
        return false;
    }
    m_charts = now;
    return true;
}
