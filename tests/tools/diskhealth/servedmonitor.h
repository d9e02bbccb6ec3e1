// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's side of the session bus as diskhealth's bus tests serve it in their own process:
// its bus name, the drive and health objects, and what the health objects ask of the monitor.
//
// Promises: FakeActions keeps each self-test request (its type or "abort", and whether it may ask
// for a password) with its Done for the test to call, gives a drive's entry of histories from
// history() or fails with its entry of failures, and refuses a refresh or an acknowledgement.
// ServedMonitor owns the monitor's name on the session bus and serves drives with their health
// objects as the monitor does.
// Left to the caller: a private session bus (TestBus) before it, the actions outliving it.
#pragma once

#include "dbusobjectmanagerserver.h"
#include "device.h"
#include "health.h"
#include "healthpublisher.h"

#include <QDBusConnection>
#include <QHash>
#include <QStringList>

class FakeActions : public HealthActions
{
public:
    void refresh(const QString &, bool, Done done) override { done(QStringLiteral("not here")); }
    QString acknowledge(const QString &) override { return QStringLiteral("not here"); }
    QString forgetAccepted(const QString &) override { return QStringLiteral("not here"); }
    QHash<QString, qint64> accepted(const QString &) override { return {}; }
    void startSelfTest(const QString &, SelfTests::Type type, bool interactive, Done done) override
    {
        requests << SelfTests::typeName(type) + (interactive ? QStringLiteral(" interactive") : QString());
        pending = std::move(done);
    }
    void abortSelfTest(const QString &, bool interactive, Done done) override
    {
        requests << QStringLiteral("abort") + (interactive ? QStringLiteral(" interactive") : QString());
        pending = std::move(done);
    }
    QString history(const QString &udi, OrvoDBusHistory &history) override
    {
        history = histories.value(udi);
        return failures.value(udi);
    }

    QStringList requests;
    Done pending;
    QHash<QString, OrvoDBusHistory> histories; // by UDI
    QHash<QString, QString> failures;          // by UDI: why its history cannot be given
};

class ServedMonitor
{
public:
    ServedMonitor(HealthActions &actions, DriveHealth::WarningText warningText)
        : devices(QDBusConnection::sessionBus(), QStringLiteral("/modules/smart/devices"))
        , health(QDBusConnection::sessionBus(), actions, std::move(warningText))
        , m_named(QDBusConnection::sessionBus().registerService(QStringLiteral("org.orvo.hubd5")))
    {
    }

    // Whether it owns the monitor's name.
    bool isValid() const { return m_named; }
    // The drive and its health object; false when either could not be registered.
    bool serve(Device &device) { return devices.serve(&device) && health.add(device); }

    OrvoDBusObjectManagerServer devices;
    HealthPublisher health;

private:
    const bool m_named;
};
