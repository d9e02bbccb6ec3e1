// SPDX-License-Identifier: GPL-2.0-or-later
// Early warnings: the signs of trouble a smartctl JSON report shows while the drive's own verdict
// may still say "passed", with the facts about the drive that go with them.
//
// Promises:
// - A pure function of the report: no I/O, clock, bus or translation; Qt Core only.
// - Warnings come in a stable order (the order of the rule table), each id at most once, each
//   naming the JSON member it was read from and the threshold its value passed.
// - A counter that is missing, of the wrong JSON type, negative or absurd (a raw value a vendor
//   packs several counters into) gives no warning and a debug line, never a false alarm.
// - Temperature is shown, never a warning: it is in Assessment::temperature only.
// - Each warning's value is the one its counter (Counters::ofWarning) has in Assessment::counters.
// - A fact the report does not give is empty (std::nullopt or an empty string), never a zero.
// Left to the caller: the translated sentence of a warning (WarningTexts), baselines and whether
// to notify.
#pragma once

#include "counters.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <optional>

namespace EarlyWarnings {

enum class DriveKind { Unknown, Hdd, Ssd, Nvme, Scsi };

// "hdd", "ssd", "nvme", "scsi" or "unknown": the names on the bus and in --json.
QString kindName(DriveKind kind);

struct Warning {
    QString id; // stable, e.g. "reallocated-sectors", "pending-sectors", "nvme-media-errors"
    qint64 value = 0; // the counter's value
    qint64 threshold = 0; // the warning holds while value > threshold (whileBelow: value < threshold)
    bool urgent = false; // may notify; the others are shown only
    bool whileBelow = false; // a reserve running out (NVMe spare): holds while value < threshold
    QString member; // the report's member it was read from, e.g. "ata_smart_attributes.table[id=197].raw.value"

    bool operator==(const Warning &other) const;
};

struct Temperature {
    std::optional<int> current; // degrees Celsius
    std::optional<int> warning; // the drive's own warning threshold, where the report gives one
    std::optional<int> critical;
    bool isHot() const { return current && warning && *current > *warning; }
};

struct Assessment {
    DriveKind kind = DriveKind::Unknown;
    QString serial;
    QString firmware;
    std::optional<qint64> capacity; // bytes
    std::optional<qint64> powerOnHours;
    Temperature temperature;
    QVector<Warning> warnings;
    // The kept counters the warnings were read from (a drive's history records them).
    Counters::Values counters;
};

// report: the top-level object of one smartctl --json report.
Assessment assess(const QJsonObject &report);

} // namespace EarlyWarnings
