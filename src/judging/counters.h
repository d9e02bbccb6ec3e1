// SPDX-License-Identifier: GPL-2.0-or-later
// The counters of a smartctl JSON report that a drive's history keeps, read by the same trust rules
// as the early warnings, and which counter each early warning's value comes from.
//
// Promises:
// - A pure function of the report: no I/O, clock, bus or translation; Qt Core only.
// - read() takes each counter where the report gives a value the early warnings would trust (a
//   whole number within [0, bound]); a counter missing, of the wrong type, negative, absurd or not
//   whole is absent, with a debug line naming its member. The report's members and the ATA
//   attribute table are each walked once.
// - A counter's value is the one the early warning mapped to it shows (NVMe's critical warning
//   without its temperature bit, SCSI's read and write errors summed).
// - Ids are stable, as written to history files and shown on the bus ("ata-197").
// Left to the caller: the power-on hours and temperature (EarlyWarnings::Assessment), keeping and
// judging the history.
#pragma once

#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <array>
#include <optional>

class ReportSections;

namespace Counters {

enum class Id {
    Ata5,
    Ata10,
    Ata187,
    Ata188,
    Ata196,
    Ata197,
    Ata198,
    Ata199,
    NvmeMediaErrors,
    NvmeErrorLogEntries,
    NvmeAvailableSpare,
    NvmePercentageUsed,
    NvmeCriticalWarning,
    ScsiGrownDefects,
    ScsiUncorrectedErrors,
};
constexpr int count = int(Id::ScsiUncorrectedErrors) + 1;

// Above this a counter is taken as several counters a vendor packed into one raw value (Seagate's
// 48-bit raw fields, for one), not as a count. No drive counts four billion bad sectors and still
// answers.
constexpr qint64 bound = Q_INT64_C(1) << 32;

// "ata-5", "nvme-media-errors", ...
QLatin1String name(Id id);
std::optional<Id> fromName(const QString &name);
// The report member the counter is read from, as a warning names it.
QLatin1String member(Id id);

struct Values {
    std::array<std::optional<qint64>, count> values;

    const std::optional<qint64> &operator[](Id id) const { return values[size_t(id)]; }
    std::optional<qint64> &operator[](Id id) { return values[size_t(id)]; }
};

Values read(const QJsonObject &report);
// The same from the report's members as one walk found them.
Values read(const ReportSections &report);

// The integer in value within [0, limit]; anything else is nothing, with a debug line naming member.
std::optional<qint64> trusted(const QJsonValue &value, QLatin1String member, qint64 limit = bound);

// The counter an early warning's value comes from ("pending-sectors" → "ata-197"); the pseudo
// counter "self-test-failed-lba" for "self-test-failed"; empty for an id without one.
QString ofWarning(const QString &warningId);

} // namespace Counters
