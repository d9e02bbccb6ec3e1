// SPDX-License-Identifier: GPL-2.0-or-later
// One drive's metrics from its report.
#include "drivemetrics.h"

#include "judging/earlywarnings.h"
#include "judging/selftests.h"
#include "smartdata.h"

#include <QJsonObject>

namespace DriveMetrics {

namespace {

// A percentage of the NVMe health log as a ratio; nullopt when the report does not give it.
std::optional<double> nvmeRatio(const QJsonObject &report, const char *member)
{
    // A missing log or member yields an undefined value, not an error, and fails the isDouble()
    // test below.
    const QJsonValue value =
        report.value(QLatin1String("nvme_smart_health_information_log")).toObject().value(QLatin1String(member));
    if (!value.isDouble() || value.toDouble() < 0) {
        return std::nullopt;
    }
    // 3 becomes 0.03. There is no upper limit: percentage_used may exceed 100 on a worn drive,
    // giving a ratio above 1.
    return value.toDouble() / 100.0;
}

} // namespace

MetricsFormat::Drive fromReport(MetricsFormat::Drive drive, const QJsonDocument &report,
                                std::optional<qint64> readTime)
{
    drive.readTimestamp = readTime;
    const SMARTData data(report);
    const QJsonObject object = report.object();
    // Labels from the caller win; the report fills in only what is empty. This comes before the
    // validity check so that unreadable() receives the completed model and device.
    if (drive.model.isEmpty()) {
        drive.model = object.value(QLatin1String("model_name")).toString();
    }
    if (drive.device.isEmpty()) {
        drive.device = data.m_device;
    }
    if (!data.m_valid) {
        return unreadable(drive, QStringLiteral("unusable report"), false, readTime);
    }
    drive.readOk = true;
    // The drive passed in may still carry the error of an earlier reading.
    drive.readError.clear();
    drive.smartPassed = data.m_status.m_passed;
    const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(object);
    if (drive.serial.isEmpty()) {
        drive.serial = assessment.serial;
    }
    for (const EarlyWarnings::Warning &warning : assessment.warnings) {
        drive.warnings.append({warning.id, warning.value, warning.urgent});
    }
    drive.temperature = assessment.temperature.current;
    drive.temperatureWarning = assessment.temperature.warning;
    // Without a value the field stays as it was passed in, rather than becoming 0. Ten hours give
    // 36000 seconds.
    if (assessment.powerOnHours) {
        drive.powerOnSeconds = *assessment.powerOnHours * 3600;
    }
    drive.nvmePercentageUsed = nvmeRatio(object, "percentage_used");
    drive.nvmeAvailableSpare = nvmeRatio(object, "available_spare");
    const SelfTests::Status test = SelfTests::status(object);
    // Any other state, such as no test at all, is no verdict, so selfTestPassed is left untouched
    // instead of being set to false.
    if (test.state == SelfTests::State::Passed || test.state == SelfTests::State::Failed) {
        drive.selfTestPassed = test.state == SelfTests::State::Passed;
    }
    if (test.state != SelfTests::State::None) {
        drive.selfTestState = SelfTests::stateName(test.state);
        drive.selfTestType = SelfTests::typeName(test.type);
    }
    return drive;
}

// Builds a new Drive instead of clearing the old one, so a field added to the struct later is
// dropped here unless it is copied explicitly. The flags not set below, readOk among them, keep
// their defaults.
MetricsFormat::Drive unreadable(MetricsFormat::Drive drive, const QString &reason, bool asleep,
                                std::optional<qint64> readTime)
{
    // The labels only: nothing judged from an earlier report stays.
    MetricsFormat::Drive result;
    result.device = drive.device;
    result.model = drive.model;
    result.serial = drive.serial;
    result.udi = drive.udi;
    result.readError = reason;
    result.asleep = asleep;
    result.readTimestamp = readTime;
    return result;
}

} // namespace DriveMetrics
