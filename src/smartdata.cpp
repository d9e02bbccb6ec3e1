// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the few fields of a smartctl JSON report that decide how a drive is judged.
#include "smartdata.h"

#include "hubd_debug.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

QJsonObject rootObject(const QJsonDocument &document)
{
    // An empty document or an array root reads as an empty object.
    return document.object();
}

// Zero stands in for an unusable value: a missing key, a string, a fraction such as 2.5 or a
// number outside the range of int. The result then carries no failure bits, so checkValid()
// decides by the presence of smart_status alone.
int exitStatusOf(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1String("exit_status"));
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit in int is
    // undefined behaviour.
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(number);
}

} // namespace

SMARTCtlData::SMARTCtlData(const QJsonObject &object)
    : m_exitStatus(exitStatusOf(object))
{
}

SMART::Failures SMARTCtlData::failure() const
{
    return SMART::Failures(m_exitStatus);
}

// A missing or non-boolean "passed" reads as false, and the monitor marks the drive of a valid
// report as failed on that value.
SMARTStatus::SMARTStatus(const QJsonObject &object)
    : m_passed(object.value(QLatin1String("passed")).toBool(false))
{
}

SMARTData::SMARTData(const QJsonDocument &document)
    : m_smartctl(rootObject(document).value(QLatin1String("smartctl")).toObject())
    , m_status(rootObject(document).value(QLatin1String("smart_status")).toObject())
    , m_device(rootObject(document).value(QLatin1String("device")).toObject().value(QLatin1String("name")).toString())
    , m_valid(checkValid(document))
{
}

bool SMARTData::checkValid(const QJsonDocument &document) const
{
    const SMART::Failures failures = m_smartctl.failure();
    const bool hasStatus = rootObject(document).contains(QLatin1String("smart_status"));

    const char *problem = nullptr;
    // Bits 0x1 and 0x2 reject the report even if it has smart_status, while 0x4 rejects it only
    // without that key. Exit status 4 with smart_status is therefore usable; 4 or 0 without it is
    // not.
    if (failures & SMART::Failure::CmdLineParse) {
        problem = "Command line error";
    } else if (failures & SMART::Failure::DeviceOpen) {
        problem = "Failed to open device";
    } else if (!hasStatus && (failures & SMART::Failure::InternalCommand)) {
        problem = "Internal command problems resulted in no smart_status data";
    } else if (!hasStatus && !failures) {
        problem = "SMART support is either disabled or not supported on the device";
    }
    if (!problem) {
        return true;
    }
    if (HUBD().isDebugEnabled()) {
        qCDebug(HUBD) << problem << m_device << QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    }
    return false;
}
