// SPDX-License-Identifier: GPL-2.0-or-later
// A module for the host's tests: answers on the bus and logs its start and destruction.
#include "hubd5module.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QObject>

class TestModule : public QObject, public Hubd5Module
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID Hubd5Module_iid)
    Q_INTERFACES(Hubd5Module)
    Q_CLASSINFO("D-Bus Interface", "org.orvo.hubd5.TestModule")

public:
    TestModule()
    {
        QDBusConnection::sessionBus().registerObject(QStringLiteral("/test"), this, QDBusConnection::ExportAllSlots);
    }

    ~TestModule() override
    {
        // Whether the host still owned its name while destroying us: it must release it after.
        const bool owned = QDBusConnection::sessionBus().interface()->serviceOwner(QStringLiteral("org.orvo.hubd5")).value()
            == QDBusConnection::sessionBus().baseService();
        log(owned ? "destroyed-owning" : "destroyed-not-owning");
    }

    void start() override
    {
        m_started = true;
        log("started");
    }

public Q_SLOTS:
    bool isStarted() const { return m_started; }
    // What a faulty module might do: give up the host's name behind its back.
    void releaseHostName() { QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.orvo.hubd5")); }

private:
    static void log(const char *event)
    {
        QFile file(QString::fromLocal8Bit(qgetenv("HUBD5_TEST_LOG")));
        if (file.open(QIODevice::Append)) {
            file.write(QByteArray::number(QCoreApplication::applicationPid()) + ' ' + event + '\n');
        }
    }

    bool m_started = false;
};

#include "testmodule.moc"
