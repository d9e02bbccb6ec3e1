// The hub of the monitor: takes drives from the device source, reads and judges their reports.
#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

#include "devicenotifier.h"
#include "smartctl.h"

class Device;

class SMARTMonitor : public QObject
{
    Q_OBJECT
public:
    SMARTMonitor(std::unique_ptr<AbstractSMARTCtl> ctl, std::unique_ptr<DeviceNotifier> deviceNotifier,
                 QObject *parent = nullptr);
    ~SMARTMonitor() override;

    void start();
    // The known drives in order of acceptance; pending ones are not included.
    QVector<Device *> devices() const;

Q_SIGNALS:
    void deviceAdded(Device *device);
    // The record is still valid while this is delivered; it is deleted afterwards.
    void deviceRemoved(Device *device);

private Q_SLOTS:
    void removeUDI(const QString &udi);
    void reloadData();
    void onSMARTCtlFinished(const QString &devicePath, const QJsonDocument &document, const QString &textDocument);

private:
    void addDevice(Device *device);

    QTimer m_reloadTimer;
    const std::unique_ptr<AbstractSMARTCtl> m_ctl;
    const std::unique_ptr<DeviceNotifier> m_deviceNotifier;
    QHash<QString, Device *> m_pendingDevices;
    QVector<Device *> m_devices;
};
