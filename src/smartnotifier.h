// SPDX-License-Identifier: GPL-2.0-or-later
// Raises one desktop notification for each drive record found failed and not ignored.
#pragma once

#include <QObject>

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
};
