// SPDX-License-Identifier: GPL-2.0-or-later
// Publishes a health object beside each published drive, under the object manager of its own.
#pragma once

#include "dbusobjectmanagerserver.h"
#include "health.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class Device;

// Promises: add() makes and serves one DriveHealth per drive record, at rootPath() + "/" + the
// record's object name (the leaf of its Device object); remove() withdraws and deletes it, and a
// Refresh it still owed is answered with an error. Owns the health objects and their server.
// Left to the caller: calling add and remove together with the drive records' own serve and
// unserve, feeding each object through health() after every read, and keeping the actions alive
// while any object is published.
class HealthPublisher
{
public:
    static QString rootPath();

    HealthPublisher(const QDBusConnection &connection, HealthActions &actions, DriveHealth::WarningText warningText);
    ~HealthPublisher();
    HealthPublisher(const HealthPublisher &) = delete;
    HealthPublisher &operator=(const HealthPublisher &) = delete;

    // The result is that of the bus registration; a record already published is left as it is.
    bool add(const Device &device);
    void remove(const Device &device);
    // The health object of the drive with this udi; null when none is published.
    DriveHealth *health(const QString &udi) const;

private:
    OrvoDBusObjectManagerServer m_server;
    HealthActions &m_actions;
    const DriveHealth::WarningText m_warningText;
    std::map<QString, std::unique_ptr<DriveHealth>> m_health; // by udi
};
