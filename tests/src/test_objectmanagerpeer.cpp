// SPDX-License-Identifier: GPL-2.0-or-later
// Another implementation of the object-manager client, GLib's, follows the published drives.
#include "deviceserverprocess.h"

#include <testbus.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Checks over a real session bus that drives published by a device server reach clients of the
// object manager. Text commands make the server add, change and drop drives. The first test
// listens for the raw signals from this process. The second starts a Python peer, which writes
// what it sees as JSON, one event to a line, and compares those events in order. Bus, server and
// peer are shared by the tests, so the bus is up first and goes last.
const QString managerPath = QStringLiteral("/modules/smart/devices");
const QString deviceInterface = QStringLiteral("org.orvo.hubd.smart.Device");

} // namespace

// Qt Test runs the private slots in the order they are declared. firstArrivalReachesThePeer() has
// to stay ahead of peerFollowsDrives(), whose peer asks for GetManagedObjects and so would hide
// what the first test looks for.
class TestObjectManagerPeer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void firstArrivalReachesThePeer();
    void peerFollowsDrives();

public Q_SLOTS:
    // A slot, because QDBusConnection::connect() takes its receiver by SLOT() name, and a public
    // one, because Qt Test would run a private slot as a test. The member name alone is kept,
    // enough to compare the order of the signals.
    void managerSignal(const QDBusMessage &message) { m_managerSignals.append(message.member()); }

private:
    // The peer's next event; an empty object when none came in time.
    QJsonObject nextEvent();
    bool command(const QStringList &fields) { return m_server.command(fields); }

    QTemporaryDir m_config;
    // Held by pointer because the bus may start only once XDG_CONFIG_HOME is set, and must end
    // before this object does.
    std::unique_ptr<TestBus> m_bus;
    DeviceServerProcess m_server;
    QProcess m_peer;
    QStringList m_managerSignals;
};

void TestObjectManagerPeer::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before the bus and the server start: a child process gets its environment when it is
    // launched, so a later change would not reach it.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    QVERIFY(m_server.start({QStringLiteral("--name"), QStringLiteral("org.orvo.hubd5")}));
}

void TestObjectManagerPeer::cleanupTestCase()
{
    // End of input comes first, then ten seconds to finish, then a kill. If the peer never
    // started, both waits return at once and kill() does nothing.
    m_peer.closeWriteChannel();
    if (!m_peer.waitForFinished(10000)) {
        m_peer.kill();
        m_peer.waitForFinished(5000);
    }
    // The server goes while its bus is still there.
    m_server.stop();
    m_bus.reset();
}

QJsonObject TestObjectManagerPeer::nextEvent()
{
    // One read may bring half a line or several lines. The loop waits for a whole line, and lines
    // already buffered are handed out by later calls without waiting. The 30 seconds apply to each
    // wait, not to the sum; a timeout or the peer's exit ends the loop.
    while (!m_peer.canReadLine() && m_peer.waitForReadyRead(30000)) {
    }
    const QByteArray line = m_peer.readLine();
    if (line.isEmpty()) {
        qWarning("peer said nothing; it exited with %d", m_peer.exitCode());
    }
    // An empty or unparsable line gives a null document and so an empty object. Its "event" then
    // reads as an empty string, and the caller's comparison fails instead of hanging.
    return QJsonDocument::fromJson(line).object();
}

// The server's first signals, before anything in its process has asked for the id of the
// object-path type (a GetManagedObjects reply does): Qt 6 relays no signal with a type it knows
// by name only. A listener that never calls GetManagedObjects sees whether they left the server.
void TestObjectManagerPeer::firstArrivalReachesThePeer()
{
    // Subscribed before the first command, or the arrival could be missed. The empty signal name
    // matches every signal of the interface.
    QVERIFY(QDBusConnection::sessionBus().connect(QStringLiteral("org.orvo.hubd5"), managerPath,
                                                  QStringLiteral("org.freedesktop.DBus.ObjectManager"), QString(),
                                                  this, SLOT(managerSignal(QDBusMessage))));
    QVERIFY(command({QStringLiteral("add"), QStringLiteral("/org/udi/first"), QStringLiteral("First Disk"), QStringLiteral("/dev/sdd")}));
    QVERIFY(command({QStringLiteral("destroy"), QStringLiteral("/org/udi/first")}));
    // Signals are delivered by the event loop, which this macro keeps running while it waits. The
    // whole list is compared, so a wrong order or a surplus signal fails.
    QTRY_COMPARE_WITH_TIMEOUT(m_managerSignals, QStringList({QStringLiteral("InterfacesAdded"), QStringLiteral("InterfacesRemoved")}), 10000);
    // Without this the drives of the next test would go on filling m_managerSignals.
    QDBusConnection::sessionBus().disconnect(QStringLiteral("org.orvo.hubd5"), managerPath,
                                             QStringLiteral("org.freedesktop.DBus.ObjectManager"), QString(),
                                             this, SLOT(managerSignal(QDBusMessage)));
}

void TestObjectManagerPeer::peerFollowsDrives()
{
    // Must precede the start of the peer, so that this drive can be learned only from the
    // GetManagedObjects reply. The drive of the previous test is already destroyed.
    QVERIFY(command({QStringLiteral("add"), QStringLiteral("/org/udi/present"), QStringLiteral("Present Disk"), QStringLiteral("/dev/sda")}));
    QVERIFY(command({QStringLiteral("instabilities"), QStringLiteral("/org/udi/present"), QStringLiteral("worn")}));

    // Standard output carries the events, so the peer's errors go to the test's own error output
    // and cannot mix with the JSON.
    m_peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_peer.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(DISKHEALTH_PEER_SCRIPT), QStringLiteral("org.orvo.hubd5"), managerPath});
    QVERIFY(m_peer.waitForStarted(10000));

    // A drive published before the peer came: found through GetManagedObjects, with its types.
    QJsonObject event = nextEvent();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("present"));
    // The object path is the manager's path plus the udi with its slashes turned into underscores:
    // /org/udi/present becomes /modules/smart/devices/_org_udi_present.
    const QString presentPath = managerPath + QStringLiteral("/_org_udi_present");
    QCOMPARE(event.value(QStringLiteral("path")).toString(), presentPath);
    const QJsonObject interfaces = event.value(QStringLiteral("interfaces")).toObject();
    QCOMPARE(interfaces.keys(), QStringList{deviceInterface});
    const QJsonObject device = interfaces.value(deviceInterface).toObject();
    // The whole map of D-Bus signatures is compared, so a property added, dropped or retyped in
    // the interface has to be changed here too.
    QCOMPARE(device.value(QStringLiteral("types")).toObject(),
             QJsonObject({{QStringLiteral("advancedReport"), QStringLiteral("s")}, {QStringLiteral("failed"), QStringLiteral("b")},
                          {QStringLiteral("ignore"), QStringLiteral("b")}, {QStringLiteral("instabilities"), QStringLiteral("as")},
                          {QStringLiteral("path"), QStringLiteral("s")}, {QStringLiteral("product"), QStringLiteral("s")},
                          {QStringLiteral("udi"), QStringLiteral("s")}}));
    const QJsonObject properties = device.value(QStringLiteral("properties")).toObject();
    QCOMPARE(properties.value(QStringLiteral("product")).toString(), QStringLiteral("Present Disk"));
    QCOMPARE(properties.value(QStringLiteral("instabilities")).toArray(), QJsonArray{QStringLiteral("worn")});
    // "ready" directly after one "present" shows that no other drive was listed.
    QCOMPARE(nextEvent().value(QStringLiteral("event")).toString(), QStringLiteral("ready"));

    // Arrival.
    QVERIFY(command({QStringLiteral("add"), QStringLiteral("/org/udi/new"), QStringLiteral("New Disk"), QStringLiteral("/dev/sdb")}));
    event = nextEvent();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("added"));
    const QString newPath = managerPath + QStringLiteral("/_org_udi_new");
    QCOMPARE(event.value(QStringLiteral("path")).toString(), newPath);
    QCOMPARE(event.value(QStringLiteral("interfaces")).toObject().value(deviceInterface).toObject()
                 .value(QStringLiteral("properties")).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("/dev/sdb"));

    // Property changes, and the peer's cache following them.
    QVERIFY(command({QStringLiteral("fail"), QStringLiteral("/org/udi/new"), QStringLiteral("1")}));
    event = nextEvent();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("changed"));
    QCOMPARE(event.value(QStringLiteral("path")).toString(), newPath);
    QCOMPARE(event.value(QStringLiteral("interface")).toString(), deviceInterface);
    // Compared as a whole: a signal that also repeated unchanged properties would fail.
    QCOMPARE(event.value(QStringLiteral("changed")).toObject(), QJsonObject({{QStringLiteral("failed"), true}}));
    // Nothing is invalidated: the new value travels in the signal, and the peer need not fetch it.
    QCOMPARE(event.value(QStringLiteral("invalidated")).toArray(), QJsonArray());
    QCOMPARE(event.value(QStringLiteral("cached")).toObject().value(QStringLiteral("failed")), QJsonValue(true));
    // Each field after the udi is one entry, and the list replaces the earlier "worn".
    QVERIFY(command({QStringLiteral("instabilities"), QStringLiteral("/org/udi/present"), QStringLiteral("a"), QStringLiteral("b")}));
    event = nextEvent();
    QCOMPARE(event.value(QStringLiteral("path")).toString(), presentPath);
    QCOMPARE(event.value(QStringLiteral("cached")).toObject().value(QStringLiteral("instabilities")).toArray(),
             QJsonArray({QStringLiteral("a"), QStringLiteral("b")}));

    // Departure as the monitor drops a drive (withdrawn, then deleted), and by destruction alone:
    // each seen once, as the whole object going, and nothing else in between.
    QVERIFY(command({QStringLiteral("remove"), QStringLiteral("/org/udi/new")}));
    event = nextEvent();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("removed"));
    QCOMPARE(event.value(QStringLiteral("path")).toString(), newPath);
    // No "remove" goes before this one. Had the previous departure been announced twice, the
    // second event would be read here and fail on its path.
    QVERIFY(command({QStringLiteral("destroy"), QStringLiteral("/org/udi/present")}));
    event = nextEvent();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("removed"));
    QCOMPARE(event.value(QStringLiteral("path")).toString(), presentPath);
    // This arrival is a marker: a stray event after the last departure would be read in place of
    // "added".
    QVERIFY(command({QStringLiteral("add"), QStringLiteral("/org/udi/last"), QStringLiteral("Last"), QStringLiteral("/dev/sdc")}));
    event = nextEvent();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("added"));
    QCOMPARE(event.value(QStringLiteral("path")).toString(), managerPath + QStringLiteral("/_org_udi_last"));
}

QTEST_GUILESS_MAIN(TestObjectManagerPeer)
#include "test_objectmanagerpeer.moc"
