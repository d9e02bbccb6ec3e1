// SPDX-License-Identifier: GPL-2.0-or-later
// The device source on the hardware enumeration layer: announces partitioned whole drives.
#pragma once

#include "devicenotifier.h"

class HardwareDevice;

class VantorDeviceNotifier : public DeviceNotifier
{
    Q_OBJECT
public:
    void start() override;
    void loadData() override;

private:
    void checkUDI(const QString &udi);
    void checkVantorDevice(const HardwareDevice &device);
};
