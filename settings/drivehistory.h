// SPDX-License-Identifier: GPL-2.0-or-later
// One drive's history as the monitor keeps it (History() of its health object), made into what
// the drive's page draws: a chart per counter that changed, the temperature's daily range of the
// last 30 days, and when the drive was first seen. QML type DriveHistory.
//
// Promises:
// - Fetches History() when it is given a drive the monitor publishes, and again after each read
//   of that drive (its lastRead moves) or when the drive is published anew; never otherwise, so
//   only a page that shows a drive asks. A reply to an earlier fetch is dropped. While the drive
//   is not published the last history stays.
// - counters: the counters the window knows whose value changed (two or more different values),
//   in a fixed order, each {id, name, unit ("", "percent" or "code"), points [{time, value}]
//   (time in ms since the epoch, oldest first, a point only where the value changed), end (ms:
//   the last read, or the last point if later), accepted (the value the user accepted, -1
//   none), trend (of the drive's early warning on it, else ""), text (that warning's sentence,
//   with its trend in words after it where the sentence does not say it, else one of the
//   window's own saying how it went)}. Points with a negative value or time are
//   left out; the day marks, power-on hours, temperatures and the failed self-test's block are
//   not counters here.
// - temperature: the days of the last 30 (to today, UTC days as the monitor keeps them) with a
//   reading, each {day (ms, 00:00 UTC), min, max}, oldest first; temperatureFrom and
//   temperatureTo the 30 days' bounds; temperatureText the range in words, with the drive's own
//   limit and the days above it where the drive gives one.
// - firstSeen: the earliest point of any counter or day mark; invalid without any.
// - hasCharts: a counter to draw, or a temperature on two days or more (one day tells no more
//   than the temperature itself).
// - A monitor without History() (an older one) gives no charts and no error; a failed call keeps
//   what was shown and says why in `error`, in words and what to do (ErrorWords), with the bus's
//   technical text in `errorDetails` (both empty again after a success).
// Left to the caller: drawing; running the event loop.
#pragma once

// Whole, not declared: Qt 6's meta-object code wants the type of a property complete.
#include "healthsource.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVector>

class QDBusMessage;

class DriveHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DriveHealthState *drive READ drive WRITE setDrive NOTIFY driveChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString errorDetails READ errorDetails NOTIFY changed)
    Q_PROPERTY(QVariantList counters READ counters NOTIFY changed)
    Q_PROPERTY(QVariantList temperature READ temperature NOTIFY changed)
    Q_PROPERTY(double temperatureFrom READ temperatureFrom NOTIFY changed)
    Q_PROPERTY(double temperatureTo READ temperatureTo NOTIFY changed)
    Q_PROPERTY(QString temperatureText READ temperatureText NOTIFY changed)
    Q_PROPERTY(QDateTime firstSeen READ firstSeen NOTIFY changed)
    Q_PROPERTY(bool hasCharts READ hasCharts NOTIFY changed)

public:
    struct Point {
        qint64 time = 0; // seconds since the epoch
        qint64 value = 0;
    };
    // By counter id, as History() gives them.
    using Points = QMap<QString, QVector<Point>>;

    // What the page draws, from the points, the drive's warning records (DriveHealthState's),
    // its own temperature limit (-1000 unknown), its last read and the time now.
    struct Charts {
        QVariantList counters;
        QVariantList temperature;
        double temperatureFrom = 0;
        double temperatureTo = 0;
        QString temperatureText;
        QDateTime firstSeen;

        bool operator==(const Charts &other) const;
    };
    static Charts charts(const Points &points, const QVariantList &warnings, int temperatureLimit,
                         const QDateTime &lastRead, const QDateTime &now);

    // History()'s reply (a{sa(xx)}) as points; false when it is not of that type.
    static bool read(const QDBusMessage &reply, Points *points);

    explicit DriveHistory(QObject *parent = nullptr);
    ~DriveHistory() override;

    DriveHealthState *drive() const;
    void setDrive(DriveHealthState *drive);
    bool loaded() const;
    QString error() const;
    QString errorDetails() const;
    QVariantList counters() const;
    QVariantList temperature() const;
    double temperatureFrom() const;
    double temperatureTo() const;
    QString temperatureText() const;
    QDateTime firstSeen() const;
    bool hasCharts() const;

Q_SIGNALS:
    void driveChanged();
    void changed();

private:
    // Fetches when the drive is published at a new path or was read since the last fetch.
    void follow();
    void fetch();
    void finish(const QDBusMessage &reply);
    // The charts anew from the points and the drive's values; whether they changed.
    bool update();

    QPointer<DriveHealthState> m_drive;
    QString m_fetchedPath;
    QDateTime m_fetchedRead;
    quint64 m_generation = 0;
    bool m_loaded = false;
    QString m_error;
    QString m_errorDetails;
    Points m_points;
    Charts m_charts;
};
