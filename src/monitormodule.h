// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor module's entry: the plug-in root object that hubd5 loads and starts.
#pragma once

#include "hubd5module.h"

#include <QObject>

#include <memory>

class HealthPublisher;
class OrvoDBusObjectManagerServer;
class SMARTMonitor;
class SMARTNotifier;

class MonitorModule : public QObject, public Hubd5Module
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID Hubd5Module_iid)
    Q_INTERFACES(Hubd5Module)

public:
    // Builds the monitor, its bus servers (drives, their health) and its notifier, and wires them; reads no drive yet.
    MonitorModule();
    ~MonitorModule() override;

    void start() override;

private:
    std::unique_ptr<OrvoDBusObjectManagerServer> m_server;
    // The drives' health objects, beside their records.
    std::unique_ptr<HealthPublisher> m_health;
    std::unique_ptr<SMARTNotifier> m_notifier;
    std::unique_ptr<SMARTMonitor> m_monitor;
};
