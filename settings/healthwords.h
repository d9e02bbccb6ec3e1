// SPDX-License-Identifier: GPL-2.0-or-later
// The window's own words for what the monitor publishes of a drive's health: its early warnings,
// smartctl's signs of trouble and its self-tests, built from the ids and values of the Health
// interface in the window's language. No sentence the monitor wrote is shown: the monitor may
// speak another language than the window.
//
// Promises:
// - warningText(): a warnings record's sentence as the monitor's code says it (WarningTexts, with
//   the record's trend, rise and accepted value), dated as of the drive's last read.
// - signTexts(): a sentence for each of smartctl's signs ("signs"), in their order: the counters
//   the drive rates as failing, now or before, by their names in the counter table ("The drive
//   rates 1 of its counters as failing: reallocated sectors."); its error log, with NVMe's count
//   of entries; the self-test log, left out when an early warning says the last test failed. An
//   unknown sign gives no sentence.
// - selfTestText(): a selfTest record (or a selfTests one) in words, WarningTexts::selfTestSentence.
// - selfTestLog(): every logged test in words, newest first by the drive's power-on hours (ATA's
//   log counts them in 16 bits: an hour the drive's own hours show to have wrapped is taken past
//   65,535); `newest` the newest of each type; `extendedFailure` a sentence when the newest
//   extended test failed, with its hour and sector and the short tests that passed since, empty
//   otherwise.
// Left to the caller: the translation catalogue (platform/i18n), the process locale.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace HealthWords {

QString warningText(const QVariantMap &warning, const QDate &today);

// kind: the drive's ("nvme", ...); attributes and warnings: its bus records.
QStringList signTexts(const QStringList &signs, const QVariantList &attributes, const QVariantList &warnings,
                      const QString &kind);

QString selfTestText(const QVariantMap &record, const QString &kind);

struct SelfTestLog {
    // Each {hours (x, -1 unknown), hoursText, test ("short", "extended", "conveyance" or ""),
    // typeText, resultText, state, failed (b)}.
    QVariantList entries;
    QVariantList newest;
    QString extendedFailure;
};
SelfTestLog selfTestLog(const QVariantList &selfTests, qint64 powerOnHours, const QString &kind);

} // namespace HealthWords
