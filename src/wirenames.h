// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's names on the session bus, in one place for the monitor and its clients.
//
// Promises: these are the published names (bus name, object manager paths, interfaces, the
// health methods' error); clients and server take them from here, never type them again.
#pragma once

#include <QString>

namespace WireNames {

inline const QString hostName = QStringLiteral("org.orvo.hubd5");
inline const QString devicesPath = QStringLiteral("/modules/smart/devices");
inline const QString healthPath = QStringLiteral("/modules/smart/health");
inline const QString deviceInterface = QStringLiteral("org.orvo.hubd.smart.Device");
inline const QString healthInterface = QStringLiteral("org.orvo.hubd.smart.Health");
inline const QString failedError = QStringLiteral("org.orvo.hubd.smart.Error.Failed");

} // namespace WireNames
