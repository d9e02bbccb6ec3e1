// SPDX-License-Identifier: GPL-2.0-or-later
// Finds the judged members of a report in one walk over its members: a walk costs less than a
// lookup per member, and far less on the short reports of a drive that could not be read.
#include "reportsections.h"

#include <QLatin1String>

namespace {

// By ReportSections::Section.
const QLatin1String names[] = {
    QLatin1String("device"),
    QLatin1String("rotation_rate"),
    QLatin1String("serial_number"),
    QLatin1String("firmware_version"),
    QLatin1String("user_capacity"),
    QLatin1String("power_on_time"),
    QLatin1String("temperature"),
    QLatin1String("nvme_composite_temperature_threshold"),
    QLatin1String("ata_smart_data"),
    QLatin1String("ata_smart_attributes"),
    QLatin1String("ata_smart_self_test_log"),
    QLatin1String("nvme_smart_health_information_log"),
    QLatin1String("nvme_self_test_log"),
    QLatin1String("scsi_grown_defect_list"),
    QLatin1String("scsi_error_counter_log"),
};
static_assert(sizeof(names) / sizeof(names[0]) == ReportSections::SectionCount, "one name per section");

} // namespace

ReportSections::ReportSections(const QJsonObject &report)
    : m_report(report)
{
    for (int &index : m_index) {
        index = -1;
    }
    // Qt keeps an object's keys unique (the last of a repeated key wins), so the walk finds what
    // value() would.
    int index = 0;
    for (auto it = report.constBegin(), end = report.constEnd(); it != end; ++it, ++index) {
        const QString key = it.key();
        for (int section = 0; section < SectionCount; ++section) {
            if (key.size() == names[section].size() && key == names[section]) {
                m_index[section] = index;
                break;
            }
        }
    }
}
