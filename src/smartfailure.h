// SPDX-License-Identifier: GPL-2.0-or-later
// The bits of smartctl's exit status as a scoped flag enumeration with run-time key names.
#pragma once

#include <QFlags>
#include <QObject>

namespace SMART {
Q_NAMESPACE

// Bit n of smartctl's exit status is the enumerator of value 2^n (see smartctl(8), EXIT STATUS).
enum class Failure : int {
    None = 0x0,
    CmdLineParse = 0x1,
    DeviceOpen = 0x2,
    InternalCommand = 0x4,
    Disk = 0x8,
    Prefail = 0x10,
    PastPrefail = 0x20,
    ErrorsRecorded = 0x40,
    SelfTestErrors = 0x80,
};
Q_ENUM_NS(Failure)
Q_DECLARE_FLAGS(Failures, Failure)

} // namespace SMART

Q_DECLARE_OPERATORS_FOR_FLAGS(SMART::Failures)
