// SPDX-License-Identifier: GPL-2.0-or-later
// The hub of the monitor: takes drives from the device source, reads and judges their reports.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

#include "baselines.h"
#include "devicenotifier.h"
#include "health.h"
#include "judging/earlywarnings.h"
#include "smartctl.h"

class Device;

// Promises: each drive the source announces is read; it becomes known (deviceAdded) when the
// answer to the latest read of its path is a valid report, and a known drive read again takes
// the new values in place. A drive that goes away is dropped whether known (deviceRemoved) or
// still being read, so no read begun before it went can publish it. Dropped records are freed
// with deleteLater. Every completed read of a known drive is assessed for early warnings
// (deviceAssessed), and the urgent ones that worsened since the drive's baseline are announced
// (warningsWorsened; see Baselines). As the drives' HealthActions: refresh() reads a known drive
// again at the user's request, joining a read of it under way, and answers once the new report
// is taken (after deviceAssessed) or with why it is not (the last report stays); acknowledge()
// accepts its counters. Left to the caller: connecting to the signals, then calling start()
// once; handing the new accepted values to the health object after acknowledge().
class SMARTMonitor : public QObject, public HealthActions
{
    Q_OBJECT
public:
    SMARTMonitor(std::unique_ptr<AbstractSMARTCtl> ctl, std::unique_ptr<DeviceNotifier> deviceNotifier,
                 QObject *parent = nullptr);
    ~SMARTMonitor() override;

    void start();
    // The known drives in order of acceptance; pending ones are not included.
    QVector<Device *> devices() const;
    // The early warnings of the latest read of the known drive with the UDI of device; an empty
    // assessment for a drive not known.
    EarlyWarnings::Assessment assessment(const Device *device) const;
    void refresh(const QString &udi, bool interactive, Done done) override;
    // Accepts the current counters of the known drive with this UDI as its baseline, committed
    // before it returns; why not, for a drive not known or a baseline that could not be stored.
    QString acknowledge(const QString &udi) override;
    // The counters accepted for the drive with this UDI, by warning id (see Baselines).
    QHash<QString, qint64> accepted(const QString &udi) override;

Q_SIGNALS:
    void deviceAdded(Device *device);
    // The record is still valid while this is delivered; it is deleted afterwards.
    void deviceRemoved(Device *device);
    // After each completed read of a known drive, deviceAdded first for a new one: the report's
    // top-level object, its assessment, the counters accepted for the drive and when it was read.
    void deviceAssessed(Device *device, const QJsonObject &report, const EarlyWarnings::Assessment &assessment,
                        const QHash<QString, qint64> &accepted, const QDateTime &readTime);
    // After deviceAssessed, for the urgent warnings of that read that worsened.
    void warningsWorsened(Device *device, const QVector<EarlyWarnings::Warning> &warnings);

private Q_SLOTS:
    void removeUDI(const QString &udi);
    void reloadData();
    void onSMARTCtlFinished(const QString &devicePath, const QJsonDocument &document, const QString &textDocument);

private:
    void addDevice(Device *device);
    void assess(Device *device, const QJsonObject &report);
    // Answers the refreshes waiting for the read of devicePath: error empty when it was taken.
    void answerRefreshes(const QString &devicePath, const QString &error);

    QTimer m_reloadTimer;
    const std::unique_ptr<AbstractSMARTCtl> m_ctl;
    const std::unique_ptr<DeviceNotifier> m_deviceNotifier;
    QHash<QString, Device *> m_pendingDevices;
    QVector<Device *> m_devices;
    // Requests given to the runner and not yet answered, by device path.
    QHash<QString, int> m_unansweredRequests;
    Baselines m_baselines;
    // Of the known drives, by UDI.
    QHash<QString, EarlyWarnings::Assessment> m_assessments;
    // Refreshes waiting for the read of a path, by device path.
    QHash<QString, QVector<Done>> m_refreshes;
};
