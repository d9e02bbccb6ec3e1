// SPDX-License-Identifier: GPL-2.0-or-later
// Private D-Bus daemons for tests, and python-dbusmock services on them.
//
// A TestBus starts its own dbus-daemon and points DBUS_SESSION_BUS_ADDRESS (Session) or
// DBUS_SYSTEM_BUS_ADDRESS (System) at it; construct it before anything in the process touches
// QDBusConnection::sessionBus() or systemBus(), which connect once and keep that bus.
// The destructor stops every mock and then the daemon.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class TestBus
{
public:
    enum class Kind { Session, System };
    // Open: anyone may own any name and call anything (what most tests want). SystemRules: the
    // system bus's default rules (owning names and calling methods denied unless a policy file
    // allows them), with the *.conf files of policyDirs, and a socket other users can reach.
    enum class Policy { Open, SystemRules };

    // serviceDirs: folders of .service files the daemon may activate (session-style activation).
    explicit TestBus(Kind kind, const QStringList &serviceDirs = {}, Policy policy = Policy::Open,
                     const QStringList &policyDirs = {});
    ~TestBus();
    TestBus(const TestBus &) = delete;
    TestBus &operator=(const TestBus &) = delete;

    bool isValid() const;
    QString address() const;
    // A connection of the test's own to this bus, separate from the process-wide ones.
    QDBusConnection connection() const;

    // Runs `/usr/bin/python3 -m dbusmock [--system] --template NAME ARGS...` on this bus and
    // waits until busName is owned. The process stays owned by the TestBus; null on failure.
    QProcess *startMock(const QString &templateName, const QString &busName, const QStringList &extraArgs = {});
    // Stops a mock started by startMock and waits until busName is released.
    void stopMock(QProcess *mock, const QString &busName);

    bool waitForName(const QString &name, bool owned = true, int timeoutMs = 10000) const;

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_connectionName;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
};
