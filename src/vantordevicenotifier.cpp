// SPDX-License-Identifier: GPL-2.0-or-later
// Asks the hardware layer for storage volumes and announces those the watch rule keeps: whole partitioned drives.
#include "vantordevicenotifier.h"

#include "device.h"
#include "hubd_debug.h"
#include "watchrule.h"

#include <hardwaredevice.h>

#include <memory>

void VantorDeviceNotifier::start()
{
    HardwareNotifier *const hotplug = HardwareNotifier::instance();
    connect(hotplug, &HardwareNotifier::deviceAdded, this, &VantorDeviceNotifier::checkUDI);
    // Every removal goes on unfiltered: the receiver knows which UDIs it holds.
    connect(hotplug, &HardwareNotifier::deviceRemoved, this, &DeviceNotifier::removeUDI);
    loadData();
}

void VantorDeviceNotifier::loadData()
{
    // Each drive is announced as soon as it is read, so that its first report is asked for while
    // the other volumes are still being read.
    HardwareDevice::visitStorageVolumes([this](const HardwareDevice &device) { checkVantorDevice(device); });
}

void VantorDeviceNotifier::checkUDI(const QString &udi)
{
    checkVantorDevice(HardwareDevice::fromUdi(udi));
}

void VantorDeviceNotifier::checkVantorDevice(const HardwareDevice &device)
{
    qCDebug(HUBD) << "!!!! " << device.udi();
    switch (WatchRule::verdict(device)) {
    case WatchRule::Verdict::Watched:
        break;
    case WatchRule::Verdict::NotAVolume:
        qCDebug(HUBD) << "   not a volume";
        return;
    case WatchRule::Verdict::Unused:
    case WatchRule::Verdict::FileSystem:
    case WatchRule::Verdict::Raid:
    case WatchRule::Verdict::Encrypted:
    case WatchRule::Verdict::Other:
        qCDebug(HUBD) << "   bad type" << device.usage();
        return;
    }
    // A volume that carries a partition table is a whole drive: the one thing worth a SMART report.
    qCDebug(HUBD) << "evaluating!";
    auto record = std::make_unique<Device>(device);
    Q_EMIT addDevice(record.release()); // the receiver owns it from here
}
