// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's device source: announces qualifying drives and the removal of devices.
#pragma once

#include <QObject>
#include <QString>

class Device;

class DeviceNotifier : public QObject
{
    Q_OBJECT
public:
    // Connects to the enumeration service and announces every qualifying drive.
    virtual Q_SLOT void start() = 0;
    // Announces every qualifying drive again, also those announced before.
    virtual Q_SLOT void loadData() = 0;

Q_SIGNALS:
    // A new parentless record; the receiver owns it from the moment of emission.
    void addDevice(Device *device);
    // The device with this UDI went away (it may never have been announced).
    void removeUDI(const QString &udi);
};
