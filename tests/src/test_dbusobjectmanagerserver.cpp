// SPDX-License-Identifier: GPL-2.0-or-later
// The object-manager server, its property change relay and its wire types, on a private bus.
#include "dbusobjectmanagerserver.h"
#include "device.h"
#include "logcapture.h"

#include <configuration.h>
#include <qtcompat.h>
#include <reportlimits.h>
#include <testbus.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Root path of the shared server. A served object sits one level below it, at managerPath, a slash
// and a leaf made from its object name: "udi_gone" is expected at
// "/modules/smart/devices/udi_gone". The tests build expected paths from this constant, so they
// follow it if it changes, apart from the two log texts that spell the path out.
const QString managerPath = QStringLiteral("/modules/smart/devices");
const QString managerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString deviceInterface = QStringLiteral("org.orvo.hubd.smart.Device");

// An interface with two properties sharing one notify signal.
class Base : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.test.Base")
    Q_PROPERTY(QString alpha READ alpha NOTIFY alphaChanged)
    Q_PROPERTY(QString zeta READ zeta NOTIFY alphaChanged)

public:
    QString alpha() const { return m_alpha; }
    // Derived from alpha, so one emission of alphaChanged announces two changed values: after
    // setAlpha("b") alpha reads "b" and zeta reads "bz".
    QString zeta() const { return m_alpha + QLatin1Char('z'); }
    void setAlpha(const QString &alpha)
    {
        // The value is stored before the signal goes out, because the relay reads the properties
        // while handling that signal and would otherwise publish the old text. There is no check
        // for an unchanged value: setting the same text again still emits.
        m_alpha = alpha;
        Q_EMIT alphaChanged();
    }

Q_SIGNALS:
    void alphaChanged();

private:
    QString m_alpha = QStringLiteral("a");
};

// Names no interface of its own: inherits Base's.
class Derived : public Base
{
    Q_OBJECT
    Q_PROPERTY(int extra READ extra CONSTANT)

public:
    int extra() const { return 7; }
};

// A second interface on top of Base's.
class Sub : public Base
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.test.Sub")
    Q_PROPERTY(bool beta READ beta CONSTANT)

public:
    bool beta() const { return true; }
};

// Has no "D-Bus Interface" class info, and neither has the subclass below, so there is no
// interface name its property could be listed under.
class Plain : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value CONSTANT)

public:
    int value() const { return 1; }
};

// Adds a second class without an interface to the chain, which shows that the server reports each
// level of the inheritance and not just the class of the object itself.
class PlainChild : public Plain
{
    Q_OBJECT
};

// Writable properties of several types; `even` takes only even numbers, as a setter that cannot
// store every value does.
class Writable : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.test.Writable")
    Q_PROPERTY(int number MEMBER m_number)
    Q_PROPERTY(QVariantMap map MEMBER m_map)
    Q_PROPERTY(uint even READ even WRITE setEven)
    Q_PROPERTY(QString text MEMBER m_text)
    Q_PROPERTY(QStringList list MEMBER m_list)

public:
    uint even() const { return m_even; }
    void setEven(uint even)
    {
        // An odd number is dropped without a sign to the caller: setEven(3) on a new object leaves
        // 2. A writer can notice this by reading the property back, which is what the "uint
        // refused by the setter" row depends on.
        if (even % 2 == 0) {
            m_even = even;
        }
    }

private:
    // The starting values 1 and 2 and the empty map are what the refused rows of
    // writesTakeTheExactType_data() expect to find afterwards. Changing an initial value here
    // means changing the "stored" column there.
    int m_number = 1;
    QVariantMap m_map;
    uint m_even = 2;
    QString m_text;
    QStringList m_list;
};

// The ordered keys of an a{sa{sv}} as they stand on the wire, with the signature of each value.
QStringList wireKeys(const QDBusArgument &interfaces)
{
    // The argument is walked by hand because decoding into a QVariantMap would sort the property
    // names and so hide the order in which they were sent.
    QStringList result;
    // A QDBusArgument is read like a cursor: each beginMap() and beginMapEntry() needs its
    // matching end call, and the contents must be taken in wire order, key before value. Skipping
    // a step leaves the cursor inside the wrong container for whatever is read next.
    interfaces.beginMap();
    while (!interfaces.atEnd()) {
        QString interface;
        interfaces.beginMapEntry();
        interfaces >> interface;
        interfaces.beginMap();
        QStringList properties;
        while (!interfaces.atEnd()) {
            QString name;
            interfaces.beginMapEntry();
            interfaces >> name;
            QDBusVariant value;
            // The value is extracted to move the cursor past it and is then dropped; the result
            // carries names alone.
            interfaces >> value;
            properties << name;
            interfaces.endMapEntry();
        }
        interfaces.endMap();
        interfaces.endMapEntry();
        // One item for each interface, such as "org.orvo.test.Base:alpha,zeta". An interface
        // without properties would give its name and a bare colon, and an empty outer map gives an
        // empty list.
        result << interface + QLatin1Char(':') + properties.join(QLatin1Char(','));
    }
    interfaces.endMap();
    return result;
}

} // namespace

// Records the signals the observer connection sees, in arrival order.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QDBusMessage> messages;
    // Counts the markers sent by takeSignals(). It grows for the whole run and is not reset
    // between tests, so waiting is done for the next number and not for a fixed one.
    int markers = 0;

public Q_SLOTS:
    void record(const QDBusMessage &message)
    {
        // Markers are counted but not stored, so the exact signal counts in the tests cover what
        // the servers sent and not the tests' own synchronisation.
        if (message.member() == QLatin1String("Marker")) {
            ++markers;
        } else {
            messages << message;
        }
    }
};

// Drives one server through a real bus: the server sits on the session connection, while
// m_observer is a second client that makes the calls and receives the signals. Both live in this
// thread, so the tests wait by spinning the event loop. Bus, server and recorder are shared by the
// test functions, whereas served objects are local to one function and withdraw themselves when
// destroyed. The usual course is to serve, drain the announcement with takeSignals(), act, and
// then compare what takeSignals() returns.
class TestDBusObjectManagerServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void registerTypes();
    void serveAnnouncesAndRegisters();
    void getManagedObjectsOrderAndCurrentValues();
    void unserveWithdraws();
    void removalAnnouncedOnce_data();
    void removalAnnouncedOnce();
    void unserveNeverServed();
    void renamedObjectKeepsItsPath();
    void refusedObjectRegistrations();
    void refusedServerRegistration();
    void inheritedInterface();
    void interfacelessClass();
    void writesTakeTheExactType_data();
    void writesTakeTheExactType();
    void writesNoLargerThanPublished_data();
    void writesNoLargerThanPublished();
    void listingTooLargeForTheBusIsRefused();
    void secondRootOnItsOwnConnection();

    void relayDeviceProperty_data();
    void relayDeviceProperty();
    void relaySharedNotifySignal();
    void relayUsesMostDerivedInterface();
    void relayObjectName();
    void relayDirectCallSendsNothing();

private:
    // Everything sent on `from` before this call has reached the observer afterwards.
    QList<QDBusMessage> takeSignals(const QDBusConnection &from = QDBusConnection::sessionBus());
    QDBusMessage callManager(const QString &member);
    QDBusMessage call(const QDBusMessage &message);
    // Writes the property of the served object at managerPath/objectName over the bus.
    QDBusMessage set(const QString &objectName, const QString &interfaceName, const QString &property,
                     const QVariant &value);

    // Declared before the bus and the server, so the temporary folder outlives both when the
    // members are destroyed in reverse order.
    QTemporaryDir m_config;
    std::unique_ptr<TestBus> m_bus;
    // Starts as a connection under an empty name, which is not connected, because the bus does not
    // exist until initTestCase() has started it. A real connection is assigned there.
    QDBusConnection m_observer{QString()};
    std::unique_ptr<OrvoDBusObjectManagerServer> m_server;
    SignalRecorder m_recorder;
};

void TestDBusObjectManagerServer::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before a server or device is created, so that configuration files are looked up in the
    // temporary folder and not in the home of whoever runs the tests.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    // The private bus has to be up before the first use of QDBusConnection::sessionBus(): Qt
    // connects on that first use and keeps the connection for the rest of the process.
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    m_observer = m_bus->connection();
    QVERIFY(m_observer.isConnected());
    m_server = std::make_unique<OrvoDBusObjectManagerServer>(QDBusConnection::sessionBus(), managerPath);

    // The unique name of the server's connection. Matching on it restricts the recorder to signals
    // from that one connection, which is why secondRootOnItsOwnConnection() has to subscribe again
    // for its own.
    const QString sender = QDBusConnection::sessionBus().baseService();
    for (const auto &[interface, member] : {std::pair{managerInterface, "InterfacesAdded"},
                                            std::pair{managerInterface, "InterfacesRemoved"},
                                            std::pair{propertiesInterface, "PropertiesChanged"},
                                            std::pair{QStringLiteral("org.orvo.test"), "Marker"}}) {
        // The empty path matches signals from whatever object path they carry. The four kinds go
        // to the same slot, so the recorded order is the arrival order across the different
        // signals, with the marker in its proper place among them.
        QVERIFY(m_observer.connect(sender, QString(), interface, QString::fromLatin1(member), &m_recorder,
                                   SLOT(record(QDBusMessage))));
    }
}

void TestDBusObjectManagerServer::init()
{
    // Objects served by the previous test are destroyed when its function returns, and their
    // InterfacesRemoved signals may still be on the way. Draining them here keeps them out of the
    // next test's counts.
    takeSignals();
}

void TestDBusObjectManagerServer::cleanupTestCase()
{
    // The server goes first, while the bus it is registered on is still running.
    m_server.reset();
    m_bus.reset();
}

QList<QDBusMessage> TestDBusObjectManagerServer::takeSignals(const QDBusConnection &from)
{
    // The bus delivers messages from one sender to one receiver in the order they were sent. Once
    // this marker has arrived, the signals sent earlier on the same connection have arrived as
    // well, so "nothing was sent" can be checked without waiting for a timeout. The guarantee does
    // not reach across connections.
    const int expected = m_recorder.markers + 1;
    QDBusConnection(from).send(
        QDBusMessage::createSignal(QStringLiteral("/marker"), QStringLiteral("org.orvo.test"), QStringLiteral("Marker")));
    // Spins the event loop for up to 20 seconds and returns as soon as the marker is counted.
    // After a timeout the function still returns what has come in, and the warning explains the
    // comparison that then fails.
    if (!QTest::qWaitFor([&] { return m_recorder.markers == expected; }, 20000)) {
        qWarning("marker signal lost");
    }
    // Hands over the recorded messages and leaves the list empty, so each call reports just what
    // came in since the one before.
    return std::exchange(m_recorder.messages, {});
}

QDBusMessage TestDBusObjectManagerServer::call(const QDBusMessage &message)
{
    QDBusPendingCall pending = m_observer.asyncCall(message);
    // The server answers from this thread's event loop, so wait by spinning it.
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 20000)) {
        qWarning("no reply");
    }
    // If the wait ran out, this is a message of type InvalidMessage, so a lost reply shows up as a
    // failed comparison and not as a hanging test.
    return pending.reply();
}

QDBusMessage TestDBusObjectManagerServer::set(const QString &objectName, const QString &interfaceName,
                                               const QString &property, const QVariant &value)
{
    // Set takes a variant as its third argument, hence the QDBusVariant wrapper; without it the
    // value would be sent under its own bare type. The type held inside decides what the server
    // sees: QVariant(5) travels as i, QVariant(5u) as u.
    return call(QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                               managerPath + QLatin1Char('/') + objectName, propertiesInterface,
                                               QStringLiteral("Set"))
                << interfaceName << property << QVariant::fromValue(QDBusVariant(value)));
}

QDBusMessage TestDBusObjectManagerServer::callManager(const QString &member)
{
    // Goes over the bus, so it covers the registration, the encoding and the size check of the
    // reply. Calling GetManagedObjects() on m_server directly, as some tests also do, shows the
    // server's own view without these.
    return call(QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), managerPath,
                                               managerInterface, member));
}

void TestDBusObjectManagerServer::registerTypes()
{
    // Called twice in a row to show that repeating the registration changes nothing.
    OrvoDBusObjectManagerServer::registerTypes();
    OrvoDBusObjectManagerServer::registerTypes();
    // The interface list is another name for QStringList: looking it up must give QStringList's
    // own type id and not a separate one. The two map types are compared with their own ids.
    QCOMPARE(QtCompat::metaTypeId("OrvoDBusObjectManagerInterfaceList"), int(QMetaType::QStringList));
    QCOMPARE(QtCompat::metaTypeId("OrvoDBusObjectManagerInterfacePropertiesMap"),
             qMetaTypeId<OrvoDBusObjectManagerInterfacePropertiesMap>());
    QCOMPARE(QtCompat::metaTypeId("OrvoDBusObjectManagerObjectPathInterfacePropertiesMap"),
             qMetaTypeId<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>());
    // The signatures are what clients of the object manager interface rely on. They are derived
    // from the registered types, so a changed map type would show up here before it breaks a reply
    // or a signal.
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<OrvoDBusObjectManagerInterfacePropertiesMap>()),
             "a{sa{sv}}");
    QCOMPARE(QtCompat::dbusSignature(qMetaTypeId<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>()),
             "a{oa{sa{sv}}}");
    QCOMPARE(QtCompat::dbusSignature(QtCompat::metaTypeId("OrvoDBusObjectManagerInterfaceList")), "as");
}

void TestDBusObjectManagerServer::serveAnnouncesAndRegisters()
{
    // The slashes and the hyphen of this name are not allowed inside one element of a D-Bus path.
    // They become underscores, so "/org/udi/serve-1" is expected at the leaf "_org_udi_serve_1".
    Device device(QStringLiteral("/org/udi/serve-1"), QStringLiteral("Disk One"), QStringLiteral("/dev/sda"));
    // Both values are set before serving. They must then be part of the announcement itself, and
    // no separate change signal may follow, which the count of exactly one message checks.
    device.setFailed(true);
    device.setInstabilities({QStringLiteral("first"), QStringLiteral("second")});
    QVERIFY(m_server->serve(&device));
    const QString expectedPath = managerPath + QStringLiteral("/_org_udi_serve_1");

    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 1);
    const QDBusMessage added = sent.first();
    QCOMPARE(added.member(), QStringLiteral("InterfacesAdded"));
    QCOMPARE(added.path(), managerPath);
    QCOMPARE(added.signature(), QStringLiteral("oa{sa{sv}}"));
    QCOMPARE(added.arguments().at(0).value<QDBusObjectPath>().path(), expectedPath);
    const QDBusArgument map = added.arguments().at(1).value<QDBusArgument>();
    // The property names are expected in alphabetical order on the wire. The objectName that
    // QObject gives every object is not among them.
    QCOMPARE(wireKeys(map), QStringList{deviceInterface + QStringLiteral(":advancedReport,failed,ignore,instabilities,path,product,udi")});

    const auto interfaces = qdbus_cast<OrvoDBusObjectManagerInterfacePropertiesMap>(added.arguments().at(1));
    const QVariantMap properties = interfaces.value(deviceInterface);
    // Checks the types as well as the values: a bool that arrived as a number or text would still
    // pass toBool().
    QCOMPARE(properties.value(QStringLiteral("failed")).userType(), int(QMetaType::Bool));
    QCOMPARE(properties.value(QStringLiteral("failed")).toBool(), true);
    QCOMPARE(properties.value(QStringLiteral("instabilities")).userType(), int(QMetaType::QStringList));
    QCOMPARE(properties.value(QStringLiteral("instabilities")).toStringList(),
             QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    QCOMPARE(properties.value(QStringLiteral("product")).toString(), QStringLiteral("Disk One"));

    // Registered: the bus layer answers property reads at the drive's path.
    const QDBusMessage reply = call(QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                                                   expectedPath, propertiesInterface,
                                                                   QStringLiteral("Get"))
                                    << deviceInterface << QStringLiteral("path"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.arguments().at(0).value<QDBusVariant>().variant().toString(), QStringLiteral("/dev/sda"));
}

void TestDBusObjectManagerServer::getManagedObjectsOrderAndCurrentValues()
{
    Device later(QStringLiteral("udi_b"), QStringLiteral("B"), QStringLiteral("/dev/sdb"));
    Device earlier(QStringLiteral("udi_a"), QStringLiteral("A"), QStringLiteral("/dev/sda"));
    // Served in the reverse of the expected order, so a listing that merely followed the order of
    // serving would fail.
    QVERIFY(m_server->serve(&later));
    QVERIFY(m_server->serve(&earlier));
    // Changed after serving, so the listing must read the properties when it is called; a copy
    // taken by serve() would miss this text. The surrounding blanks and the newline are gone in
    // the value expected below.
    later.setAdvancedReport(QStringLiteral("  new report\n"));

    const QDBusMessage reply = callManager(QStringLiteral("GetManagedObjects"));
    QCOMPARE(reply.signature(), QStringLiteral("a{oa{sa{sv}}}"));
    // Wire order: the lexically smaller path first, whatever the order of serving.
    const QDBusArgument objects = reply.arguments().at(0).value<QDBusArgument>();
    QStringList paths;
    objects.beginMap();
    while (!objects.atEnd()) {
        QDBusObjectPath path;
        OrvoDBusObjectManagerInterfacePropertiesMap interfaces;
        objects.beginMapEntry();
        objects >> path >> interfaces;
        objects.endMapEntry();
        paths << path.path();
    }
    objects.endMap();
    QCOMPARE(paths, QStringList({managerPath + QStringLiteral("/udi_a"), managerPath + QStringLiteral("/udi_b")}));

    const auto result = qdbus_cast<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>(reply.arguments().at(0));
    // The decoded reply must equal what the same method returns in the process, so nothing was
    // lost or changed in the encoding.
    QCOMPARE(result, m_server->GetManagedObjects());
    const QVariantMap b = result.value(QDBusObjectPath(managerPath + QStringLiteral("/udi_b"))).value(deviceInterface);
    QCOMPARE(b.keys(), QStringList({QStringLiteral("advancedReport"), QStringLiteral("failed"), QStringLiteral("ignore"),
                                    QStringLiteral("instabilities"), QStringLiteral("path"), QStringLiteral("product"),
                                    QStringLiteral("udi")}));
    QCOMPARE(b.value(QStringLiteral("advancedReport")).toString(), QStringLiteral("new report"));
}

void TestDBusObjectManagerServer::unserveWithdraws()
{
    Device device(QStringLiteral("udi_gone"), QStringLiteral("Gone"), QStringLiteral("/dev/sdg"));
    QVERIFY(m_server->serve(&device));
    // Drops the InterfacesAdded of this device, so that the single message counted below is the
    // removal.
    takeSignals();
    m_server->unserve(&device);

    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().member(), QStringLiteral("InterfacesRemoved"));
    QCOMPARE(sent.first().signature(), QStringLiteral("oas"));
    QCOMPARE(sent.first().arguments().at(0).value<QDBusObjectPath>().path(), managerPath + QStringLiteral("/udi_gone"));
    QCOMPARE(sent.first().arguments().at(1).toStringList(), QStringList{deviceInterface});

    // Withdrawing has two sides: the device leaves the listing, and its path is unregistered from
    // the bus, so that the Get sent next is answered with an error.
    QVERIFY(m_server->GetManagedObjects().isEmpty());
    const QDBusMessage reply = call(QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                                                   managerPath + QStringLiteral("/udi_gone"),
                                                                   propertiesInterface, QStringLiteral("Get"))
                                    << deviceInterface << QStringLiteral("udi"));
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
}

void TestDBusObjectManagerServer::removalAnnouncedOnce_data()
{
    QTest::addColumn<bool>("unserveFirst");
    QTest::newRow("unserved, then destroyed") << true;
    QTest::newRow("destroyed while served") << false;
}

void TestDBusObjectManagerServer::removalAnnouncedOnce()
{
    QFETCH(bool, unserveFirst);
    auto device = std::make_unique<Device>(QStringLiteral("udi_once"), QStringLiteral("Once"), QStringLiteral("/dev/sdo"));
    QVERIFY(m_server->serve(device.get()));
    takeSignals();
    if (unserveFirst) {
        m_server->unserve(device.get());
    }
    // In the first row the removal has been announced by now and the destructor must add nothing.
    // In the second row destruction is what triggers the announcement. Either way exactly one
    // message is expected.
    device.reset();

    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().member(), QStringLiteral("InterfacesRemoved"));
    QCOMPARE(sent.first().arguments().at(0).value<QDBusObjectPath>().path(), managerPath + QStringLiteral("/udi_once"));
    // The interfaces that were announced, not the empty chain of a half-destroyed object.
    QCOMPARE(sent.first().arguments().at(1).toStringList(), QStringList{deviceInterface});
    QVERIFY(m_server->GetManagedObjects().isEmpty());
}

void TestDBusObjectManagerServer::unserveNeverServed()
{
    Device device(QStringLiteral("udi_never"), QStringLiteral("Never"), QStringLiteral("/dev/sdn"));
    Device served(QStringLiteral("udi_served"), QStringLiteral("Served"), QStringLiteral("/dev/sds"));
    QVERIFY(m_server->serve(&served));
    takeSignals();
    // The device was not passed to serve(), yet its removal is announced with a path built from
    // its name and the interfaces of its class. The object that is being served must stay listed.
    m_server->unserve(&device);

    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().arguments().at(0).value<QDBusObjectPath>().path(), managerPath + QStringLiteral("/udi_never"));
    QCOMPARE(sent.first().arguments().at(1).toStringList(), QStringList{deviceInterface});
    QCOMPARE(m_server->GetManagedObjects().keys(), QList<QDBusObjectPath>{QDBusObjectPath(managerPath + QStringLiteral("/udi_served"))});
}

// A served object renamed (as a bus client could once do) stays where it was published: listed and
// withdrawn at that path, and its withdrawal leaves the object whose name it took alone.
void TestDBusObjectManagerServer::renamedObjectKeepsItsPath()
{
    Device renamed(QStringLiteral("udi_renamed"), QStringLiteral("Renamed"), QStringLiteral("/dev/sdr"));
    Device other(QStringLiteral("udi_other"), QStringLiteral("Other"), QStringLiteral("/dev/sdo"));
    QVERIFY(m_server->serve(&renamed));
    QVERIFY(m_server->serve(&other));
    // From here both objects bear the name "udi_other". If unserve() worked out the path from the
    // current name, withdrawing the first would take the second off the bus.
    renamed.setObjectName(other.objectName());
    // Besides the two announcements this discards the PropertiesChanged that the renaming itself
    // causes, as relayObjectName() shows.
    takeSignals();
    const QString renamedPath = managerPath + QStringLiteral("/udi_renamed");
    const QString otherPath = managerPath + QStringLiteral("/udi_other");
    const auto get = [this](const QString &path) {
        return call(QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), path, propertiesInterface,
                                                   QStringLiteral("Get"))
                    << deviceInterface << QStringLiteral("udi"));
    };

    const auto objects = m_server->GetManagedObjects();
    // Keys come back sorted by path, so "udi_other" stands before "udi_renamed" although it was
    // served second.
    QCOMPARE(objects.keys(), QList<QDBusObjectPath>({QDBusObjectPath(otherPath), QDBusObjectPath(renamedPath)}));
    QCOMPARE(objects.value(QDBusObjectPath(renamedPath)).value(deviceInterface).value(QStringLiteral("udi")).toString(),
             QStringLiteral("udi_renamed"));
    QCOMPARE(objects.value(QDBusObjectPath(otherPath)).value(deviceInterface).value(QStringLiteral("udi")).toString(),
             QStringLiteral("udi_other"));

    m_server->unserve(&renamed);
    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().arguments().at(0).value<QDBusObjectPath>().path(), renamedPath);
    QCOMPARE(get(renamedPath).type(), QDBusMessage::ErrorMessage);
    const QDBusMessage reply = get(otherPath);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.arguments().at(0).value<QDBusVariant>().variant().toString(), QStringLiteral("udi_other"));
    QCOMPARE(m_server->GetManagedObjects().keys(), QList<QDBusObjectPath>{QDBusObjectPath(otherPath)});
    m_server->unserve(&other);
}

void TestDBusObjectManagerServer::refusedObjectRegistrations()
{
    LogCapture log;
    Base unnamed;
    // With an empty object name the path would end in a slash, which is not a valid D-Bus path, so
    // the registration is refused and serve() returns false.
    QVERIFY(!m_server->serve(&unnamed));

    Base first;
    first.setObjectName(QStringLiteral("twin"));
    Base second;
    second.setObjectName(QStringLiteral("twin"));
    second.setAlpha(QStringLiteral("second"));
    QVERIFY(m_server->serve(&first));
    // The path is already taken by the first twin on this connection. A false result means that
    // the object could not be registered on the bus; it does not mean that the server has
    // forgotten the object, as the listing below shows.
    QVERIFY(!m_server->serve(&second));

    // The nameless object is left out; of the twins, the one served later fills the one entry.
    const auto objects = m_server->GetManagedObjects();
    QCOMPARE(objects.keys(), QList<QDBusObjectPath>{QDBusObjectPath(managerPath + QStringLiteral("/twin"))});
    // The two objects are told apart by alpha: the first still has the initial "a", so "second"
    // shows whose values fill the shared entry.
    QCOMPARE(objects.first().value(QStringLiteral("org.orvo.test.Base")).value(QStringLiteral("alpha")).toString(),
             QStringLiteral("second"));
    QVERIFY(LogCapture::lines().contains(QStringLiteral("Invalid dbus path for \"\"")));
    QVERIFY(LogCapture::lines().contains(QStringLiteral("path for  \"twin\" Base : \"/modules/smart/devices/twin\"")));

    // Both twins are still served: each announces its removal when it goes.
    m_server->unserve(&unnamed);
    m_server->unserve(&first);
    m_server->unserve(&second);
}

void TestDBusObjectManagerServer::refusedServerRegistration()
{
    LogCapture log;
    {
        // A constructor has no result to return, so the refusal is visible in the log alone. The
        // inner scope ends this server before the checks that follow, because it is the destructor
        // that could wrongly unregister the first one's path.
        OrvoDBusObjectManagerServer second(QDBusConnection::sessionBus(), managerPath);
        QVERIFY(LogCapture::lines().contains(QStringLiteral("failed to register \"/modules/smart/devices\"")));
    }
    // The refused server's end leaves the first one registered.
    Device device(QStringLiteral("udi_still"), QStringLiteral("Still"), QStringLiteral("/dev/sdt"));
    QVERIFY(m_server->serve(&device));
    const QDBusMessage reply = callManager(QStringLiteral("GetManagedObjects"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(qdbus_cast<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>(reply.arguments().at(0)).size(), 1);
}

void TestDBusObjectManagerServer::inheritedInterface()
{
    Derived derived;
    derived.setObjectName(QStringLiteral("derived"));
    Sub sub;
    sub.setObjectName(QStringLiteral("sub"));
    QVERIFY(m_server->serve(&derived));
    QVERIFY(m_server->serve(&sub));

    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 2);
    // Derived's own property belongs to no interface; Base's are listed under Base's.
    QCOMPARE(wireKeys(sent.at(0).arguments().at(1).value<QDBusArgument>()),
             QStringList{QStringLiteral("org.orvo.test.Base:alpha,zeta")});
    QCOMPARE(wireKeys(sent.at(1).arguments().at(1).value<QDBusArgument>()),
             QStringList({QStringLiteral("org.orvo.test.Base:alpha,zeta"), QStringLiteral("org.orvo.test.Sub:beta")}));
}

void TestDBusObjectManagerServer::interfacelessClass()
{
    const LogCapture warnings(QtWarningMsg);
    PlainChild plain;
    plain.setObjectName(QStringLiteral("plain"));
    // Having no interface is not a reason for refusal: the object is registered and announced with
    // an empty map, and the two warnings are what remains of the matter.
    QVERIFY(m_server->serve(&plain));

    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().signature(), QStringLiteral("oa{sa{sv}}"));
    QVERIFY(qdbus_cast<OrvoDBusObjectManagerInterfacePropertiesMap>(sent.first().arguments().at(1)).isEmpty());
    // The chain is walked from the most derived class upwards, so PlainChild is reported before
    // Plain. QObject itself is not reported.
    QCOMPARE(LogCapture::lines(), QStringList({QStringLiteral("PlainChild defines no interface"),
                                    QStringLiteral("Plain defines no interface")}));

    // Still registered and listed, with no interfaces.
    const auto objects = qdbus_cast<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>(
        callManager(QStringLiteral("GetManagedObjects")).arguments().at(0));
    QCOMPARE(objects.keys(), QList<QDBusObjectPath>{QDBusObjectPath(managerPath + QStringLiteral("/plain"))});
    QVERIFY(objects.first().isEmpty());
}

void TestDBusObjectManagerServer::writesTakeTheExactType_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QVariant>("stored");

    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QVariantMap map{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}};
    // The same number is sent under five D-Bus types, and just the int is taken. QVariant could
    // convert the other four to 5, so these rows fail if the server falls back on such a
    // conversion. A refused write leaves the initial 1.
    QTest::newRow("int as i") << "number" << QVariant(5) << QString() << QVariant(5);
    QTest::newRow("int as u") << "number" << QVariant(5u) << invalid << QVariant(1);
    QTest::newRow("int as x") << "number" << QVariant(qlonglong(5)) << invalid << QVariant(1);
    QTest::newRow("int as d") << "number" << QVariant(5.0) << invalid << QVariant(1);
    QTest::newRow("int as s") << "number" << QVariant(QStringLiteral("5")) << invalid << QVariant(1);
    // decoded from the undecoded compound value the bus layer hands over
    QTest::newRow("map as a{sv}") << "map" << QVariant(map) << QString() << QVariant(map);
    QTest::newRow("map as as") << "map" << QVariant(QStringList{QStringLiteral("a")}) << invalid << QVariant(QVariantMap());
    QTest::newRow("uint kept") << "even" << QVariant(4u) << QString() << QVariant(4u);
    // The type is right here, so the answer is Failed and not InvalidArgs: the setter was called,
    // but the object still holds 2.
    QTest::newRow("uint refused by the setter")
        << "even" << QVariant(3u) << QStringLiteral("org.freedesktop.DBus.Error.Failed") << QVariant(2u);
}

// A write is taken only with the property's own D-Bus type, and answered as failed when the object
// did not keep the value.
void TestDBusObjectManagerServer::writesTakeTheExactType()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    QFETCH(QVariant, stored);
    Writable object;
    object.setObjectName(QStringLiteral("writable"));
    QVERIFY(m_server->serve(&object));

    const QDBusMessage reply = set(QStringLiteral("writable"), QStringLiteral("org.orvo.test.Writable"), property, value);
    // errorName() is empty for a successful reply, so the empty "error" column stands for a write
    // that was taken.
    QCOMPARE(reply.errorName(), error);
    QCOMPARE(reply.type(), error.isEmpty() ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage);
    // Read from the object itself and not over the bus, so this shows what was really stored,
    // whatever the reply claimed.
    QCOMPARE(object.property(property.toLatin1().constData()), stored);
    m_server->unserve(&object);
}

void TestDBusObjectManagerServer::writesNoLargerThanPublished_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("taken");

    // Both limits come from the headers, so the rows move along with them. The rows work in pairs,
    // one exactly at the limit and one a single byte or entry above it, which pins down where the
    // refusal begins.
    const int limit = int(ReportLimits::maxReportBytes);
    const int entries = OrvoDBusObjectManagerServer::maxWrittenListEntries;
    QTest::newRow("text at the limit") << "text" << QVariant(QString(limit, QLatin1Char('a'))) << true;
    QTest::newRow("text over the limit") << "text" << QVariant(QString(limit + 1, QLatin1Char('a'))) << false;
    // Counted in bytes as on the bus: two for each of these.
    const QString twoBytes(limit / 2, QChar(0x00e9));
    QTest::newRow("UTF-8 text at the limit") << "text" << QVariant(twoBytes) << true;
    QTest::newRow("UTF-8 text over the limit") << "text" << QVariant(twoBytes + QLatin1Char('a')) << false;

    // The short entries keep this pair far from the number of bytes a list text may have, so it is
    // the number of entries that decides.
    const QStringList full = QVector<QString>(entries, QStringLiteral("worn")).toList();
    QTest::newRow("entries at the limit") << "list" << QVariant(full) << true;
    QTest::newRow("entries over the limit") << "list" << QVariant(full + QStringList(QStringLiteral("worn"))) << false;
    const QString half(limit / 2, QLatin1Char('b'));
    // The bytes are added up over the entries: two halves together make exactly the limit and are
    // taken, while one more byte in the second half is refused although neither entry is too long
    // by itself.
    QTest::newRow("list text at the limit") << "list" << QVariant(QStringList{half, half}) << true;
    QTest::newRow("list text over the limit") << "list" << QVariant(QStringList{half, half + QLatin1Char('b')})
                                              << false;
}

// A client may not store more than the monitor ever publishes: the next listing of every drive
// would carry it, to every client, and could outgrow what the bus takes in one message.
void TestDBusObjectManagerServer::writesNoLargerThanPublished()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(bool, taken);
    Writable object;
    object.setObjectName(QStringLiteral("writable"));
    QVERIFY(m_server->serve(&object));
    const QByteArray name = property.toLatin1();
    // Taken before the write, as the value a refused write must leave untouched.
    const QVariant before = object.property(name.constData());

    const QDBusMessage reply = set(QStringLiteral("writable"), QStringLiteral("org.orvo.test.Writable"), property, value);
    QCOMPARE(reply.errorName(), taken ? QString() : QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    QVERIFY(object.property(name.constData()) == (taken ? value : before));
    m_server->unserve(&object);
}

// However large the served values have grown, GetManagedObjects never sends a reply the bus would
// refuse (and drop the connection over): it answers an error instead, and lists the objects again
// once they are small enough. (The values grow without a signal here: each would be as large.)
void TestDBusObjectManagerServer::listingTooLargeForTheBusIsRefused()
{
    const QString atTheLimit(int(ReportLimits::maxReportBytes), QLatin1Char('r'));
    // The integer division gives the number of full texts that fit into the largest reply. Where
    // the limit is a multiple of the text size they fill it exactly, and the paths, names and
    // remaining properties sent along take the listing over it.
    const int count = int(OrvoDBusObjectManagerServer::maxReplyBytes / ReportLimits::maxReportBytes);
    std::vector<std::unique_ptr<Writable>> objects;
    for (int i = 0; i < count; ++i) {
        objects.push_back(std::make_unique<Writable>());
        objects.back()->setObjectName(QStringLiteral("large%1").arg(i));
        QVERIFY(m_server->serve(objects.back().get()));
        objects.back()->setProperty("text", atTheLimit);
    }
    takeSignals();
    LogCapture warnings(QtWarningMsg);
    const QDBusMessage refused = callManager(QStringLiteral("GetManagedObjects"));
    QCOMPARE(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
    // The refusal is logged once for the call, not once for each object.
    QCOMPARE(warnings.lines().size(), 1);

    // Shrinking one object takes away nearly a whole text, which is more than the names and paths
    // had added. The next call must then list all the objects again, including those still at the
    // text limit.
    objects.back()->setProperty("text", QStringLiteral("small again"));
    const QDBusMessage listed = callManager(QStringLiteral("GetManagedObjects"));
    QCOMPARE(listed.type(), QDBusMessage::ReplyMessage);
    const auto result = qdbus_cast<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>(listed.arguments().at(0));
    QCOMPARE(result.size(), count);
    // Destroys the objects while the server is running, so their removals are sent now and drained
    // by the next call.
    objects.clear();
    takeSignals();
}

void TestDBusObjectManagerServer::relayDeviceProperty_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    // Each value has to differ from what a new Device holds, since the test expects a change
    // signal in every row.
    QTest::newRow("failed") << "failed" << QVariant(true);
    QTest::newRow("ignore") << "ignore" << QVariant(true);
    QTest::newRow("instabilities") << "instabilities" << QVariant(QStringList{QStringLiteral("x"), QStringLiteral("y")});
    QTest::newRow("advancedReport") << "advancedReport" << QVariant(QStringLiteral("report text"));
}

void TestDBusObjectManagerServer::relayDeviceProperty()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    Device device(QStringLiteral("udi_relay_") + property, QStringLiteral("Relay"), QStringLiteral("/dev/sdr"));
    QVERIFY(m_server->serve(&device));
    takeSignals();

    // The report goes through its own setter. The other properties are set by name, where a true
    // result also confirms that the property exists and can be written.
    if (property == QLatin1String("advancedReport")) {
        device.setAdvancedReport(value.toString());
    } else {
        QVERIFY(device.setProperty(property.toLatin1(), value));
    }

    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 1);
    const QDBusMessage changed = sent.first();
    QCOMPARE(changed.member(), QStringLiteral("PropertiesChanged"));
    QCOMPARE(changed.interface(), propertiesInterface);
    QCOMPARE(changed.path(), managerPath + QLatin1Char('/') + device.objectName());
    QCOMPARE(changed.signature(), QStringLiteral("sa{sv}as"));
    QCOMPARE(changed.arguments().at(0).toString(), deviceInterface);
    const QVariantMap entries = qdbus_cast<QVariantMap>(changed.arguments().at(1));
    QCOMPARE(entries.keys(), QStringList{property});
    // A variant of the natural type (b, s, as) arrives as the native value, never undecoded.
    QCOMPARE(entries.value(property).userType(), value.userType());
    QCOMPARE(entries.value(property), value);
    // The third argument would name properties that changed without their value being sent. It
    // stays empty because the new value is in the map.
    QVERIFY(changed.arguments().at(2).toStringList().isEmpty());

}

void TestDBusObjectManagerServer::relaySharedNotifySignal()
{
    Base object;
    object.setObjectName(QStringLiteral("shared"));
    QVERIFY(m_server->serve(&object));
    takeSignals();
    object.setAlpha(QStringLiteral("b"));

    const QList<QDBusMessage> sent = takeSignals();
    // One emission gives two messages, one for each property that names this signal, in the order
    // alpha, zeta. They are not combined into one map.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(qdbus_cast<QVariantMap>(sent.at(0).arguments().at(1)), QVariantMap({{QStringLiteral("alpha"), QStringLiteral("b")}}));
    QCOMPARE(qdbus_cast<QVariantMap>(sent.at(1).arguments().at(1)), QVariantMap({{QStringLiteral("zeta"), QStringLiteral("bz")}}));
}

void TestDBusObjectManagerServer::relayUsesMostDerivedInterface()
{
    Sub sub;
    sub.setObjectName(QStringLiteral("subrelay"));
    QVERIFY(m_server->serve(&sub));
    takeSignals();
    sub.setAlpha(QStringLiteral("c"));

    const QList<QDBusMessage> sent = takeSignals();
    QCOMPARE(sent.size(), 2);
    // Alpha is declared in Base, and the listing puts it under Base's interface, as
    // inheritedInterface() shows. The change signal names the interface of the most derived class
    // instead.
    QCOMPARE(sent.at(0).arguments().at(0).toString(), QStringLiteral("org.orvo.test.Sub"));
}

void TestDBusObjectManagerServer::relayObjectName()
{
    Device device(QStringLiteral("udi_named"), QStringLiteral("Named"), QStringLiteral("/dev/sdn"));
    QVERIFY(m_server->serve(&device));
    takeSignals();
    device.setObjectName(QStringLiteral("renamed"));

    const QList<QDBusMessage> sent = takeSignals();
    // objectName belongs to QObject and is in no listing, but it has a notify signal too, so its
    // change is relayed like the others.
    QCOMPARE(sent.size(), 1);
    // Still sent from the path the object was served at.
    QCOMPARE(sent.first().path(), managerPath + QStringLiteral("/udi_named"));
    QCOMPARE(qdbus_cast<QVariantMap>(sent.first().arguments().at(1)),
             QVariantMap({{QStringLiteral("objectName"), QStringLiteral("renamed")}}));
    device.setObjectName(QStringLiteral("udi_named"));
}

void TestDBusObjectManagerServer::relayDirectCallSendsNothing()
{
    Device device(QStringLiteral("udi_direct"), QStringLiteral("Direct"), QStringLiteral("/dev/sdd"));
    QVERIFY(m_server->serve(&device));
    takeSignals();
    QObject *relay = nullptr;
    for (QObject *child : device.children()) {
        // The relay is a child of the served object, so it is found among the children by its
        // class name. Renaming that class breaks this lookup, and the check below then stops the
        // test.
        if (qstrcmp(child->metaObject()->className(), "OrvoDBusPropertiesChangedAdaptor") == 0) {
            relay = child;
        }
    }
    QVERIFY(relay);
    // Called outside a signal emission, the slot has no sending signal from which to tell the
    // changed property. It must send nothing rather than guess.
    QVERIFY(QMetaObject::invokeMethod(relay, "onPropertyChanged"));
    QVERIFY(takeSignals().isEmpty());
}

// A second server on a connection of its own, at another root: its objects take the same leaf
// names as the first one's without meeting them, everything it sends (signals, errors) leaves
// from its connection, and with ObjectSignals::NotExported a served object's own notify signal
// stays in the process while PropertiesChanged goes out.
void TestDBusObjectManagerServer::secondRootOnItsOwnConnection()
{
    const QString root = QStringLiteral("/modules/smart/health");
    QDBusConnection connection = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("second-server"));
    QVERIFY(connection.isConnected());
    // The QVERIFY and QCOMPARE macros leave the function as soon as they fail, so the clean-up is
    // tied to scope guards. Guards run in reverse order: the subscription below is removed first,
    // then the named connection is closed.
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("second-server")); });
    for (const auto &[interface, member] : {std::pair{managerInterface, "InterfacesAdded"},
                                            std::pair{managerInterface, "InterfacesRemoved"},
                                            std::pair{propertiesInterface, "PropertiesChanged"},
                                            std::pair{QStringLiteral("org.orvo.test.Base"), "alphaChanged"},
                                            std::pair{QStringLiteral("org.orvo.test"), "Marker"}}) {
        QVERIFY(m_observer.connect(connection.baseService(), QString(), interface, QString::fromLatin1(member),
                                   &m_recorder, SLOT(record(QDBusMessage))));
    }
    // The first server exports its objects' own signals, so the recorder listens to alphaChanged
    // from there as well. The difference between the two settings can then be seen side by side.
    QVERIFY(m_observer.connect(QDBusConnection::sessionBus().baseService(), QString(),
                               QStringLiteral("org.orvo.test.Base"), QStringLiteral("alphaChanged"), &m_recorder,
                               SLOT(record(QDBusMessage))));
    // This subscription must not outlast the test. The relay tests run afterwards on the same
    // recorder, and relaySharedNotifySignal() expects exactly two messages from a Base object; a
    // recorded alphaChanged would be a third.
    const auto unsubscribe = qScopeGuard([this] {
        m_observer.disconnect(QDBusConnection::sessionBus().baseService(), QString(), QStringLiteral("org.orvo.test.Base"),
                              QStringLiteral("alphaChanged"), &m_recorder, SLOT(record(QDBusMessage)));
    });

    // What either server sent ("PATH MEMBER"), in the order each sent it: the two connections'
    // messages may overtake each other, so they are told apart by path.
    const auto takeSent = [&] {
        // Two markers are needed, one on each connection, because a marker vouches just for what
        // was sent on its own connection. Messages of the first server that arrive during the
        // first wait are in that result already; joining both lists loses none.
        QList<QDBusMessage> sent = takeSignals(connection);
        sent += takeSignals();
        QStringList result;
        for (const QDBusMessage &message : qAsConst(sent)) {
            result << message.path() + QLatin1Char(' ') + message.member();
        }
        return result;
    };
    const auto below = [](const QStringList &sent, const QString &prefix) {
        // Anchored at the start and escaped, since the plain text filter of QStringList would also
        // match the prefix in the middle of an entry.
        return sent.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
    };

    Base first;
    first.setObjectName(QStringLiteral("twin"));
    Base second;
    second.setObjectName(QStringLiteral("twin"));
    {
        // Lives in an inner scope, so this server is gone before the objects and the connection it
        // was given.
        OrvoDBusObjectManagerServer other(connection, root, OrvoDBusObjectManagerServer::ObjectSignals::NotExported);
        QVERIFY(m_server->serve(&first));
        QVERIFY(other.serve(&second));
        QCOMPARE(below(takeSent(), root), QStringList{root + QStringLiteral(" InterfacesAdded")});

        const auto listed = [&](const QString &service, const QString &path) {
            // Reads the first argument with value(0), which gives an invalid variant for a reply
            // without arguments. A call without an answer then ends in a failed comparison and not
            // in an out-of-range access.
            return qdbus_cast<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>(
                       call(QDBusMessage::createMethodCall(service, path, managerInterface,
                                                           QStringLiteral("GetManagedObjects")))
                           .arguments()
                           .value(0))
                .keys();
        };
        QCOMPARE(listed(connection.baseService(), root), QList<QDBusObjectPath>{QDBusObjectPath(root + QStringLiteral("/twin"))});
        QCOMPARE(listed(QDBusConnection::sessionBus().baseService(), managerPath),
                 QList<QDBusObjectPath>{QDBusObjectPath(managerPath + QStringLiteral("/twin"))});

        // Each object gets one change, and each relay sends two messages for it, for alpha and for
        // zeta. Below the second root these two are the complete list, so the object's own
        // alphaChanged did not leave the process.
        second.setAlpha(QStringLiteral("changed"));
        first.setAlpha(QStringLiteral("changed"));
        const QStringList sent = takeSent();
        QCOMPARE(below(sent, root), QStringList({root + QStringLiteral("/twin PropertiesChanged"),
                                                 root + QStringLiteral("/twin PropertiesChanged")}));
        // The first server's object sends its notify signal itself.
        QStringList fromFirst = below(sent, managerPath);
        // The relay's messages and the exported signal come from different handlers of the same
        // emission, and their order is not what is tested. Sorting fixes it: the capital P comes
        // before the small a.
        fromFirst.sort();
        QCOMPARE(fromFirst, QStringList({managerPath + QStringLiteral("/twin PropertiesChanged"),
                                         managerPath + QStringLiteral("/twin PropertiesChanged"),
                                         managerPath + QStringLiteral("/twin alphaChanged")}));

        // A refusal is answered from the connection the call came in on.
        const QDBusMessage refused =
            call(QDBusMessage::createMethodCall(connection.baseService(), root + QStringLiteral("/twin"),
                                                propertiesInterface, QStringLiteral("Set"))
                 << QStringLiteral("org.orvo.test.Base") << QStringLiteral("alpha")
                 << QVariant::fromValue(QDBusVariant(QStringLiteral("x"))));
        // Alpha is declared without a WRITE accessor, so the write is refused for that reason,
        // before type or size could matter. That the answer arrives at all shows it was sent from
        // the connection the observer had called.
        QCOMPARE(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"));

        other.unserve(&second);
        // Withdrawn while the second server still exists, so this is the removal sent by unserve()
        // and not one from the end of the server or of the object.
        QCOMPARE(below(takeSent(), root), QStringList{root + QStringLiteral(" InterfacesRemoved")});
    }
    m_server->unserve(&first);
}

QTEST_GUILESS_MAIN(TestDBusObjectManagerServer)
#include "test_dbusobjectmanagerserver.moc"
