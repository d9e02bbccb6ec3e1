// SPDX-License-Identifier: GPL-2.0-or-later
// One drive's metrics from its smartctl JSON report, judged as the monitor judges it.
//
// Promises:
// - fromReport() is a pure function of its arguments: SMARTData for usability and the verdict,
//   EarlyWarnings for warnings, temperature and power-on time, SelfTests for the last test.
// - An unusable report gives readOk false with a reason, and smartPassed false: never healthy.
// - unreadable() is a drive with no report: its labels, readOk false, the reason and no judged value.
// Left to the caller: the labels (device, model, serial, udi) it gives and the reading itself.
#pragma once

#include "metricsformat.h"

#include <QJsonDocument>

#include <optional>

namespace DriveMetrics {

// drive: its labels set; readTime in seconds since the epoch. An empty model or serial is taken
// from the report. No user's accepted values count: whether a warning worsens is for the
// metrics' own history to tell.
MetricsFormat::Drive fromReport(MetricsFormat::Drive drive, const QJsonDocument &report,
                                std::optional<qint64> readTime);

MetricsFormat::Drive unreadable(MetricsFormat::Drive drive, const QString &reason, bool asleep,
                                std::optional<qint64> readTime);

} // namespace DriveMetrics
