// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the early warnings and the drive's facts out of one smartctl JSON report by one rule table.
#include "earlywarnings.h"

#include "counters.h"
#include "hubd_debug.h"
#include "reportsections.h"
#include "selftests.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <tuple>
#include <utility>

namespace EarlyWarnings {

QString kindName(DriveKind kind)
{
    switch (kind) {
    case DriveKind::Hdd:
        return QStringLiteral("hdd");
    case DriveKind::Ssd:
        return QStringLiteral("ssd");
    case DriveKind::Nvme:
        return QStringLiteral("nvme");
    case DriveKind::Scsi:
        return QStringLiteral("scsi");
    case DriveKind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

bool Warning::operator==(const Warning &other) const
{
    return id == other.id && value == other.value && threshold == other.threshold && urgent == other.urgent
        && whileBelow == other.whileBelow && member == other.member;
}

} // namespace EarlyWarnings

namespace {

using namespace EarlyWarnings;

// Capacities are byte counts and go well past the counter bound; a double holds them exactly to here.
constexpr qint64 capacityBound = Q_INT64_C(1) << 53;

using Counters::trusted;

// The drives a rule applies to, as bits.
constexpr unsigned HddBit = 1;
constexpr unsigned SsdBit = 2;
constexpr unsigned UnknownAtaBit = 4; // an ATA drive whose rotation the report does not give
constexpr unsigned NvmeBit = 8;
constexpr unsigned ScsiBit = 16;

struct Rule {
    const char *id;
    unsigned kinds; // the bits of the drives it applies to
    std::optional<Counters::Id> counter; // where its value comes from; none: the newest self-test
    qint64 threshold; // warns while the value is above (or, whileBelow, below) it
    bool urgent;
    bool whileBelow = false;
};

// The newest self-test, when it failed: the failing LBA where the log gives one, else 1. An old
// failure followed by a newer test that passed is history, no finding.
std::pair<std::optional<qint64>, QLatin1String> failedSelfTest(const ReportSections &report)
{
    const SelfTests::Status newest = SelfTests::newestLogged(report);
    QLatin1String member("ata_smart_self_test_log.standard.table[0]");
    if (newest.member.startsWith(QLatin1String("ata_smart_self_test_log.extended"))) {
        member = QLatin1String("ata_smart_self_test_log.extended.table[0]");
    } else if (newest.isNvme) {
        member = QLatin1String("nvme_self_test_log.table[0]");
    }
    if (newest.state != SelfTests::State::Failed) {
        return {std::nullopt, member};
    }
    return {newest.failingLba >= 0 ? newest.failingLba : 1, member};
}

// Retired blocks a healthy solid-state drive may report: flash wears out block by block and the
// drive replaces them from its spare area by design, so a handful says nothing. The real SSD
// reports of tests/data all show 0; counts in the tens are common on drives in good health, and
// a spare area holds thousands. A hundred is well past wear and still far from running out.
constexpr qint64 ssdRetiredBlocks = 100;

// The rules, in the order warnings are listed. Threshold: the warning holds while the value is
// above it. All are urgent: each is a count of data the drive lost or nearly lost, or its own
// alarm, which is worth a notification even while the drive's overall verdict says "passed".
//
// Never a rule, as none means trouble on its own:
// - ATA 188 (command timeout): vendors pack several counters into its raw value.
// - ATA 199 (interface CRC errors): a loose or poor cable, not the drive.
// - old entries of the error log and older self-test results: the report's exit status tells them.
// - the temperature: shown in Assessment::temperature.
const Rule rules[] = {
    // ATA 5: sectors the drive found bad and remapped to spares. On a hard disk each one is a
    // surface defect and they tend to multiply (Backblaze's drive statistics: any count above zero
    // raises the failure rate several times).
    {"reallocated-sectors", HddBit, Counters::Id::Ata5, 0, true},
    // On a solid-state drive (or an ATA drive of unknown rotation) retired blocks are wear.
    {"reallocated-sectors", SsdBit | UnknownAtaBit, Counters::Id::Ata5, ssdRetiredBlocks, true},
    // ATA 187: reads the drive's error correction could not recover, reported to the host.
    {"reported-uncorrectable", HddBit | SsdBit | UnknownAtaBit, Counters::Id::Ata187, 0, true},
    // ATA 197: sectors that could not be read and wait to be rewritten or remapped; their data is lost.
    {"pending-sectors", HddBit | SsdBit | UnknownAtaBit, Counters::Id::Ata197, 0, true},
    // ATA 198: sectors the drive's own offline scan could not read.
    {"offline-uncorrectable", HddBit | SsdBit | UnknownAtaBit, Counters::Id::Ata198, 0, true},
    // NVMe media and data integrity errors: unrecovered data (NVMe base specification, SMART log).
    {"nvme-media-errors", NvmeBit, Counters::Id::NvmeMediaErrors, 0, true},
    // The drive's own alarm bits, the temperature bit masked out.
    {"nvme-critical-warning", NvmeBit, Counters::Id::NvmeCriticalWarning, 0, true},
    // The spare area below the threshold the vendor set: the drive soon goes read-only. The
    // threshold is the drive's own, read from the report.
    {"nvme-spare-below-threshold", NvmeBit, Counters::Id::NvmeAvailableSpare, 0, true, true},
    // The drive's estimate of its used life; 100 means the vendor's endurance is spent.
    {"nvme-worn-out", NvmeBit, Counters::Id::NvmePercentageUsed, 99, true},
    // SCSI grown defects: blocks remapped since manufacture, as ATA 5 on a hard disk.
    {"scsi-grown-defects", ScsiBit, Counters::Id::ScsiGrownDefects, 0, true},
    // SCSI uncorrected read and write errors: data lost.
    {"scsi-uncorrected-errors", ScsiBit, Counters::Id::ScsiUncorrectedErrors, 0, true},
    // The drive's newest self-test failed: it found a sector it could not read (or worse) itself.
    // The threshold is -1 so that a failure at LBA 0 still holds; a failure at a higher LBA than
    // the one accepted notifies again.
    {"self-test-failed", HddBit | SsdBit | UnknownAtaBit | NvmeBit, std::nullopt, -1, true},
};

unsigned kindBit(DriveKind kind, const ReportSections &report)
{
    switch (kind) {
    case DriveKind::Hdd:
        return HddBit;
    case DriveKind::Ssd:
        return SsdBit;
    case DriveKind::Nvme:
        return NvmeBit;
    case DriveKind::Scsi:
        return ScsiBit;
    case DriveKind::Unknown:
        break;
    }
    return report.contains(ReportSections::AtaAttributes) ? UnknownAtaBit : 0u;
}

// By the protocol smartctl spoke, or without one by the logs only NVMe and SCSI drives have; an
// ATA drive by its rotation rate (0, or the text smartctl prints, for solid state).
DriveKind kindOf(const ReportSections &report)
{
    const QString protocol = report.object(ReportSections::Device).value(QLatin1String("protocol")).toString();
    if (protocol == QLatin1String("NVMe") || (protocol.isEmpty() && report.contains(ReportSections::NvmeHealthLog))) {
        return DriveKind::Nvme;
    }
    if (protocol == QLatin1String("SCSI") || (protocol.isEmpty() && report.contains(ReportSections::ScsiGrownDefects))) {
        return DriveKind::Scsi;
    }
    const QJsonValue rotation = report.value(ReportSections::RotationRate);
    if (rotation.isString() && rotation.toString() == QLatin1String("Solid State Device")) {
        return DriveKind::Ssd;
    }
    if (rotation.isDouble()) {
        const double rate = rotation.toDouble();
        if (rate == 0) {
            return DriveKind::Ssd;
        }
        if (rate > 0) {
            return DriveKind::Hdd;
        }
    }
    if (!rotation.isUndefined()) {
        qCDebug(HUBD) << "rotation_rate not understood:" << rotation;
    }
    return DriveKind::Unknown;
}

// A temperature in degrees Celsius. 0 is what smartctl leaves where a device gives none (RAID
// volumes): taken as absent, as is anything no working drive reaches.
std::optional<int> degrees(const QJsonValue &value, QLatin1String member)
{
    if (value.isUndefined()) {
        return std::nullopt;
    }
    const std::optional<qint64> number = trusted(value, member, 200);
    if (!number || *number == 0) {
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

Temperature temperatureOf(const ReportSections &report)
{
    Temperature temperature;
    const QJsonObject current = report.object(ReportSections::Temperature);
    temperature.current = degrees(current.value(QLatin1String("current")), QLatin1String("temperature.current"));
    // NVMe: the warning and critical composite temperatures (WCTEMP, CCTEMP) of the controller.
    const QJsonObject nvme = report.object(ReportSections::NvmeTemperatureThreshold);
    temperature.warning = degrees(nvme.value(QLatin1String("warning")), QLatin1String("nvme_composite_temperature_threshold.warning"));
    temperature.critical = degrees(nvme.value(QLatin1String("critical")), QLatin1String("nvme_composite_temperature_threshold.critical"));
    // SCSI: the trip temperature, at which the drive stops itself.
    if (!temperature.critical) {
        temperature.critical = degrees(current.value(QLatin1String("drive_trip")), QLatin1String("temperature.drive_trip"));
    }
    return temperature;
}

QString textOf(const QJsonValue &value, const char *name)
{
    if (!value.isUndefined() && !value.isString()) {
        qCDebug(HUBD) << "not a string, ignored:" << name << value;
    }
    return value.toString().trimmed();
}

} // namespace

namespace EarlyWarnings {

Assessment assess(const QJsonObject &object)
{
    // Every member the rules read, found in one walk over the report.
    const ReportSections report(object);
    Assessment assessment;
    assessment.kind = kindOf(report);
    assessment.serial = textOf(report.value(ReportSections::SerialNumber), "serial_number");
    assessment.firmware = textOf(report.value(ReportSections::FirmwareVersion), "firmware_version");
    if (report.contains(ReportSections::UserCapacity)) {
        assessment.capacity = trusted(report.object(ReportSections::UserCapacity).value(QLatin1String("bytes")),
                                      QLatin1String("user_capacity.bytes"), capacityBound);
    }
    if (report.contains(ReportSections::PowerOnTime)) {
        assessment.powerOnHours =
            trusted(report.object(ReportSections::PowerOnTime).value(QLatin1String("hours")), QLatin1String("power_on_time.hours"));
    }
    assessment.temperature = temperatureOf(report);

    const unsigned kind = kindBit(assessment.kind, report);
    assessment.counters = Counters::read(report);
    const Counters::Values &counters = assessment.counters;
    for (const Rule &rule : rules) {
        if (!(rule.kinds & kind)) {
            continue;
        }
        std::optional<qint64> value;
        QLatin1String member;
        if (rule.counter) {
            value = counters[*rule.counter];
            member = Counters::member(*rule.counter);
        } else {
            std::tie(value, member) = failedSelfTest(report);
        }
        if (!value) {
            continue;
        }
        qint64 threshold = rule.threshold;
        if (rule.whileBelow) {
            // The spare's threshold is the drive's own.
            const std::optional<qint64> own = trusted(report.object(ReportSections::NvmeHealthLog).value(QLatin1String("available_spare_threshold")),
                                                      QLatin1String("nvme_smart_health_information_log.available_spare_threshold"));
            if (!own) {
                continue;
            }
            threshold = *own;
        }
        const bool holds = rule.whileBelow ? *value < threshold : *value > threshold;
        if (holds) {
            Warning warning;
            warning.id = QLatin1String(rule.id);
            warning.value = *value;
            warning.threshold = threshold;
            warning.urgent = rule.urgent;
            warning.whileBelow = rule.whileBelow;
            warning.member = QString(member);
            assessment.warnings.append(warning);
        }
    }
    return assessment;
}

} // namespace EarlyWarnings
