// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's own QML types, module org.orvo.hubd.smart.panel 1.0: DriveList, KnownDrives,
// MonitorStatus, HealthSource (with its DriveHealthState), DriveHistory, DriveFacts,
// UnwatchedDrives, ReportActions and the singletons Formats and ChartAxis.
//
// Promises: registerTypes() registers them all, once per process, for the application and its tests.
// Left to the caller: calling it before the first QML engine loads the panel.
#pragma once

namespace Panel {
void registerTypes();
}
