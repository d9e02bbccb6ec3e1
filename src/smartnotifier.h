// SPDX-License-Identifier: GPL-2.0-or-later
// Raises the desktop notifications of the monitor's drive records: one when a record is found
// failed, and one each time the early warnings of a drive that has not failed worsen.
//
// Promises: a record found failed and not ignored gets one failure notification for its life. A
// record whose warnings worsened (SMARTMonitor::warningsWorsened) gets an instability
// notification unless it has failed or is ignored, saying how each of them that is rising rose
// ("Pending sectors rose from 2 to 11 since 28 December."); it replaces the drive's earlier one if
// that is still shown. Both are persistent, with the action "Manage", which opens the settings
// panel on that drive's page (diskhealth-settings --drive UDI, through the desktop entry "smart").
// Notifications still shown are closed when the notifier goes.
// Left to the caller: a monitor that outlives the notifier's connections to it.
#pragma once

#include "judging/earlywarnings.h"
#include "judging/trends.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVector>

class Device;
class SMARTMonitor;

class SMARTNotifier : public QObject
{
    Q_OBJECT
public:
    explicit SMARTNotifier(SMARTMonitor *monitor, QObject *parent = nullptr);

private Q_SLOTS:
    void onMaybeFailed();

private:
    void maybeFailed(const Device *device);
    void warningsWorsened(const Device *device, const QVector<EarlyWarnings::Warning> &warnings,
                          const Trends::ByWarning &trends);

    // The instability notification shown for each drive, by UDI.
    QHash<QString, QPointer<QObject>> m_instabilityNotifications;
};
