// SPDX-License-Identifier: GPL-2.0-or-later
// The health objects' server and their lifetime, following the drive records.
#include "healthpublisher.h"

#include "device.h"
#include "wirenames.h"

// Keeps one health object per drive, keyed by its udi, and serves each through an object manager
// server rooted at one fixed path. add() moves the object into the map before serving it and
// remove() unserves it before erasing it, so the map owns the object the whole time the server is
// asked to handle it.
QString HealthPublisher::rootPath()
{
    return WireNames::healthPath;
}

HealthPublisher::HealthPublisher(const QDBusConnection &connection, HealthActions &actions,
                                 DriveHealth::WarningText warningText)
    : m_server(connection, rootPath(), OrvoDBusObjectManagerServer::ObjectSignals::NotExported)
    , m_actions(actions)
    , m_warningText(std::move(warningText))
{
}

HealthPublisher::~HealthPublisher()
{
    // Withdrawn one by one, so every client hears of each object's end.
    for (auto &[udi, health] : m_health) {
        m_server.unserve(health.get());
    }
}

bool HealthPublisher::add(const Device &device)
{
    if (m_health.count(device.udi())) {
        return true;
    }
    auto health = std::make_unique<DriveHealth>(device, m_actions, m_warningText);
    DriveHealth *const published = health.get();
    m_health.emplace(device.udi(), std::move(health));
    return m_server.serve(published);
}

void HealthPublisher::remove(const Device &device)
{
    const auto found = m_health.find(device.udi());
    if (found == m_health.end()) {
        return;
    }
    // Unserved while the object still exists. Erasing the entry is what deletes it, and with that
    // the calls still waiting on it are answered.
    m_server.unserve(found->second.get());
    m_health.erase(found);
}

DriveHealth *HealthPublisher::health(const QString &udi) const
{
    const auto found = m_health.find(udi);
    return found == m_health.end() ? nullptr : found->second.get();
}
