// SPDX-License-Identifier: GPL-2.0-or-later
// The top-level members of one smartctl JSON report that the judging reads, found in one pass over
// the report's members, so that the warnings, counters and self-tests each take their part without
// a lookup of their own.
//
// Promises:
// - A pure function of the report: no I/O, clock, bus or translation; Qt Core only.
// - value(section) is what report.value(name) gives: Undefined where the report lacks the member
//   (contains() false), else the member of whatever JSON type the report has it.
// - The report's members are walked once, whatever their number; values share the report's data.
// Left to the caller: judging the values (their types and ranges are not checked here).
#pragma once

#include <QJsonObject>
#include <QJsonValue>

class ReportSections
{
public:
    enum Section {
        Device, // "device"
        RotationRate, // "rotation_rate"
        SerialNumber, // "serial_number"
        FirmwareVersion, // "firmware_version"
        UserCapacity, // "user_capacity"
        PowerOnTime, // "power_on_time"
        Temperature, // "temperature"
        NvmeTemperatureThreshold, // "nvme_composite_temperature_threshold"
        AtaSmartData, // "ata_smart_data"
        AtaAttributes, // "ata_smart_attributes"
        AtaSelfTestLog, // "ata_smart_self_test_log"
        NvmeHealthLog, // "nvme_smart_health_information_log"
        NvmeSelfTestLog, // "nvme_self_test_log"
        ScsiGrownDefects, // "scsi_grown_defect_list"
        ScsiErrorCounters, // "scsi_error_counter_log"
        SectionCount
    };

    explicit ReportSections(const QJsonObject &report);

    bool contains(Section section) const { return m_index[section] >= 0; }
    QJsonValue value(Section section) const
    {
        return contains(section) ? (m_report.constBegin() + m_index[section]).value() : QJsonValue(QJsonValue::Undefined);
    }
    QJsonObject object(Section section) const { return value(section).toObject(); }

private:
    // Where each section is among the report's members, -1 where it lacks it: an index costs
    // nothing to keep, a value is made only when it is read.
    QJsonObject m_report;
    int m_index[SectionCount];
};
