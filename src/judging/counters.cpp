// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the kept counters out of one smartctl JSON report: the ATA attribute table in one pass,
// the NVMe health log and the SCSI logs by member.
#include "counters.h"

#include "hubd_debug.h"
#include "reportsections.h"

#include <QCborArray>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <utility>

namespace {

using Counters::Id;

struct Entry {
    Id id;
    const char *name;
    const char *member;
    int attribute; // the ATA attribute, 0 for the others
};

const Entry entries[] = {
    {Id::Ata5, "ata-5", "ata_smart_attributes.table[id=5].raw.value", 5},
    {Id::Ata10, "ata-10", "ata_smart_attributes.table[id=10].raw.value", 10},
    {Id::Ata187, "ata-187", "ata_smart_attributes.table[id=187].raw.value", 187},
    {Id::Ata188, "ata-188", "ata_smart_attributes.table[id=188].raw.value", 188},
    {Id::Ata196, "ata-196", "ata_smart_attributes.table[id=196].raw.value", 196},
    {Id::Ata197, "ata-197", "ata_smart_attributes.table[id=197].raw.value", 197},
    {Id::Ata198, "ata-198", "ata_smart_attributes.table[id=198].raw.value", 198},
    {Id::Ata199, "ata-199", "ata_smart_attributes.table[id=199].raw.value", 199},
    {Id::NvmeMediaErrors, "nvme-media-errors", "nvme_smart_health_information_log.media_errors", 0},
    {Id::NvmeErrorLogEntries, "nvme-error-log-entries", "nvme_smart_health_information_log.num_err_log_entries", 0},
    {Id::NvmeAvailableSpare, "nvme-available-spare", "nvme_smart_health_information_log.available_spare", 0},
    {Id::NvmePercentageUsed, "nvme-percentage-used", "nvme_smart_health_information_log.percentage_used", 0},
    {Id::NvmeCriticalWarning, "nvme-critical-warning", "nvme_smart_health_information_log.critical_warning", 0},
    {Id::ScsiGrownDefects, "scsi-grown-defects", "scsi_grown_defect_list", 0},
    {Id::ScsiUncorrectedErrors, "scsi-uncorrected-errors", "scsi_error_counter_log.{read,write}.total_uncorrected_errors", 0},
};
static_assert(sizeof(entries) / sizeof(entries[0]) == Counters::count, "one entry per counter");

const Entry &entryOf(Id id)
{
    return entries[size_t(id)];
}

// Where each NVMe counter sits in the health log.
const std::pair<Id, const char *> nvmeMembers[] = {
    {Id::NvmeMediaErrors, "media_errors"},
    {Id::NvmeErrorLogEntries, "num_err_log_entries"},
    {Id::NvmeAvailableSpare, "available_spare"},
    {Id::NvmePercentageUsed, "percentage_used"},
};

void readAtaTable(const ReportSections &report, Counters::Values &values)
{
    const QJsonValue table = report.object(ReportSections::AtaAttributes).value(QLatin1String("table"));
    if (!table.isArray()) {
        return;
    }
    // smartctl lists each attribute once; a second entry of the same id is not read.
    bool seen[Counters::count] = {};
    // The rows are read through the CBOR view of the same data, which Qt shares rather than copies:
    // it reaches a row's members without the copies of each row a JSON value makes, and the
    // table is most of what a report's judging reads. The values judged are turned back into
    // JSON values, so that they are judged as before.
    const QCborArray rows = QCborArray::fromJsonArray(table.toArray());
    for (const QCborValue &row : rows) {
        const int number = row[QLatin1String("id")].toJsonValue().toInt(-1);
        for (const Entry &entry : entries) {
            if (entry.attribute == number && number > 0 && !seen[size_t(entry.id)]) {
                seen[size_t(entry.id)] = true;
                values[entry.id] = Counters::trusted(row[QLatin1String("raw")][QLatin1String("value")].toJsonValue(),
                                                     QLatin1String(entry.member));
                break;
            }
        }
    }
    for (const Entry &entry : entries) {
        if (entry.attribute > 0 && !seen[size_t(entry.id)]) {
            qCDebug(HUBD) << "not in the report:" << entry.member;
        }
    }
}

void readNvmeLog(const ReportSections &report, Counters::Values &values)
{
    const QJsonValue logValue = report.value(ReportSections::NvmeHealthLog);
    if (!logValue.isObject()) {
        return;
    }
    const QJsonObject log = logValue.toObject();
    for (const auto &[id, name] : nvmeMembers) {
        values[id] = Counters::trusted(log.value(QLatin1String(name)), QLatin1String(entryOf(id).member));
    }
    // critical_warning is a byte of bits; bit 1 (0x02) says the temperature passed a threshold,
    // which is shown as the temperature, never a warning, so it is no part of the counter.
    const QLatin1String member(entryOf(Id::NvmeCriticalWarning).member);
    if (const std::optional<qint64> bits = Counters::trusted(log.value(QLatin1String("critical_warning")), member, 0xff)) {
        values[Id::NvmeCriticalWarning] = *bits & ~qint64(0x02);
    }
}

void readScsiLogs(const ReportSections &report, Counters::Values &values)
{
    if (report.contains(ReportSections::ScsiGrownDefects)) {
        values[Id::ScsiGrownDefects] =
            Counters::trusted(report.value(ReportSections::ScsiGrownDefects), QLatin1String(entryOf(Id::ScsiGrownDefects).member));
    }
    // Read and write together: either means data the drive could not give back or keep.
    const QJsonObject log = report.object(ReportSections::ScsiErrorCounters);
    const std::pair<const char *, const char *> directions[] = {
        {"read", "scsi_error_counter_log.read.total_uncorrected_errors"},
        {"write", "scsi_error_counter_log.write.total_uncorrected_errors"},
    };
    for (const auto &[direction, member] : directions) {
        if (!log.contains(QLatin1String(direction))) {
            continue;
        }
        const std::optional<qint64> errors = Counters::trusted(
            log.value(QLatin1String(direction)).toObject().value(QLatin1String("total_uncorrected_errors")), QLatin1String(member));
        if (errors) {
            std::optional<qint64> &sum = values[Id::ScsiUncorrectedErrors];
            sum = sum.value_or(0) + *errors;
        }
    }
}

} // namespace

namespace Counters {

QLatin1String name(Id id)
{
    return QLatin1String(entryOf(id).name);
}

std::optional<Id> fromName(const QString &text)
{
    for (const Entry &entry : entries) {
        if (text == QLatin1String(entry.name)) {
            return entry.id;
        }
    }
    return std::nullopt;
}

QLatin1String member(Id id)
{
    return QLatin1String(entryOf(id).member);
}

std::optional<qint64> trusted(const QJsonValue &value, QLatin1String member, qint64 limit)
{
    if (value.isUndefined() || value.isNull()) {
        qCDebug(HUBD) << "not in the report:" << member;
        return std::nullopt;
    }
    if (!value.isDouble()) {
        qCDebug(HUBD) << "not a number, ignored:" << member << value;
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number)) {
        qCDebug(HUBD) << "not a whole number, ignored:" << member << number;
        return std::nullopt;
    }
    if (number < 0 || number > static_cast<double>(limit)) {
        qCDebug(HUBD) << "out of range, ignored:" << member << number;
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

Values read(const QJsonObject &report)
{
    return read(ReportSections(report));
}

Values read(const ReportSections &report)
{
    Values values;
    readAtaTable(report, values);
    readNvmeLog(report, values);
    readScsiLogs(report, values);
    return values;
}

QString ofWarning(const QString &warningId)
{
    static const std::pair<const char *, const char *> table[] = {
        {"reallocated-sectors", "ata-5"},
        {"reported-uncorrectable", "ata-187"},
        {"pending-sectors", "ata-197"},
        {"offline-uncorrectable", "ata-198"},
        {"nvme-media-errors", "nvme-media-errors"},
        {"nvme-critical-warning", "nvme-critical-warning"},
        {"nvme-spare-below-threshold", "nvme-available-spare"},
        {"nvme-worn-out", "nvme-percentage-used"},
        {"scsi-grown-defects", "scsi-grown-defects"},
        {"scsi-uncorrected-errors", "scsi-uncorrected-errors"},
        // No counter of the report: the warning's own value, the failing block, kept as one.
        {"self-test-failed", "self-test-failed-lba"},
    };
    for (const auto &[warning, counter] : table) {
        if (warningId == QLatin1String(warning)) {
            return QLatin1String(counter);
        }
    }
    return {};
}

} // namespace Counters
