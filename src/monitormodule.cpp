// SPDX-License-Identifier: GPL-2.0-or-later
// Assembles the monitor: drives found by the device source, read by smartctl, served on the bus.
#include "monitormodule.h"

#include "dbusobjectmanagerserver.h"
#include "device.h"
#include "smartctl.h"
#include "smartmonitor.h"
#include "smartnotifier.h"
#include "vantordevicenotifier.h"

MonitorModule::MonitorModule()
    : m_server(std::make_unique<OrvoDBusObjectManagerServer>(QDBusConnection::sessionBus(),
                                                             QStringLiteral("/modules/smart/devices")))
    , m_monitor(std::make_unique<SMARTMonitor>(std::make_unique<SMARTCtl>(), std::make_unique<VantorDeviceNotifier>()))
{
    m_notifier = std::make_unique<SMARTNotifier>(m_monitor.get());
    connect(m_monitor.get(), &SMARTMonitor::deviceAdded, m_server.get(), &OrvoDBusObjectManagerServer::serve);
    connect(m_monitor.get(), &SMARTMonitor::deviceRemoved, m_server.get(), &OrvoDBusObjectManagerServer::unserve);
}

MonitorModule::~MonitorModule()
{
    // The monitor goes first: its destructor announces every known record with deviceRemoved and
    // then deletes them, so the server must still be there to withdraw each one from the bus
    // (InterfacesRemoved, unregistration), and the notifier's connections to the records end with
    // the records. Only then are the notifier (closing any notification it still shows) and the
    // server destroyed; neither is left holding a pointer to a deleted record, and no record is
    // left registered on the bus behind a server that is gone.
    m_monitor.reset();
    m_notifier.reset();
    m_server.reset();
}

void MonitorModule::start()
{
    m_monitor->start();
}
