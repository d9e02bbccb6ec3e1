// SPDX-License-Identifier: GPL-2.0-or-later
// The drives' histories: one small text file per drive in the user's state folder, with a change
// point each time a kept counter moved and a mark for each day the drive was read (the format is
// doc/history-format.md).
//
// Promises:
// - folder() is $XDG_STATE_HOME/diskhealth, or ~/.local/state/diskhealth where the variable is
//   unset, empty or relative; created 0700 on the first write. A drive's file is named from its
//   UDI (fileName()) so that two drives never share one.
// - load() reads a file as far as it is sound: torn, damaged or unknown lines, values that do not
//   parse or are absurd, and times more than a day past now (or past the file's last write, after
//   a clock that jumped back) are skipped, points out of order are sorted. A file whose header or UDI is not this drive's is foreign and gives no history. Such a
//   file (damaged or foreign) gets one warning in the log per monitor run and is rewritten whole at
//   the next write, kept beside as <name>.history.damaged (only the latest). Only what is read of
//   a file counts, at most 1 MiB: a real one is never larger than sizeBound.
// - record() takes one completed read and returns the drive's history with it. It writes only what
//   is new: the point of each counter whose value changed, and the day's mark when the day is new
//   or its temperature range widens; a power-on-hours change within the day is not news. New lines
//   are appended in one write(2) with O_APPEND; a file that would pass sizeBound, a damaged one
//   and a new one are written whole to a temporary file in the folder, synced and renamed over.
//   A whole write keeps two years: older points are dropped but each counter's first, day marks
//   older than 90 days become ranges of days read (their power-on hours kept once a week), then
//   the oldest points go first, never a counter's first, until the file fits.
// - A read dated before the file's latest point (a clock that jumped back) is recorded at that
//   point's time, so the points keep their order.
// - A folder or file that cannot be written costs the history, nothing else: one warning per
//   monitor run, and record() still returns the history with this read in it.
// - Nothing is held between calls but which warnings were given.
// Left to the caller: one store per state folder in the process, one thread, the UDI and a
// trustworthy reading (Counters).
#pragma once

#include "judging/earlywarnings.h"
#include "judging/trends.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>

#include <optional>

class HistoryStore
{
public:
    // The most a drive's file may hold, in bytes.
    static constexpr qint64 sizeBound = 16 * 1024;
    // How long change points and day ranges are kept, in days.
    static constexpr int keptDays = 2 * 365;
    // How long each day keeps its own mark with temperatures, in days.
    static constexpr int detailedDays = 90;

    // One day the drive was read, with the power-on hours of its first read and its temperature range.
    struct DayMark {
        QDate date;
        std::optional<qint64> powerOnHours;
        std::optional<int> lowest;
        std::optional<int> highest;
    };
    // Consecutive days the drive was read, merged from day marks older than detailedDays.
    struct DayRange {
        QDate from;
        QDate to;
    };

    struct History {
        // By counter id (Counters::name, "power-on-hours", "self-test-failed-lba"), oldest first.
        QMap<QString, Trends::Points> counters;
        QVector<DayMark> days; // by date
        QVector<DayRange> ranges; // by date

        bool isEmpty() const { return counters.isEmpty() && days.isEmpty() && ranges.isEmpty(); }
        // Every series as the bus shows it: the counters, and from the days "seen" (1 at each day's
        // 00:00 UTC, ranges expanded), "temperature-min", "temperature-max" and "power-on-hours".
        QMap<QString, Trends::Points> series() const;
    };

    // What one read brings.
    struct Reading {
        QHash<QString, qint64> counters; // by counter id
        std::optional<qint64> powerOnHours;
        std::optional<int> temperature;
    };

    enum class Status {
        Sound, // read whole, or no file yet
        Damaged, // read as far as it is sound
        Foreign, // another drive's, another format, or no history file at all
        Unreadable, // the file is there but cannot be read
    };

    struct Loaded {
        History history;
        Status status = Status::Sound;
        qint64 size = -1; // the file's, in bytes; -1 when there is none
    };

    // What a read brings, from its assessment: the kept counters, the failed self-test's block
    // as "self-test-failed-lba", the power-on hours and the temperature.
    static Reading readingOf(const EarlyWarnings::Assessment &assessment);

    static QString folder();
    // The file's name in the folder: the UDI's last part made safe, and part of its SHA-256.
    static QString fileName(const QString &udi);

    explicit HistoryStore(const QString &folder = HistoryStore::folder());

    QString filePath(const QString &udi) const;
    Loaded load(const QString &udi, const QDateTime &now = QDateTime::currentDateTimeUtc());
    History record(const QString &udi, const Reading &reading, const QDateTime &time);
    // Records the read of this assessment and grades each of its warnings' trend from the drive's
    // history with it (Trends::grade on the warning's counter, Counters::ofWarning).
    Trends::ByWarning recordAndGrade(const QString &udi, const EarlyWarnings::Assessment &assessment, const QDateTime &time);

private:
    bool writeWhole(const QString &udi, const History &history, qint64 now, bool keepDamaged);
    bool append(const QString &udi, const QByteArray &lines);
    void cannotWrite(const QString &why);

    const QString m_folder;
    // The drives whose damaged or foreign file was warned about, until it is rewritten.
    QSet<QString> m_warned;
    bool m_warnedUnwritable = false;
};
