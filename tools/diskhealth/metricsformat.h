// SPDX-License-Identifier: GPL-2.0-or-later
// The Prometheus text exposition format (0.0.4) of the drives' health, as the node exporter's
// textfile collector reads it.
//
// Promises:
// - encode() is a pure function of its input: no I/O, clock, bus or translation.
// - Every family has exactly one HELP and one TYPE (gauge) line, the families come in the fixed
//   order of families(), and a family with no sample is left out whole.
// - Every sample carries the drive's labels device, model, serial and udi (then its own, such as
//   id), label values escaped as the format requires (\ " and line feed as \\ \" \n) and any byte
//   that is not UTF-8 (a lone surrogate of the text) replaced with U+FFFD.
// - diskhealth_smart_passed is 0 for a drive with readOk false, whatever its smartPassed says.
// - The text ends with a line feed; no drives give an empty text.
// Left to the caller: judging the reports (DriveMetrics, see drivemetrics.h) and writing the text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace MetricsFormat {

struct Warning {
    QString id;
    qint64 value = 0;
    bool urgent = false;
};

// One drive's values; an empty optional leaves its sample out.
struct Drive {
    QString device;
    QString model;
    QString serial;
    QString udi;

    bool readOk = false;
    QString readError; // why the read failed; empty when it did not
    std::optional<qint64> readTimestamp; // seconds since the epoch
    bool asleep = false;
    bool smartPassed = false; // counts only with readOk
    QVector<Warning> warnings;
    std::optional<int> temperature; // degrees Celsius
    std::optional<int> temperatureWarning;
    std::optional<qint64> powerOnSeconds;
    std::optional<double> nvmePercentageUsed; // a ratio: 1 is 100 %
    std::optional<double> nvmeAvailableSpare;
    std::optional<bool> selfTestPassed;
    QString selfTestState; // SelfTests::stateName(); empty: no info sample
    QString selfTestType;
};

// The family names, in the order encode() writes them.
QStringList families();

// value as a label value, quotes not included.
QByteArray escapedLabelValue(const QString &value);

QByteArray encode(const QVector<Drive> &drives);

} // namespace MetricsFormat
