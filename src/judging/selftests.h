// SPDX-License-Identifier: GPL-2.0-or-later
// Self-tests as a smartctl JSON report shows them: the drive's current or last test, the tests it
// offers and their durations, and the newest logged result.
//
// Promises:
// - Pure functions of the report: no I/O, clock, bus or translation; Qt Core only.
// - ATA: a test runs while ata_smart_data.self_test.status has 15 in its high nibble
//   (remaining_percent then); otherwise the last test is the newest entry of the self-test logs
//   (standard and extended, the newer by lifetime_hours; the extended one on a tie). NVMe: a test
//   runs while nvme_self_test_log.current_self_test_operation is not 0; otherwise the last test is
//   the log's first (newest) entry. An entry with neither passed nor failed (ATA: no "passed"
//   member and a status of 1 or 2, host abort or reset; NVMe: results 1-4, 8, 9) is Aborted.
// - A fact the report lacks is unknown (-1 for numbers, Type::Unknown), never a zero.
// Left to the caller: the words for a status (translation) and what to do about a failed test.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class ReportSections;

namespace SelfTests {

enum class State { None, Running, Passed, Failed, Aborted };
enum class Type { Unknown, Short, Extended, Conveyance };

// "none", "running", ... and "short", "extended", "conveyance" or "" (Unknown): the bus names.
QString stateName(State state);
QString typeName(Type type);
// The inverse of typeName for the three types; nullopt for anything else.
std::optional<Type> typeFromName(const QString &name);

struct Status {
    State state = State::None;
    Type type = Type::Unknown;
    int percentRemaining = -1;
    qint64 failingLba = -1;
    // Of a failed ATA test: the status's high nibble (7 a read error, 5 electrical, 6 servo, ...);
    // of NVMe its result code (5 fatal, 6 unknown segment, 7 a segment failed); else -1.
    int failureCode = -1;
    bool isNvme = false;
    // The power-on hours the drive had when the logged test ran, -1 when unknown. ATA's standard
    // log counts them in 16 bits, so past 65,535 hours they start again from 0.
    qint64 lifetimeHours = -1;
    // The report member the last test was read from, for warnings.
    QString member;
};

// What a failed ATA test found, by its status's high nibble: "electrical" (5), "servo" (6),
// "read" (7), "handling" (8), else "" (also for every NVMe failure, whose codes say no more).
QString findingName(const Status &status);
// The failureCode of a finding name; -1 for "" and anything else.
int failureCodeOf(const QString &finding);

// The current test when one runs, else the newest logged one (State::None without any).
Status status(const QJsonObject &report);

// The newest logged test, whatever runs now; State::None without a log entry.
Status newestLogged(const QJsonObject &report);
Status newestLogged(const ReportSections &report);

// One entry of an ATA self-test log (an element of ata_smart_self_test_log.*.table) or of the NVMe
// one (nvme_self_test_log.table), by the rules above; an unused NVMe entry is State::None.
Status ataLogEntry(const QJsonObject &entry);
Status nvmeLogEntry(const QJsonObject &entry);

// The drive's own estimate of each type's minutes, by typeName ("short", "extended", "conveyance"),
// from ata_smart_data.self_test.polling_minutes; the types it gives no estimate for are left out
// (smartctl's NVMe reports give none).
QVariantMap minutes(const QJsonObject &report);

// Whether the drive offers a test of type: nullopt when the report does not tell.
std::optional<bool> offers(const QJsonObject &report, Type type);

} // namespace SelfTests
