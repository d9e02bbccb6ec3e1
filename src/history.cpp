// SPDX-License-Identifier: GPL-2.0-or-later
// Reads, appends to and rewrites the drives' history files; the format is doc/history-format.md.
#include "history.h"

#include "hubd_debug.h"
#include "judging/counters.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the counters, day marks and days read of each drive in one text file per udi, every line
// carrying its own checksum. record() loads and parses the file, merges the new reading into it
// and appends only the lines that changed. A file that is missing, damaged, foreign or about to
// outgrow its bound is instead compacted and replaced by writeWhole(). A failed write is only
// logged, and record() still returns the merged history, from which recordAndGrade() grades the
// warnings. All days are UTC days.
constexpr char magic[] = "diskhealth-history 1";
// load() reads no more than this. A longer file is parsed up to here and counts as damaged, so the
// next change writes it anew at a bounded size.
constexpr qint64 readLimit = 1024 * 1024;
// Values above this are not counts a drive gives (a double no longer holds every integer there).
constexpr qint64 valueBound = Q_INT64_C(1) << 53;
// A whole write that has to drop change points leaves this much room for the appends after it.
constexpr qint64 rewriteTarget = HistoryStore::sizeBound * 3 / 4;

const QString powerOnHoursId = QStringLiteral("power-on-hours");
const QString selfTestId = QStringLiteral("self-test-failed-lba");

// CRC-32 (IEEE 802.3, as zlib's crc32()) of one line's text.
quint32 crc32(const char *data, qsizetype size)
{
    // Entry i is the byte i taken through the eight bit steps, so the loop below needs one lookup
    // per byte. For i = 128 seven steps only shift it down to 1, and the eighth gives 0xedb88320.
    // The table is built on the first call and kept.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            entries[i] = c;
        }
        return entries;
    }();
    quint32 crc = 0xffffffffu;
    for (qsizetype i = 0; i < size; ++i) {
        crc = table[(crc ^ quint8(data[i])) & 0xff] ^ (crc >> 8);
    }
    return crc ^ 0xffffffffu;
}

QByteArray line(const QByteArray &text)
{
    // The checksum covers the text alone, without the " #". The suffix has a fixed length of ten
    // characters, which parse() subtracts to find where the text ends, and its hex digits are
    // lower case, the only form parse() accepts.
    return text + " #" + QByteArray::number(crc32(text.constData(), text.size()), 16).rightJustified(8, '0') + '\n';
}

bool isKnownCounter(const QString &id)
{
    return Counters::fromName(id) || id == powerOnHoursId || id == selfTestId;
}

QByteArray encodeUdi(const QString &udi)
{
    QByteArray encoded;
    for (const char c : udi.toUtf8()) {
        const auto byte = quint8(c);
        // Spaces and control characters are escaped so that a udi can neither split its header
        // line nor end it early. The percent sign is escaped too, so that two different udis never
        // encode alike. A space becomes %20.
        if (byte <= 0x20 || byte >= 0x7f || c == '%') {
            encoded += '%' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
        } else {
            encoded += c;
        }
    }
    return encoded;
}

// A field of a line: its bytes, not copied.
struct Field {
    const char *data = nullptr;
    qsizetype size = 0;
    bool operator==(const char *text) const { return qsizetype(std::strlen(text)) == size && std::memcmp(data, text, size_t(size)) == 0; }
};

// Plain digits with an optional minus, within [low, high].
std::optional<qint64> number(const Field &field, qint64 low, qint64 high)
{
    // Starting past the minus, a lone "-" is at its end at once and is refused like an empty
    // field. Leading zeros pass, which dateOf() needs for months and days such as "07".
    qsizetype i = field.size > 0 && field.data[0] == '-' ? 1 : 0;
    if (i == field.size || field.size - i > 18) {
        return std::nullopt; // empty, or more digits than any value we keep (and an overflow)
    }
    qint64 value = 0;
    for (; i < field.size; ++i) {
        const char c = field.data[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    value = field.data[0] == '-' ? -value : value;
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// "-" or a number within [low, high]; nullopt for "-", and ok false for anything else.
std::optional<qint64> optionalNumber(const Field &field, qint64 low, qint64 high, bool &ok)
{
    // An empty result has two meanings here, and ok tells them apart. It is only ever cleared,
    // never set, so a caller can pass the same flag through several fields and test it once at the
    // end.
    if (field == "-") {
        return std::nullopt;
    }
    const std::optional<qint64> value = number(field, low, high);
    ok = ok && value.has_value();
    return value;
}

// YYYY-MM-DD, or an invalid date.
QDate dateOf(const Field &field)
{
    if (field.size != 10 || field.data[4] != '-' || field.data[7] != '-') {
        return {};
    }
    const std::optional<qint64> year = number({field.data, 4}, 1970, 9999);
    const std::optional<qint64> month = number({field.data + 5, 2}, 1, 12);
    const std::optional<qint64> day = number({field.data + 8, 2}, 1, 31);
    // The ranges above let through a day such as 02-30; QDate then makes an invalid date of it,
    // which the callers test for.
    return year && month && day ? QDate(int(*year), int(*month), int(*day)) : QDate();
}

QByteArray dateText(const QDate &date)
{
    return date.toString(Qt::ISODate).toLatin1();
}

// The Julian day of 1970-01-01: days and seconds since the epoch by the calendar, without time zones.
constexpr qint64 epochDay = 2440588;

qint64 startOf(const QDate &date)
{
    return (date.toJulianDay() - epochDay) * Trends::day;
}

QDate utcDate(qint64 time)
{
    // Rounds down for times before 1970 too, where plain division would round towards zero. The
    // second -1 gives day -1, which is 1969-12-31, and not day 0.
    const qint64 days = time >= 0 ? time / Trends::day : -((-time + Trends::day - 1) / Trends::day);
    return QDate::fromJulianDay(days + epochDay);
}

QByteArray optionalText(const std::optional<qint64> &value)
{
    return value ? QByteArray::number(*value) : QByteArrayLiteral("-");
}

// What parse() makes of a file. damaged means that lines were skipped, cut off or out of order
// while the rest of history holds. foreign means that the header is not this drive's, and load()
// then discards history altogether.
struct Parsed {
    HistoryStore::History history;
    bool damaged = false;
    bool foreign = false;
};

// The id of a known counter with the bytes of field, shared; empty for another.
QString knownCounter(const Field &field)
{
    static const QVector<QString> ids = [] {
        QVector<QString> all{powerOnHoursId, selfTestId};
        for (int i = 0; i < Counters::count; ++i) {
            all.append(Counters::name(Counters::Id(i)));
        }
        return all;
    }();
    for (const QString &id : ids) {
        if (id.size() == field.size && QLatin1String(field.data, int(field.size)) == id) {
            return id;
        }
    }
    return {};
}

// One pass over the file's lines; a line that does not hold is skipped and marks the file damaged.
Parsed parse(const QByteArray &data, const QString &udi, qint64 now, bool truncated)
{
    Parsed parsed;
    parsed.damaged = truncated;
    // A time up to one day past now is accepted; a later one makes its line damage. load() passes
    // as now the later of the clock and the file's last write.
    const qint64 latest = now + Trends::day;
    const QDate latestDate = utcDate(latest);
    const QByteArray udiLine = "udi " + encodeUdi(udi);
    QMap<QDate, HistoryStore::DayMark> days;
    int index = 0;
    const char *const end = data.constData() + data.size();
    for (const char *begin = data.constData(); begin < end;) {
        const char *const newline = static_cast<const char *>(std::memchr(begin, '\n', size_t(end - begin)));
        if (!newline) {
            parsed.damaged = true; // torn: its newline never made it
            break;
        }
        const qsizetype size = newline - begin;
        const char *const line = begin;
        begin = newline + 1;
        // "<text> #<8 hex digits>"
        const qsizetype textSize = size - 10;
        bool checked = textSize >= 0 && line[textSize] == ' ' && line[textSize + 1] == '#';
        if (checked) {
            quint32 crc = 0;
            for (qsizetype k = textSize + 2; k < size && checked; ++k) {
                const char c = line[k];
                checked = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                // For a character that is no hex digit this adds nonsense, but checked is false by
                // then, so the loop ends and the sum is not used.
                crc = crc * 16 + quint32(c <= '9' ? c - '0' : c - 'a' + 10);
            }
            checked = checked && crc == crc32(line, textSize);
        }
        const Field text{line, std::max<qsizetype>(0, textSize)};
        if (index++ == 0) {
            // Nothing after a wrong first line is looked at, since the rules below hold for this
            // format alone.
            if (!checked || !(text == magic)) {
                parsed.foreign = true;
                return parsed;
            }
            continue;
        }
        // index was stepped by the test above, so 2 here means the second line. The whole udi is
        // compared, as the file name carries only the end of it and a shortened digest.
        if (index == 2) {
            if (!checked || text.size != udiLine.size() || std::memcmp(text.data, udiLine.constData(), size_t(text.size)) != 0) {
                parsed.foreign = true;
                return parsed;
            }
            continue;
        }
        // At most five fields; a sixth makes the line no record of ours.
        Field fields[6];
        int count = 0;
        // Runs one step past the last character so that the last field is closed like the others:
        // "c power-on-hours 0 5" gives four fields. Two spaces in a row give an empty field, which
        // none of the record forms below accepts.
        for (qsizetype k = 0, start = 0; checked && k <= text.size; ++k) {
            if (k == text.size || text.data[k] == ' ') {
                if (count == 6) {
                    count = 7;
                    break;
                }
                fields[count++] = {text.data + start, k - start};
                start = k + 1;
            }
        }
        bool ok = checked && count >= 1 && count <= 6;
        if (ok && fields[0] == "c" && count == 4) {
            const QString id = knownCounter(fields[1]);
            const std::optional<qint64> time = number(fields[2], 0, latest);
            const std::optional<qint64> value = number(fields[3], 0, valueBound);
            if (!id.isEmpty() && time && value) {
                // The series is looked up, and so created, only once all three fields hold. A
                // series in the map therefore has at least one point, which compact() and record()
                // rely on when they take the first or last point without asking.
                Trends::Points &points = parsed.history.counters[id];
                if (!points.isEmpty() && points.constLast().time > *time) {
                    parsed.damaged = true; // out of order: sorted below
                }
                points.append({*time, *value});
                continue;
            }
        } else if (ok && fields[0] == "d" && count == 5) {
            HistoryStore::DayMark mark;
            mark.date = dateOf(fields[1]);
            mark.powerOnHours = optionalNumber(fields[2], 0, valueBound, ok);
            const std::optional<qint64> lowest = optionalNumber(fields[3], -273, 1000, ok);
            const std::optional<qint64> highest = optionalNumber(fields[4], -273, 1000, ok);
            // Either both temperatures are given or neither, as series() and record() read the
            // highest whenever the lowest is there. A field that is neither "-" nor a number in
            // range has cleared ok already.
            if (ok && mark.date.isValid() && mark.date <= latestDate && (!lowest == !highest)
                && (!lowest || *lowest <= *highest)) {
                if (lowest) {
                    mark.lowest = int(*lowest);
                    mark.highest = int(*highest);
                }
                // An equal date is normal: record() appends another line for the same day whenever
                // that day's mark changes. Only a step back in time counts as damage, and the map
                // puts the days in order again.
                if (!days.isEmpty() && days.lastKey() > mark.date) {
                    parsed.damaged = true;
                }
                days.insert(mark.date, mark); // a later mark of the same day replaces the earlier
                continue;
            }
        } else if (ok && fields[0] == "s" && count == 3) {
            const QDate from = dateOf(fields[1]);
            const QDate to = dateOf(fields[2]);
            if (from.isValid() && to.isValid() && from <= to && to <= latestDate) {
                parsed.history.ranges.append({from, to});
                continue;
            }
        }
        // Reached by each line that no branch above accepted, as an accepted record leaves through
        // its continue.
        parsed.damaged = true;
    }
    if (index < 2) {
        parsed.foreign = true; // no header: not one of ours (an empty file included)
        return parsed;
    }
    for (Trends::Points &points : parsed.history.counters) {
        // The sort is stable, so points of the same time keep their order in the file. The one
        // written last stays last, and that is the value record() compares the next reading with.
        std::stable_sort(points.begin(), points.end(),
                         [](const Trends::Point &a, const Trends::Point &b) { return a.time < b.time; });
    }
    std::sort(parsed.history.ranges.begin(), parsed.history.ranges.end(),
              [](const HistoryStore::DayRange &a, const HistoryStore::DayRange &b) { return a.from < b.from; });
    for (const HistoryStore::DayMark &mark : qAsConst(days)) {
        parsed.history.days.append(mark);
    }
    return parsed;
}

QByteArray header(const QString &udi)
{
    return line(magic) + line("udi " + encodeUdi(udi));
}

QByteArray pointLine(const QString &id, const Trends::Point &point)
{
    return line("c " + id.toLatin1() + ' ' + QByteArray::number(point.time) + ' ' + QByteArray::number(point.value));
}

QByteArray dayLine(const HistoryStore::DayMark &mark)
{
    return line("d " + dateText(mark.date) + ' ' + optionalText(mark.powerOnHours) + ' '
                + optionalText(mark.lowest ? std::optional<qint64>(*mark.lowest) : std::nullopt) + ' '
                + optionalText(mark.highest ? std::optional<qint64>(*mark.highest) : std::nullopt));
}

QByteArray rangeLine(const HistoryStore::DayRange &range)
{
    return line("s " + dateText(range.from) + ' ' + dateText(range.to));
}

QByteArray serialize(const QString &udi, const HistoryStore::History &history)
{
    QByteArray data = header(udi);
    // parse() asks for rising times and dates only within one counter and among the day marks, so
    // the counters, ranges and marks can be written one group after another here, although
    // append() mixes them.
    for (auto it = history.counters.cbegin(); it != history.counters.cend(); ++it) {
        for (const Trends::Point &point : it.value()) {
            data += pointLine(it.key(), point);
        }
    }
    for (const HistoryStore::DayRange &range : history.ranges) {
        data += rangeLine(range);
    }
    for (const HistoryStore::DayMark &mark : history.days) {
        data += dayLine(mark);
    }
    return data;
}

// Day marks older than detailedDays merged into ranges (their power-on hours kept once a week, as
// points), and everything older than keptDays dropped but each counter's first point.
void compact(HistoryStore::History &history, qint64 now)
{
    const QDate today = utcDate(now);
    const QDate detailedFrom = today.addDays(-HistoryStore::detailedDays);
    const QDate keptFrom = today.addDays(-HistoryStore::keptDays);

    // A sorted set takes the days of the old ranges and of the marks merged below, so overlaps and
    // repeated days vanish before new ranges are built from it. A range that begins before
    // keptFrom is cut there.
    std::set<QDate> daysRead;
    for (const HistoryStore::DayRange &range : qAsConst(history.ranges)) {
        for (QDate date = std::max(range.from, keptFrom); date <= range.to; date = date.addDays(1)) {
            daysRead.insert(date);
        }
    }
    QVector<HistoryStore::DayMark> recent;
    // This creates the series when the drive has none; it is removed again below if it stays
    // empty.
    Trends::Points &hours = history.counters[powerOnHoursId];
    QDate lastWeekKept;
    // The weekly steps go on from the latest point already kept, so compacting again and again
    // does not add points less than a week apart.
    for (const Trends::Point &point : qAsConst(hours)) {
        lastWeekKept = std::max(lastWeekKept, utcDate(point.time));
    }
    for (const HistoryStore::DayMark &mark : qAsConst(history.days)) {
        if (mark.date >= detailedFrom) {
            recent.append(mark);
            continue;
        }
        if (mark.date >= keptFrom) {
            daysRead.insert(mark.date);
        }
        // With the last point on the 1st, the marks of the 2nd to the 7th give none and that of
        // the 8th does. The hours of a mark that is even older than keptFrom are taken too; the
        // cut at the end drops them unless they are the first point of the series.
        if (mark.powerOnHours && (!lastWeekKept.isValid() || lastWeekKept.daysTo(mark.date) >= 7)) {
            hours.append({startOf(mark.date), *mark.powerOnHours});
            lastWeekKept = mark.date;
        }
    }
    std::stable_sort(hours.begin(), hours.end(), [](const Trends::Point &a, const Trends::Point &b) { return a.time < b.time; });
    // An empty series must not remain in the map: the loop at the end takes the first point of
    // each one and erases from the second on.
    if (hours.isEmpty()) {
        history.counters.remove(powerOnHoursId);
    }
    history.days = recent;
    history.ranges.clear();
    // The set yields the days in rising order, so a day either extends the last range or starts a
    // new one. The days 1, 2, 3 and 5 become the ranges 1 to 3 and 5 to 5.
    for (const QDate &date : daysRead) {
        if (!history.ranges.isEmpty() && history.ranges.constLast().to.addDays(1) == date) {
            history.ranges.last().to = date;
        } else if (history.ranges.isEmpty() || history.ranges.constLast().to < date) {
            history.ranges.append({date, date});
        }
    }

    const qint64 keptSince = startOf(keptFrom);
    for (Trends::Points &points : history.counters) {
        const auto first = points.constFirst();
        // The removal starts at the second point, so the first one stays whatever its age and the
        // series keeps the value it began with. Points at 10, 20 and 500 with keptSince 100 leave
        // those at 10 and 500.
        points.erase(std::remove_if(points.begin() + 1, points.end(),
                                    [keptSince](const Trends::Point &point) { return point.time < keptSince; }),
                     points.end());
        Q_UNUSED(first)
    }
}

// The oldest change point of any counter, never a counter's first; false when none is left.
bool dropOldestPoint(HistoryStore::History &history)
{
    Trends::Points *oldest = nullptr;
    for (Trends::Points &points : history.counters) {
        // The points are in time order, so index 1 is the oldest that a series may lose, and a
        // series of one point is passed over. When two are equally old, the counter that comes
        // first in the map loses its point.
        if (points.size() > 1 && (!oldest || points.at(1).time < oldest->at(1).time)) {
            oldest = &points;
        }
    }
    if (!oldest) {
        return false;
    }
    oldest->remove(1);
    return true;
}

bool writeAll(int fd, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // write() may take only part of the data, and the loop then goes on with the rest. A
        // result of 0 counts as a failure, since trying again without progress might never end.
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Each missing folder of path made 0700, as the state folder and its own folder are the user's alone.
bool makeFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        return true;
    }
    // Goes up to the nearest folder that exists, then makes the missing ones from there down.
    if (!makeFolder(info.absolutePath())) {
        return false;
    }
    // EEXIST passes because another process may make the folder between the check above and this
    // call. On failure errno stays set for the message in writeWhole().
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

QMap<QString, Trends::Points> HistoryStore::History::series() const
{
    QMap<QString, Trends::Points> all = counters;
    Trends::Points seen;
    for (const DayRange &range : ranges) {
        // A range holds days without values, so each of its days becomes a point of value 1 at its
        // start.
        for (QDate date = range.from; date <= range.to; date = date.addDays(1)) {
            seen.append({startOf(date), 1});
        }
    }
    Trends::Points lowest;
    Trends::Points highest;
    Trends::Points hours = all.value(powerOnHoursId);
    for (const DayMark &mark : days) {
        const qint64 start = startOf(mark.date);
        // A marked day that a range already covers is not counted twice. Both lists run in time
        // order, so comparing with the last point is enough.
        if (seen.isEmpty() || seen.constLast().time < start) {
            seen.append({start, 1});
        }
        if (mark.lowest) {
            lowest.append({start, *mark.lowest});
            highest.append({start, *mark.highest});
        }
        if (mark.powerOnHours) {
            hours.append({start, *mark.powerOnHours});
        }
    }
    // Joins the weekly points that compact() kept with the daily values of the marks, so the hours
    // read as one series in time order.
    std::stable_sort(hours.begin(), hours.end(), [](const Trends::Point &a, const Trends::Point &b) { return a.time < b.time; });
    const std::pair<const QString, Trends::Points &> derived[] = {
        {QStringLiteral("seen"), seen},
        {QStringLiteral("temperature-min"), lowest},
        {QStringLiteral("temperature-max"), highest},
        {powerOnHoursId, hours},
    };
    // An empty series is left out, so a drive without temperatures has no entry for them. The
    // joined hours replace the bare weekly points copied from counters.
    for (const auto &[id, points] : derived) {
        if (!points.isEmpty()) {
            all.insert(id, points);
        }
    }
    return all;
}

HistoryStore::Reading HistoryStore::readingOf(const EarlyWarnings::Assessment &assessment)
{
    Reading reading;
    for (int i = 0; i < Counters::count; ++i) {
        // A counter the drive does not give is left out and not taken as 0, which record() would
        // store as a change of its value.
        if (const std::optional<qint64> &value = assessment.counters[Counters::Id(i)]) {
            reading.counters.insert(Counters::name(Counters::Id(i)), *value);
        }
    }
    for (const EarlyWarnings::Warning &warning : assessment.warnings) {
        const QString counter = Counters::ofWarning(warning.id);
        if (!counter.isEmpty() && !Counters::fromName(counter)) {
            reading.counters.insert(counter, warning.value); // a pseudo counter: the warning's own value
        }
    }
    reading.powerOnHours = assessment.powerOnHours;
    reading.temperature = assessment.temperature.current;
    return reading;
}

QString HistoryStore::folder()
{
    // An empty or relative XDG_STATE_HOME counts as unset (XDG Base Directory Specification).
    QString base = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/diskhealth");
}

QString HistoryStore::fileName(const QString &udi)
{
    // The readable part is the end of the udi, cut to 64 characters, with anything outside the
    // plain set made an underscore. It need not be unique, as the digest is taken over the whole
    // udi. The longest name has 64 + 1 + 12 + 8 = 85 characters.
    QString name = udi.mid(udi.lastIndexOf(QLatin1Char('/')) + 1).left(64);
    for (QChar &c : name) {
        const char latin = c.toLatin1();
        const bool safe = (latin >= 'a' && latin <= 'z') || (latin >= 'A' && latin <= 'Z') || (latin >= '0' && latin <= '9')
            || latin == '.' || latin == '_' || latin == '-';
        if (!safe) {
            c = QLatin1Char('_');
        }
    }
    const QByteArray digest = QCryptographicHash::hash(udi.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    return name + QLatin1Char('-') + QString::fromLatin1(digest) + QStringLiteral(".history");
}

HistoryStore::HistoryStore(const QString &folder)
    : m_folder(folder)
{
}

QString HistoryStore::filePath(const QString &udi) const
{
    return m_folder + QLatin1Char('/') + fileName(udi);
}

HistoryStore::Loaded HistoryStore::load(const QString &udi, const QDateTime &now)
{
    Loaded loaded;
    const QString path = filePath(udi);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // No warning here, as a drive met for the first time has no file yet.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) { // no file, or no folder for it
        return loaded;
    }
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        // One warning per drive, though the file is loaded again at each record(). A later
        // successful writeWhole() clears the mark, so new trouble is reported again.
        if (!m_warned.contains(udi)) {
            m_warned.insert(udi);
            qCWarning(HUBD).noquote() << "cannot read the history of" << udi << "in" << path << ":"
                                      << QString::fromLocal8Bit(std::strerror(errno));
        }
        if (fd >= 0) {
            ::close(fd);
        }
        // record() writes nothing under this status, so a file that could not be read is not
        // replaced by one that holds just the newest reading.
        loaded.status = Status::Unreadable;
        return loaded;
    }
    loaded.size = status.st_size;
    QByteArray data(int(std::min<qint64>(status.st_size, readLimit)), Qt::Uninitialized);
    qint64 got = 0;
    while (got < data.size()) {
        const ssize_t chunk = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (chunk < 0 && errno == EINTR) {
            continue;
        }
        // The end of the file and a read error both end the loop. If bytes are missing, got stays
        // below the file's size, and parse() is told that the data is cut short.
        if (chunk <= 0) {
            break;
        }
        got += chunk;
    }
    ::close(fd);
    data.truncate(int(got));
    // Future is past both the clock and the file's last write: after the clock jumped back, the
    // points written before the jump are no bad input.
    const qint64 written = status.st_mtim.tv_sec;
    const Parsed parsed = parse(data, udi, std::max(now.toSecsSinceEpoch(), written), status.st_size > got);
    // Another drive's points must not mix with this one's, so a foreign file counts as an empty
    // history. Foreign also outranks damaged in the status.
    loaded.history = parsed.foreign ? History() : parsed.history;
    loaded.status = parsed.foreign ? Status::Foreign : parsed.damaged ? Status::Damaged : Status::Sound;
    if (loaded.status != Status::Sound && !m_warned.contains(udi)) {
        m_warned.insert(udi);
        qCWarning(HUBD).noquote() << "the history file" << path
                                  << (parsed.foreign ? "is not the history of" : "is damaged; what is sound of it is kept, of")
                                  << udi << "- it is written anew at the next change";
    }
    return loaded;
}

HistoryStore::History HistoryStore::record(const QString &udi, const Reading &reading, const QDateTime &time)
{
    const Loaded loaded = load(udi, time);
    History history = loaded.history;

    // The points keep their order: a read dated before the latest one (the clock jumped back)
    // counts as made then.
    qint64 now = time.toSecsSinceEpoch();
    for (const Trends::Points &points : qAsConst(history.counters)) {
        now = std::max(now, points.constLast().time);
    }
    // The start of the last marked day is enough here: the date taken from now below can then not
    // lie before that day, so the marks stay in order.
    if (!history.days.isEmpty()) {
        now = std::max(now, startOf(history.days.constLast().date));
    }

    QByteArray lines;
    for (auto it = reading.counters.cbegin(); it != reading.counters.cend(); ++it) {
        // The same bounds as in parse(). A value outside them would be written now and then make
        // its line count as damage at the next load.
        if (!isKnownCounter(it.key()) || it.value() < 0 || it.value() > valueBound) {
            continue;
        }
        Trends::Points &points = history.counters[it.key()];
        // Only changes are stored: the readings 0, 0, 3, 3, 5 leave the points 0, 3 and 5. A
        // counter without points gets its first one whatever the value.
        if (points.isEmpty() || points.constLast().value != it.value()) {
            points.append({now, it.value()});
            lines += pointLine(it.key(), points.constLast());
        }
    }
    // In the counters' order, so that the file reads the same however the reading was hashed.
    if (!lines.isEmpty()) {
        QList<QByteArray> sorted = lines.split('\n');
        // The text ends in a newline, so split() gives an empty last piece. If it stayed, it would
        // sort to the front as an empty line, which parse() takes for damage.
        sorted.removeLast();
        std::sort(sorted.begin(), sorted.end());
        lines = sorted.join('\n') + '\n';
    }

    const QDate date = utcDate(now);
    DayMark mark{date, reading.powerOnHours, reading.temperature, reading.temperature};
    if (!history.days.isEmpty() && history.days.constLast().date == date) {
        const DayMark &today = history.days.constLast();
        // The first hours known on a day stay for that day. With 100 in the morning and 112 in the
        // evening the mark keeps 100, so the rising hours do not add a line at each read.
        mark.powerOnHours = today.powerOnHours ? today.powerOnHours : reading.powerOnHours;
        // The day's span only widens: 30 to 35 and a new 38 become 30 to 38, while a new 33
        // changes nothing. If the day had no temperature so far, the mark keeps the reading's own
        // value for both ends, as set above.
        if (today.lowest) {
            mark.lowest = reading.temperature ? std::min(*today.lowest, *reading.temperature) : *today.lowest;
            mark.highest = reading.temperature ? std::max(*today.highest, *reading.temperature) : *today.highest;
        }
        if (mark.lowest != today.lowest || mark.highest != today.highest || mark.powerOnHours != today.powerOnHours) {
            history.days.last() = mark;
            // The earlier line of the day stays in the file; parse() lets the later one replace
            // it, and a whole write leaves only the last.
            lines += dayLine(mark);
        }
    } else {
        history.days.append(mark);
        lines += dayLine(mark);
    }

    // The returned history holds the new reading even when nothing is written, so it can be graded
    // all the same.
    if (lines.isEmpty() || loaded.status == Status::Unreadable) {
        return history;
    }
    const bool exists = loaded.size >= 0;
    // A new file needs its header first, and lines added to a damaged file could run on from a
    // torn last line and be lost with it. Otherwise appending is enough until the file would pass
    // its bound.
    const bool whole = loaded.status != Status::Sound || !exists || loaded.size + lines.size() > sizeBound;
    if (whole) {
        writeWhole(udi, history, now, exists && loaded.status != Status::Sound);
    } else {
        append(udi, lines);
    }
    return history;
}

Trends::ByWarning HistoryStore::recordAndGrade(const QString &udi, const EarlyWarnings::Assessment &assessment,
                                               const QDateTime &time)
{
    // Recorded before grading, so that each trend takes in this reading too, even if it could not
    // be stored.
    const History history = record(udi, readingOf(assessment), time);
    Trends::ByWarning trends;
    for (const EarlyWarnings::Warning &warning : assessment.warnings) {
        trends.insert(warning.id,
                      Trends::grade(history.counters.value(Counters::ofWarning(warning.id)), warning, time.toSecsSinceEpoch()));
    }
    return trends;
}

bool HistoryStore::writeWhole(const QString &udi, const History &given, qint64 now, bool keepDamaged)
{
    // Works on a copy, so the history that record() returns keeps the points and marks left out of
    // the file.
    History history = given;
    compact(history, now);
    QByteArray data = serialize(udi, history);
    if (data.size() > sizeBound) {
        // Shrinks the file well below the bound and not just to it, or the next few appends would
        // force another whole write. The size is known only from the serialised text, which is
        // therefore made again after each step.
        while (data.size() > rewriteTarget && dropOldestPoint(history)) {
            data = serialize(udi, history);
        }
        // Still too large (days of marks alone): the oldest marks become ranges, then ranges go.
        while (data.size() > rewriteTarget && !history.days.isEmpty()) {
            // A mark turned into a range loses its temperatures and hours, but the day still
            // counts as read. A day that follows the last range directly extends it and adds no
            // line.
            const QDate date = history.days.takeFirst().date;
            if (!history.ranges.isEmpty() && history.ranges.constLast().to.addDays(1) == date) {
                history.ranges.last().to = date;
            } else {
                history.ranges.append({date, date});
            }
            data = serialize(udi, history);
        }
        // The last thing to go. After it the header and the first point of each counter are still
        // there.
        while (data.size() > rewriteTarget && !history.ranges.isEmpty()) {
            history.ranges.removeFirst();
            data = serialize(udi, history);
        }
    }

    if (!makeFolder(m_folder)) {
        cannotWrite(QStringLiteral("cannot make the folder %1: %2").arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const QString path = filePath(udi);
    // Made in the same folder, so that the rename below stays within one file system and replaces
    // the old file in one step. mkstemp() puts the real name in place of the X characters, so
    // temporary names the file from then on.
    QByteArray temporary = QFile::encodeName(m_folder + QStringLiteral("/.") + fileName(udi) + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        cannotWrite(QStringLiteral("cannot write in %1: %2").arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // Synced before the rename, since after a crash the final name could otherwise stand for a
    // file whose data never reached the disk.
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    // Saved at once, as close() and unlink() may change errno before the message is made.
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        cannotWrite(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    const QByteArray target = QFile::encodeName(path);
    // Set for a damaged or foreign file only. A copy kept from an earlier time is replaced by this
    // one.
    if (keepDamaged) {
        // The one copy of what could not be read: a person may want to see it.
        ::rename(target.constData(), (target + ".damaged").constData());
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.constData());
        cannotWrite(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(renameError))));
        return false;
    }
    // The rename itself made durable, as a crash must find the old file or the new one.
    const int folderFd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the folder cannot be opened, the write still counts as done, as the new file is already
    // in place.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    m_warned.remove(udi);
    return true;
}

bool HistoryStore::append(const QString &udi, const QByteArray &lines)
{
    const QString path = filePath(udi);
    // Opened without O_CREAT: a file that vanished since it was loaded must not begin again
    // without its header. The open fails instead, and the next record() finds no file and writes a
    // whole one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        cannotWrite(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // One write of whole lines: a reader, or a crash, sees all of them, none, or a torn last line
    // that its checksum gives away.
    const ssize_t written = ::write(fd, lines.constData(), size_t(lines.size()));
    const int error = errno;
    ::close(fd);
    // A short write can leave a torn last line. The next load() then reports damage, and the next
    // record() with something to store writes the file whole.
    if (written != lines.size()) {
        cannotWrite(QStringLiteral("cannot write %1: %2").arg(path, written < 0 ? QString::fromLocal8Bit(std::strerror(error))
                                                                              : QStringLiteral("the disk is full")));
        return false;
    }
    Q_UNUSED(udi)
    return true;
}

void HistoryStore::cannotWrite(const QString &why)
{
    // Only the first failure is a warning, whichever drive it concerns. Later ones go to the debug
    // output, as a full disk or a read-only folder would otherwise be reported at each read of
    // each drive.
    if (m_warnedUnwritable) {
        qCDebug(HUBD).noquote() << why;
        return;
    }
    m_warnedUnwritable = true;
    qCWarning(HUBD).noquote() << why << "- the drives' history is not kept; their warnings are";
}
