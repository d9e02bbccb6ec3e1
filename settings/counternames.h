// SPDX-License-Identifier: GPL-2.0-or-later
// The readable names, one-line explanations and units of a drive's SMART counters, for the
// window's counter table: every ATA attribute smartctl names, and every counter of the NVMe
// health log and of the SCSI error counter log.
//
// Promises:
// - describe() gives every record of the Health interface's attributes a translated name, a
//   one-line explanation and its value in words: the raw value in its unit where the unit is known
//   ("1,975 sectors", "7 years, 178 days", "25 °C", "33.17 TB", "10%"), else smartctl's own raw
//   text, else the number. Never an empty name or explanation.
// - ATA attributes are known by smartctl's name, since makers give the same number other
//   meanings (231 is the temperature on one drive and the life left on another); the attributes
//   the monitor keeps a history of (ATA 5, 10, 187, 188, 196, 197, 198, 199, 9, NVMe's media errors,
//   error-log entries, spare, endurance and critical warning, SCSI's grown defects and uncorrected
//   errors) are named as the history names them (WarningTexts::counterName), whatever smartctl
//   calls them. A name the table lacks is made readable from smartctl's own ("Unknown SSD
//   Attribute"), with an explanation that says it is the maker's.
// - knows() says whether the table has the counter by name (for tests: every attribute of the
//   real reports is known).
// - warnedBy() says whether an early warning (by id) reads its value from a record.
// - ataWearUsed() is an ATA SSD's rated life used in per cent from its wear attribute (177
//   Wear_Leveling_Count, 231 SSD_Life_Left or 233 Media_Wearout_Indicator, whose normalised value
//   falls from 100), -1 without one.
// Left to the caller: the translation catalogue (platform/i18n) and the process locale.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace CounterNames {

struct Described {
    QString name;
    QString explanation;
    QString value;
};

// record: an attribute record as the bus gives it (ATA: "id", "name", "raw", "rawString", ...;
// NVMe and SCSI: "name", "value"); powerOnHours: the drive's, -1 when unknown (smartctl's reading
// of attribute 9, which some makers count in minutes or seconds).
Described describe(const QVariantMap &record, qint64 powerOnHours = -1);

bool knows(const QVariantMap &record);

bool warnedBy(const QString &warningId, const QVariantMap &record);

int ataWearUsed(const QVariantList &attributes);

} // namespace CounterNames
