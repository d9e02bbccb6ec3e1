// SPDX-License-Identifier: GPL-2.0-or-later
// Assembles the monitor: drives found by the device source, read by smartctl, served on the bus.
#include "monitormodule.h"

#include "dbusobjectmanagerserver.h"
#include "device.h"
#include "healthpublisher.h"
#include "selftestrunner.h"
#include "smartctl.h"
#include "smartmonitor.h"
#include "smartnotifier.h"
#include "vantordevicenotifier.h"
#include "warningtexts.h"

MonitorModule::MonitorModule()
    : m_server(std::make_unique<OrvoDBusObjectManagerServer>(QDBusConnection::sessionBus(),
                                                             QStringLiteral("/modules/smart/devices")))
    , m_monitor(std::make_unique<SMARTMonitor>(std::make_unique<SMARTCtl>(), std::make_unique<VantorDeviceNotifier>(),
                                               std::make_unique<SelfTestRunner>()))
{
    // The monitor answers the health objects' methods; it outlives them, since
    // its destructor removes every record and so every health object.
    m_health = std::make_unique<HealthPublisher>(QDBusConnection::sessionBus(), *m_monitor, &WarningTexts::trendSentence);
    m_notifier = std::make_unique<SMARTNotifier>(m_monitor.get());
    // A drive's health object comes and goes with its record, in the same turn of the loop.
    connect(m_monitor.get(), &SMARTMonitor::deviceAdded, this, [this](Device *device) {
        m_server->serve(device);
        m_health->add(*device);
    });
    connect(m_monitor.get(), &SMARTMonitor::deviceRemoved, this, [this](Device *device) {
        m_server->unserve(device);
        m_health->remove(*device);
    });
    connect(m_monitor.get(), &SMARTMonitor::deviceAssessed, this,
            [this](Device *device, const QJsonObject &report, const EarlyWarnings::Assessment &assessment,
                   const QHash<QString, qint64> &accepted, const QDateTime &readTime, const Trends::ByWarning &trends) {
                if (DriveHealth *health = m_health->health(device->udi())) {
                    health->update(report, assessment, accepted, readTime, trends);
                }
            });
    connect(m_monitor.get(), &SMARTMonitor::deviceAsleep, this, [this](Device *device) {
        if (DriveHealth *health = m_health->health(device->udi())) {
            health->setAsleep(true);
        }
    });
}

MonitorModule::~MonitorModule()
{
    // The monitor goes first: its destructor announces every known record with deviceRemoved and
    // then deletes them, so the server must still be there to withdraw each one from the bus
    // (InterfacesRemoved, unregistration), and the notifier's connections to the records end with
    // the records. Only then are the notifier (closing any notification it still shows) and the
    // servers destroyed; none is left holding a pointer to a deleted record, and no record is
    // left registered on the bus behind a server that is gone.
    m_monitor.reset();
    m_notifier.reset();
    m_health.reset();
    m_server.reset();
}

void MonitorModule::start()
{
    m_monitor->start();
}
