// SPDX-License-Identifier: GPL-2.0-or-later
// MonitorStatus::start() on a private session bus: bus activation of a stand-in that takes the
// monitor's name, of one that exits at once, and of a name no service file provides.
#include "monitorstatus.h"
#include "testbus.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

const QString hostName = QStringLiteral("org.orvo.hubd5");
constexpr int timeout = 30000;

} // namespace

class TestMonitorStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void start_data();
    void start();

private:
    // The activation file for the monitor's name, or none (an empty exec), then a reload.
    void provide(const QString &exec);

    QTemporaryDir m_services;
    std::unique_ptr<TestBus> m_bus;
};

void TestMonitorStatus::initTestCase()
{
    QVERIFY(m_services.isValid());
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session, QStringList{m_services.path()});
    QVERIFY(m_bus->isValid());
}

void TestMonitorStatus::provide(const QString &exec)
{
    const QString path = m_services.filePath(hostName + QLatin1String(".service"));
    if (exec.isEmpty()) {
        QFile::remove(path);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(hostName, exec).toUtf8());
    }
    QDBusMessage reload = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
    QCOMPARE(m_bus->connection().call(reload).type(), QDBusMessage::ReplyMessage);
}

void TestMonitorStatus::cleanup()
{
    // The stand-in the bus started for the test is the test's to end.
    const QDBusReply<uint> pid = m_bus->connection().interface()->servicePid(hostName);
    if (pid.isValid()) {
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        QVERIFY(m_bus->waitForName(hostName, false));
    }
}

void TestMonitorStatus::start_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("details");
    // Activated services find their bus in DBUS_STARTER_ADDRESS.
    QTest::newRow("a service that takes the name")
        << QStringLiteral("/bin/sh -c 'DBUS_SESSION_BUS_ADDRESS=\"$DBUS_STARTER_ADDRESS\" exec /usr/bin/python3 -m dbusmock "
                          "org.orvo.hubd5 /org/orvo/hubd5 org.orvo.hubd5'")
        << true << QString() << QString();
    // In words with what to do, the bus's own text one step away.
    QTest::newRow("a service that exits") << QStringLiteral("/bin/false") << false
                                          << QStringLiteral("The disk health monitor stopped before it was ready: journalctl --user -u hubd5 says why.")
                                          << QStringLiteral("org.freedesktop.DBus.Error.Spawn.ChildExited: ");
    QTest::newRow("no service file") << QString() << false
                                     << QStringLiteral("The disk health monitor is not installed: install the package diskhealth.")
                                     << QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown: ");
}

void TestMonitorStatus::start()
{
    QFETCH(QString, exec);
    QFETCH(bool, runs);
    QFETCH(QString, error);
    QFETCH(QString, details);
    provide(exec);
    MonitorStatus status;
    QTRY_VERIFY_WITH_TIMEOUT(status.known(), timeout);
    QVERIFY(!status.running());

    status.start();
    QVERIFY(status.starting());
    QVERIFY(status.startError().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!status.starting(), timeout);
    QCOMPARE(status.running(), runs);
    QCOMPARE(status.startError(), error);
    QVERIFY2(status.startErrorDetails().startsWith(details) && (details.isEmpty() || status.startErrorDetails().size() > details.size()),
             qPrintable(status.startErrorDetails()));

    // Another try clears the error of the last one while it is under way.
    if (!runs) {
        status.start();
        QVERIFY(status.starting());
        QVERIFY(status.startError().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!status.starting(), timeout);
        QVERIFY(!status.startError().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestMonitorStatus)
#include "test_monitorstatus.moc"
