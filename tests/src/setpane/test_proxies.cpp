// SPDX-License-Identifier: GPL-2.0-or-later
// The generated client proxies against a stand-in monitor in another process, on a private bus.
#include "dbusobjectmanagerserver.h"
#include "deviceserverprocess.h"
#include "org.freedesktop.DBus.ObjectManager.h"
#include "org.freedesktop.DBus.Properties.h"
#include "org.orvo.hubd.smart.Device.h"

#include <testbus.h>

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The strings are built when the program starts, in the order they stand here, so managerPath has
// to stay above drivePath, which is made from it.
const QString serviceName = QStringLiteral("org.orvo.hubd5");
const QString managerPath = QStringLiteral("/modules/smart/devices");
const QString deviceInterface = QStringLiteral("org.orvo.hubd.smart.Device");
// An object path may hold only letters, digits and underscores between its slashes, so the drive
// added as "udi-a" is found under "udi_a".
const QString drivePath = managerPath + QStringLiteral("/udi_a");

} // namespace

// The slots run in the order declared and share one bus, one server process and one drive, udi-a.
// A test that changes that drive puts it back, and a drive added along the way is taken off again,
// because later tests compare against the state set up in initTestCase().
class TestProxies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void interfaceNames();
    void absentService();
    void getManagedObjects();
    void interfacesAddedAndRemoved();
    void interfacesRemovedKeepsReceivedOrder();
    void propertiesChangedFromRelay();
    void propertiesChangedAnyInterface();
    void droppedSetStillArrives();
    void deviceProperties();
    void refusedWrites_data();
    void refusedWrites();

private:
    // Declared first, so destroyed last: the folder outlasts the server process and the bus.
    QTemporaryDir m_config;
    std::unique_ptr<TestBus> m_bus;
    DeviceServerProcess m_server;
};

void TestProxies::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before the server starts, so that a child process inherits the private folder rather
    // than the user's settings.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    // QDBusConnection::sessionBus() connects at its first call and keeps that connection, so the
    // bus has to be up before a test asks for it.
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    // QtDBus can unpack the nested maps of GetManagedObjects and InterfacesAdded only once their
    // types are registered.
    OrvoDBusObjectManagerServer::registerTypes();
    QVERIFY(m_server.start({QStringLiteral("--name"), serviceName}));
    QVERIFY(m_server.command({QStringLiteral("add"), QStringLiteral("udi-a"), QStringLiteral("Disk A"), QStringLiteral("/dev/sda")}));
    // These two texts are the list that getManagedObjects(), deviceProperties() and
    // refusedWrites() expect; no test alters it.
    QVERIFY(m_server.command({QStringLiteral("instabilities"), QStringLiteral("udi-a"), QStringLiteral("one"), QStringLiteral("two")}));
}

void TestProxies::cleanupTestCase()
{
    // The server goes first, while its bus is still there.
    m_server.stop();
    m_bus.reset();
}

void TestProxies::interfaceNames()
{
    QCOMPARE(OrgFreedesktopDBusObjectManagerInterface::staticInterfaceName(), "org.freedesktop.DBus.ObjectManager");
    QCOMPARE(OrgFreedesktopDBusPropertiesInterface::staticInterfaceName(), "org.freedesktop.DBus.Properties");
    QCOMPARE(OrgOrvoHubdSmartDeviceInterface::staticInterfaceName(), "org.orvo.hubd.smart.Device");
}

void TestProxies::absentService()
{
    OrgFreedesktopDBusObjectManagerInterface manager(QStringLiteral("org.orvo.absent"), managerPath,
                                                     QDBusConnection::sessionBus());
    // The call returns at once with a pending reply. It is an error only after the wait, when the
    // bus has answered that nobody owns the name.
    auto reply = manager.GetManagedObjects();
    reply.waitForFinished();
    QVERIFY(reply.isError());
    QCOMPARE(reply.error().type(), QDBusError::ServiceUnknown);

    // Unreadable properties give the empty value of their type.
    OrgOrvoHubdSmartDeviceInterface device(QStringLiteral("org.orvo.absent"), drivePath, QDBusConnection::sessionBus());
    QCOMPARE(device.product(), QString());
    QCOMPARE(device.failed(), false);
    QCOMPARE(device.instabilities(), QStringList());
}

void TestProxies::getManagedObjects()
{
    OrgFreedesktopDBusObjectManagerInterface manager(serviceName, managerPath, QDBusConnection::sessionBus());
    auto reply = manager.GetManagedObjects();
    reply.waitForFinished();
    QVERIFY2(!reply.isError(), qPrintable(reply.error().message()));
    const OrvoDBusObjectManagerObjectPathInterfacePropertiesMap objects = reply.value();
    // Exactly one drive may exist at this point. The check also guards first() below, which must
    // not be called on an empty map: a failed QCOMPARE leaves the function.
    QCOMPARE(objects.keys(), QList<QDBusObjectPath>{QDBusObjectPath(drivePath)});
    const QVariantMap properties = objects.first().value(deviceInterface);
    QCOMPARE(properties.value(QStringLiteral("product")), QVariant(QStringLiteral("Disk A")));
    QCOMPARE(properties.value(QStringLiteral("failed")), QVariant(false));
    QCOMPARE(properties.value(QStringLiteral("instabilities")), QVariant(QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

void TestProxies::interfacesAddedAndRemoved()
{
    OrgFreedesktopDBusObjectManagerInterface manager(serviceName, managerPath, QDBusConnection::sessionBus());
    // Both spies have to exist before the first command. The proxy subscribes to a D-Bus signal
    // when something connects to it, so an earlier announcement would be lost.
    QSignalSpy added(&manager, &OrgFreedesktopDBusObjectManagerInterface::InterfacesAdded);
    QSignalSpy removed(&manager, &OrgFreedesktopDBusObjectManagerInterface::InterfacesRemoved);

    QVERIFY(m_server.command({QStringLiteral("add"), QStringLiteral("udi-b"), QStringLiteral("Disk B"), QStringLiteral("/dev/sdb")}));
    // The signal comes from another process, so the event loop has to run until it is here.
    QTRY_COMPARE(added.count(), 1);
    QCOMPARE(added.first().at(0).value<QDBusObjectPath>().path(), managerPath + QStringLiteral("/udi_b"));
    const auto interfaces = added.first().at(1).value<OrvoDBusObjectManagerInterfacePropertiesMap>();
    QCOMPARE(interfaces.keys(), QStringList{deviceInterface});
    QCOMPARE(interfaces.value(deviceInterface).value(QStringLiteral("path")), QVariant(QStringLiteral("/dev/sdb")));

    // Dropped as the monitor drops a drive: withdrawn, then deleted; announced once.
    QVERIFY(m_server.command({QStringLiteral("remove"), QStringLiteral("udi-b")}));
    // This drive also marks a point in the stream. Messages from one sender arrive in order, so
    // once the second InterfacesAdded is here, whatever the removal of udi-b sent is here too, and
    // a plain compare with 1 would reveal a duplicate.
    QVERIFY(m_server.command({QStringLiteral("add"), QStringLiteral("udi-c"), QStringLiteral("Disk C"), QStringLiteral("/dev/sdc")}));
    QTRY_COMPARE(added.count(), 2);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(0).value<QDBusObjectPath>().path(), managerPath + QStringLiteral("/udi_b"));
    QCOMPARE(removed.first().at(1).toStringList(), QStringList{deviceInterface});
    // Here no remove comes first, and the drive must still be announced as gone, taking the count
    // from 1 to 2.
    QVERIFY(m_server.command({QStringLiteral("destroy"), QStringLiteral("udi-c")}));
    QTRY_COMPARE(removed.count(), 2);
    QCOMPARE(removed.last().at(1).toStringList(), QStringList{deviceInterface});
}

void TestProxies::interfacesRemovedKeepsReceivedOrder()
{
    QDBusConnection sender = QDBusConnection::sessionBus();
    // The test itself plays the sender, so the proxy is addressed to its unique connection name
    // and no service name needs to be claimed.
    OrgFreedesktopDBusObjectManagerInterface manager(sender.baseService(), QStringLiteral("/order"), m_bus->connection());
    QSignalSpy removed(&manager, &OrgFreedesktopDBusObjectManagerInterface::InterfacesRemoved);
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/order"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                      QStringLiteral("InterfacesRemoved"));
    // The path is wrapped as an object path because a plain string would give the signal another
    // signature than the proxy listens for. The names are deliberately unsorted: a sorting
    // container would turn z, a, m into a, m, z and fail the last check.
    message << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/order/x")))
            << QStringList{QStringLiteral("org.z"), QStringLiteral("org.a"), QStringLiteral("org.m")};
    QVERIFY(sender.send(message));
    QTRY_COMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toStringList(), QStringList({QStringLiteral("org.z"), QStringLiteral("org.a"), QStringLiteral("org.m")}));
}

void TestProxies::propertiesChangedFromRelay()
{
    OrgFreedesktopDBusPropertiesInterface properties(serviceName, drivePath, QDBusConnection::sessionBus());
    QSignalSpy changed(&properties, &OrgFreedesktopDBusPropertiesInterface::PropertiesChanged);
    QVERIFY(m_server.command({QStringLiteral("fail"), QStringLiteral("udi-a"), QStringLiteral("1")}));
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toString(), deviceInterface);
    // Only the property that changed is in the map, with its new value, so the list of invalidated
    // names stays empty.
    QCOMPARE(changed.first().at(1).toMap(), QVariantMap({{QStringLiteral("failed"), true}}));
    QCOMPARE(changed.first().at(2).toStringList(), QStringList());
    // Puts failed back to false, which refusedWrites() relies on; the count of 2 shows that this
    // change was announced as well.
    QVERIFY(m_server.command({QStringLiteral("fail"), QStringLiteral("udi-a"), QStringLiteral("0")}));
    QTRY_COMPARE(changed.count(), 2);
}

void TestProxies::propertiesChangedAnyInterface()
{
    // The proxy filters by sender and path, not by the interface named in the first argument. Code
    // that uses it has to check that argument itself.
    QDBusConnection sender = QDBusConnection::sessionBus();
    OrgFreedesktopDBusPropertiesInterface properties(sender.baseService(), QStringLiteral("/other"), m_bus->connection());
    QSignalSpy changed(&properties, &OrgFreedesktopDBusPropertiesInterface::PropertiesChanged);
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/other"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    message << QStringLiteral("org.orvo.unrelated") << QVariantMap{{QStringLiteral("x"), 1}} << QStringList{QStringLiteral("y")};
    QVERIFY(sender.send(message));
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toString(), QStringLiteral("org.orvo.unrelated"));
    QCOMPARE(changed.first().at(2).toStringList(), QStringList{QStringLiteral("y")});
}

void TestProxies::droppedSetStillArrives()
{
    OrgOrvoHubdSmartDeviceInterface device(serviceName, drivePath, QDBusConnection::sessionBus());
    QCOMPARE(device.ignore(), false);
    {
        OrgFreedesktopDBusPropertiesInterface properties(serviceName, drivePath, QDBusConnection::sessionBus());
        // The pending reply is thrown away and the proxy dies at the closing brace, yet the
        // message is already handed to the connection and must still take effect.
        properties.Set(deviceInterface, QStringLiteral("ignore"), QDBusVariant(true));
    }
    // Nobody waited for the reply, so the value is read again over the bus until it turns true.
    QTRY_COMPARE(device.ignore(), true);
    // Restores the value for later tests. The write and the read after it travel in order on one
    // connection, so no retry is needed.
    device.setIgnore(false);
    QCOMPARE(device.ignore(), false);
}

void TestProxies::deviceProperties()
{
    OrgOrvoHubdSmartDeviceInterface device(serviceName, drivePath, QDBusConnection::sessionBus());
    QVERIFY(device.isValid());
    QCOMPARE(device.udi(), QStringLiteral("udi-a"));
    QCOMPARE(device.product(), QStringLiteral("Disk A"));
    QCOMPARE(device.path(), QStringLiteral("/dev/sda"));
    QCOMPARE(device.instabilities(), QStringList({QStringLiteral("one"), QStringLiteral("two")}));
    // The literal holds a backslash and an n, not a line break. The property gives back a real
    // line break, without the two spaces at either end.
    QVERIFY(m_server.command({QStringLiteral("report"), QStringLiteral("udi-a"), QStringLiteral("  full\\nreport  ")}));
    QCOMPARE(device.advancedReport(), QStringLiteral("full\nreport"));
}

void TestProxies::refusedWrites_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    const QString readOnly = QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");
    // Qt's bus layer refuses a value that does not convert to the property's type (as an internal
    // error); note that it converts a string written to a boolean as QVariant does.
    const QString badType;
    // The read-only rows carry a string for a string property, so the refusal cannot come from a
    // wrong type.
    QTest::newRow("udi is read-only") << "udi" << QVariant(QStringLiteral("other")) << readOnly;
    QTest::newRow("advancedReport is read-only") << "advancedReport" << QVariant(QStringLiteral("forged")) << readOnly;
    QTest::newRow("failed as a list") << "failed" << QVariant(QStringList{QStringLiteral("x")}) << badType;
    QTest::newRow("instabilities as a number") << "instabilities" << QVariant(5) << badType;
    QTest::newRow("unknown property") << "bogus" << QVariant(true) << "org.freedesktop.DBus.Error.UnknownProperty";
}

void TestProxies::refusedWrites()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    OrgFreedesktopDBusPropertiesInterface properties(serviceName, drivePath, QDBusConnection::sessionBus());
    // Set takes a variant as its third argument, hence the QDBusVariant around the value whatever
    // its type.
    QDBusPendingReply<> reply = properties.Set(deviceInterface, property, QDBusVariant(value));
    reply.waitForFinished();
    QVERIFY(reply.isError());
    // A row without an error name asks only that some error came back.
    if (!error.isEmpty()) {
        QCOMPARE(reply.error().name(), error);
    }

    // The monitor lives on and its drive is unchanged.
    OrgOrvoHubdSmartDeviceInterface device(serviceName, drivePath, QDBusConnection::sessionBus());
    // This compare proves that the server still answers: a property that cannot be read gives an
    // empty value, so the two checks for false would pass even with the process gone.
    QCOMPARE(device.udi(), QStringLiteral("udi-a"));
    QCOMPARE(device.ignore(), false);
    QCOMPARE(device.failed(), false);
    QCOMPARE(device.instabilities(), QStringList({QStringLiteral("one"), QStringLiteral("two")}));
}

// Runs without a display, but with the event loop that the signal checks need.
QTEST_GUILESS_MAIN(TestProxies)
#include "test_proxies.moc"
