// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's rule for which storage volumes it watches, and the reason for each one it does not.
#include "watchrule.h"

#include <hardwaredevice.h>

namespace WatchRule {

Verdict verdict(const HardwareDevice &device)
{
    using Usage = HardwareDevice::Usage;
    if (!device.isStorageVolume()) {
        return Verdict::NotAVolume;
    }
    if (device.usage() == Usage::PartitionTable) {
        return Verdict::Watched;
    }
    // An empty tray or a disc's file system says nothing of an optical drive: it has no SMART data.
    if (device.isOptical()) {
        return Verdict::Other;
    }
    switch (device.usage()) {
    case Usage::Unused:
        return Verdict::Unused;
    case Usage::FileSystem:
        return Verdict::FileSystem;
    case Usage::Raid:
        return Verdict::Raid;
    case Usage::Encrypted:
        return Verdict::Encrypted;
    case Usage::PartitionTable: // handled above
    case Usage::Other:
        break;
    }
    return Verdict::Other;
}

QString id(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Watched:
        return QStringLiteral("watched");
    case Verdict::Unused:
        return QStringLiteral("unused");
    case Verdict::FileSystem:
        return QStringLiteral("filesystem");
    case Verdict::Raid:
        return QStringLiteral("raid");
    case Verdict::Encrypted:
        return QStringLiteral("encrypted");
    case Verdict::NotAVolume:
    case Verdict::Other:
        break;
    }
    return QStringLiteral("other");
}

} // namespace WatchRule
