// SPDX-License-Identifier: GPL-2.0-or-later
// The drive list model against a small object manager of the test's own on a private bus, for
// the cases the real monitor cannot be made to produce (odd properties, held or failed replies).
#include "devicemodel.h"

#include "dbusobjectmanagerserver.h"

#include <testbus.h>

#include <QAbstractItemModelTester>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The tests drive a DeviceModel over a private bus and compare its rows, roles and signals with
// what a fake host did. FakeMonitor keeps a map of objects, lists it when the model fetches, sends
// the D-Bus signals on request and records the property writes that come back. Tests first shape
// that map, then build a CheckedModel, then let the event loop run until the signals and replies
// have crossed the bus. One fake serves all the tests: init() resets its map, flags and records
// and takes the service name again, so each test starts with an empty host that is present.
const QString serviceName = QStringLiteral("org.orvo.hubd5");
const QString managerPath = QStringLiteral("/modules/smart/devices");
const QString deviceInterface = QStringLiteral("org.orvo.hubd.smart.Device");
const QString pathA = managerPath + QStringLiteral("/wwn_a");
const QString pathB = managerPath + QStringLiteral("/wwn_b");

// The values follow from the property names in drive(): 258 is objectName, then the keys in sorted
// order, so advancedReport is 259, failed 260, ignore 261 and udi 265. Adding a property to
// drive() in the middle of that order shifts the roles after it, and this list has to follow.
enum Role { ObjectNameRole = 258, AdvancedReportRole, FailedRole, IgnoreRole, InstabilitiesRole, PathRole, ProductRole, UdiRole };

// Builds the properties of an object with the drive interface alone. With udi "a" the product is
// "Drive a" and the report is "report of a" with a line end. QVariantMap sorts its keys, so the
// order written here has no effect on the roles.
OrvoDBusObjectManagerInterfacePropertiesMap drive(const QString &udi, const QString &device, bool ignore = false)
{
    return {{deviceInterface,
             QVariantMap{{QStringLiteral("advancedReport"), QStringLiteral("report of %1\n").arg(udi)},
                         {QStringLiteral("failed"), false},
                         {QStringLiteral("ignore"), ignore},
                         {QStringLiteral("instabilities"), QStringList()},
                         {QStringLiteral("path"), device},
                         {QStringLiteral("product"), QStringLiteral("Drive %1").arg(udi)},
                         {QStringLiteral("udi"), udi}}}};
}

// One Properties.Set call as it reached the fake, refused or not. The value is already taken out
// of its QDBusVariant, so tests can compare it with a plain QVariant.
struct Write {
    QString path;
    QString interface;
    QString name;
    QVariant value;
};

// An object manager with Properties.Get and Set on its objects, as the monitor serves them,
// whose replies the test can hold back (fetches and reads) or fail. Set of "ignore" is taken and confirmed as the
// monitor does (PropertiesChanged on a real change), unless the test has it refused as an
// unwritable configuration would; every other Set is refused. Every Set is recorded.
class FakeMonitor : public QDBusVirtualObject
{
public:
    explicit FakeMonitor(const QDBusConnection &connection)
        : m_connection(connection)
    {
        m_connection.registerVirtualObject(managerPath, this, QDBusConnection::SubPath);
    }
    ~FakeMonitor() override { m_connection.unregisterObject(managerPath, QDBusConnection::UnregisterTree); }

    // Taking and giving up the name is how a test makes the host appear and vanish. The tree stays
    // registered and the objects are kept, so a host that returns lists the same drives unless the
    // test has changed them.
    bool claim() { return m_connection.registerService(serviceName); }
    bool release() { return m_connection.unregisterService(serviceName); }

    void clear()
    {
        m_objects.clear();
        writes.clear();
        holdFetches = false;
        failFetches = false;
        fetches = 0;
        refusedIgnoreWrites = 0;
        failReads = false;
        holdReads = false;
        reads = 0;
        m_heldReads.clear();
    }

    // Changes what GetManagedObjects lists, without a signal.
    void setObject(const QString &path, const OrvoDBusObjectManagerInterfacePropertiesMap &map) { m_objects[path] = map; }
    // Changes one value of a drive, without a signal.
    void setValue(const QString &path, const QString &name, const QVariant &value)
    {
        m_objects[path][deviceInterface][name] = value;
    }

    // Sends the properties stored for the path at this moment, so setObject() has to come first.
    // For a path that is not stored, value() gives an empty map and adds no entry.
    void announce(const QString &path)
    {
        QDBusMessage signal = QDBusMessage::createSignal(managerPath, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                         QStringLiteral("InterfacesAdded"));
        signal << QVariant::fromValue(QDBusObjectPath(path)) << QVariant::fromValue(m_objects.value(path));
        m_connection.send(signal);
    }

    // The signal goes out even for a path that is not stored, and names the drive interface alone,
    // whatever other interfaces the object has. The object is also dropped from later fetch
    // replies.
    void withdraw(const QString &path)
    {
        QDBusMessage signal = QDBusMessage::createSignal(managerPath, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                         QStringLiteral("InterfacesRemoved"));
        signal << QVariant::fromValue(QDBusObjectPath(path)) << QStringList(deviceInterface);
        m_connection.send(signal);
        m_objects.remove(path);
    }

    // Sends one signal for all the given properties, from the drive's own path and not from the
    // manager's. A path or interface that is not stored yet is created by the nested lookups.
    void change(const QString &path, const QVariantMap &changed, const QString &interface = deviceInterface)
    {
        // Stored before the signal is sent, so a fetch answered afterwards agrees with what was
        // announced.
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
            m_objects[path][interface][it.key()] = it.value();
        }
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << interface << changed << QStringList();
        m_connection.send(signal);
    }

    // Answers with the objects as they are now, not as they were when the call came in. A change
    // made while a fetch was held is therefore part of its reply as well.
    void answerHeldFetches()
    {
        for (const QDBusMessage &call : qAsConst(m_held)) {
            m_connection.send(call.createReply(QVariant::fromValue(managedObjects())));
        }
        // Emptied so that a second call does not answer the same messages again.
        m_held.clear();
    }

    // Sends the answers of the held reads, with the values the drives had when they were asked.
    void answerHeldReads()
    {
        for (const QDBusMessage &reply : qAsConst(m_heldReads)) {
            m_connection.send(reply);
        }
        m_heldReads.clear();
    }

    // Returns once the bus has taken every message this fake sent before.
    void flush() { m_connection.interface()->isServiceRegistered(serviceName); }

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("GetManagedObjects") && message.path() == managerPath) {
            ++fetches;
            if (failFetches) {
                connection.send(message.createErrorReply(QStringLiteral("org.example.Error.Broken"), QStringLiteral("broken")));
            } else if (holdFetches) {
                message.setDelayedReply(true);
                m_held.append(message);
            } else {
                connection.send(message.createReply(QVariant::fromValue(managedObjects())));
            }
            return true;
        }
        if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
            ++reads;
            const QVariant value = m_objects.value(message.path())
                                       .value(message.arguments().at(0).toString())
                                       .value(message.arguments().at(1).toString());
            if (failReads || !value.isValid()) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("unreadable")));
            } else if (holdReads) {
                message.setDelayedReply(true);
                m_heldReads.append(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            } else {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            }
            return true;
        }
        if (message.member() == QLatin1String("Set") && message.arguments().size() == 3) {
            const QVariantList args = message.arguments();
            const QVariant value = args.at(2).value<QDBusVariant>().variant();
            const QString name = args.at(1).toString();
            writes.append({message.path(), args.at(0).toString(), name, value});
            if (name == QLatin1String("ignore") && refusedIgnoreWrites > 0) {
                --refusedIgnoreWrites;
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("not saved")));
                return true;
            }
            if (name != QLatin1String("ignore") || !m_objects.contains(message.path())) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                                         QStringLiteral("refused")));
                return true;
            }
            connection.send(message.createReply());
            if (m_objects[message.path()][deviceInterface].value(name) != value) {
                change(message.path(), {{name, value}});
            }
            return true;
        }
        return false;
    }

    QVector<Write> writes;
    bool holdFetches = false;
    bool failFetches = false;
    int fetches = 0;
    // How many of the next writes of "ignore" are refused.
    int refusedIgnoreWrites = 0;
    bool failReads = false;
    bool holdReads = false;
    int reads = 0;

private:
    // Converts the plain string keys to object paths, the key type that the GetManagedObjects
    // reply needs.
    OrvoDBusObjectManagerObjectPathInterfacePropertiesMap managedObjects() const
    {
        OrvoDBusObjectManagerObjectPathInterfacePropertiesMap map;
        for (auto it = m_objects.constBegin(); it != m_objects.constEnd(); ++it) {
            map.insert(QDBusObjectPath(it.key()), it.value());
        }
        return map;
    }

    QDBusConnection m_connection;
    QMap<QString, OrvoDBusObjectManagerInterfacePropertiesMap> m_objects;
    QVector<QDBusMessage> m_held;
    QVector<QDBusMessage> m_heldReads;
};

// The model, with a way to make indexes that it would not hand out itself.
class ProbeModel : public DeviceModel
{
public:
    using DeviceModel::createIndex;
};

// A model with the standard model checks running on it, fetched (unless told not to wait).
struct CheckedModel {
    // The checks in the tester run from the start, so they also cover the rows added by the first
    // fetch. Passing false lets a test look at the model while that fetch is still open. A timeout
    // ends this constructor, not the test function that made the object.
    explicit CheckedModel(bool waitForFetch = true)
        : tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        if (waitForFetch) {
            QTRY_VERIFY_WITH_TIMEOUT(!model.waiting(), 10000);
        }
    }

    // Compares the object name, not the "path" property, which holds the device file. A row whose
    // object name was changed is therefore no longer found under its path. Gives -1 when no row
    // matches.
    int rowOf(const QString &path) const
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.data(model.index(row), ObjectNameRole).toString() == path) {
                return row;
            }
        }
        return -1;
    }

    // For a path without a row the index is invalid and the model answers with an empty QVariant,
    // so a wrong path shows up as a failed comparison and not as another row's value.
    QVariant value(const QString &path, int role) const { return model.data(model.index(rowOf(path)), role); }

    // Declared before the tester, which watches it: members are built in this order and destroyed
    // in reverse, so the model outlives its checker.
    ProbeModel model;
    QAbstractItemModelTester tester;
};

// Takes one recorded dataChanged signal, whose arguments are first index, last index and roles.
// The roles are turned into a QList so that they compare with a plain list in the tests.
QList<int> rolesOf(const QList<QVariant> &dataChanged)
{
    return dataChanged.at(2).value<QVector<int>>().toList();
}

} // namespace

class TestDeviceModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void rolesFromFirstRow();
    void outsideTheRows_data();
    void outsideTheRows();
    void writeWaitsForConfirmation();
    void refusedWriteIsReadBack_data();
    void refusedWriteIsReadBack();
    void withdrawnWhileReadingBack();
    void busValuesAreNotSentBack();
    void renamedRow();
    void addedWhileFetching();
    void changeRightAfterTheFetch();
    void failedFetchAndAbsentHost();
    void hostLeavesAndReturns();
    void hostGoesWhileFetching_data();
    void hostGoesWhileFetching();
    void unknownAndKnownPaths();

private:
    // Waits until every message the model sent before has reached the fake: a write of the
    // model's own leaves after them, and the bus keeps one sender's messages in order.
    bool flushWrites(CheckedModel &checked, const QString &path);

    QTemporaryDir m_config;
    // Declared before the fake, so the fake, which holds a connection to this bus, is destroyed
    // first.
    std::unique_ptr<TestBus> m_bus;
    std::unique_ptr<FakeMonitor> m_monitor;
};

void TestDeviceModel::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before the bus and the models exist, so that configuration is looked up in the temporary
    // directory and not in the user's own.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    // Qt can marshal the nested property maps only once their types are registered, so this comes
    // before the fake sends or receives one.
    OrvoDBusObjectManagerServer::registerTypes();
    m_monitor = std::make_unique<FakeMonitor>(m_bus->connection());
}

// Some tests give up the service name, hence the new claim. Waiting until the bus knows the name
// keeps a model from starting against an absent host by accident.
void TestDeviceModel::init()
{
    m_monitor->clear();
    m_monitor->claim();
    QVERIFY(m_bus->waitForName(serviceName));
}

// Sends a marker write and waits for it. A stray write that arrives earlier either becomes the
// last entry, which gives false, or is counted along with the marker. Callers therefore also check
// the number of writes: one means the marker alone. The path must have a row, and the row keeps
// "flush" as its local udi afterwards.
bool TestDeviceModel::flushWrites(CheckedModel &checked, const QString &path)
{
    const int before = m_monitor->writes.size();
    // A read-only property: refused, so nothing else follows from it.
    checked.model.setData(checked.model.index(checked.rowOf(path)), QStringLiteral("flush"), UdiRole);
    // The fake lives in this process, so the wait has to run the event loop for it to receive the
    // call.
    if (!QTest::qWaitFor([&] { return m_monitor->writes.size() > before; }, 10000)) {
        return false;
    }
    return m_monitor->writes.constLast().value == QLatin1String("flush");
}

// The role table is made from the first row. Properties that appear only in later rows are kept
// but get no role.
void TestDeviceModel::rolesFromFirstRow()
{
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    // The second drive has a property the first lacks, and a second interface whose "product"
    // comes later in name order than the drive interface.
    auto second = drive(QStringLiteral("b"), QStringLiteral("/dev/sdb"));
    second[deviceInterface][QStringLiteral("temperature")] = 41;
    second[QStringLiteral("org.zeta.Extra")] = QVariantMap{{QStringLiteral("product"), QStringLiteral("Zeta")}};
    m_monitor->setObject(pathB, second);

    // Not waiting here shows the state before the first reply, when no row has yet given the model
    // any roles.
    CheckedModel checked(false);
    DeviceModel &model = checked.model;
    QVERIFY(model.roleNames().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!model.waiting(), 10000);
    QCOMPARE(model.rowCount(), 2);

    // Qt::UserRole is 256. The row object takes 257, the object name 258, and the seven properties
    // of the first drive follow in sorted order up to 265.
    const QHash<int, QByteArray> expected{{257, "object"}, {258, "objectName"}, {259, "advancedReport"},
                                          {260, "failed"}, {261, "ignore"}, {262, "instabilities"},
                                          {263, "path"}, {264, "product"}, {265, "udi"}};
    QCOMPARE(model.roleNames(), expected);
    QCOMPARE(model.role("ignore"), 261);
    QCOMPARE(model.role("object"), int(DeviceModel::ObjectRole));
    QCOMPARE(model.role("temperature"), -1);
    // Both interfaces of the second drive have a "product"; the one later in name order replaces
    // "Drive b".
    QCOMPARE(checked.value(pathB, ProductRole).toString(), QStringLiteral("Zeta"));
    QCOMPARE(checked.value(pathA, IgnoreRole), QVariant(false));
    QCOMPARE(checked.value(pathA, InstabilitiesRole).toStringList(), QStringList());

    // A change of the role-less property is stored and announced with the role -1.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    m_monitor->change(pathB, {{QStringLiteral("temperature"), 45}});
    QVERIFY(changed.wait(10000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), checked.rowOf(pathB));
    QCOMPARE(rolesOf(changed.at(0)), QList<int>{-1});
    // The row's object is the way to read a property without a role: 41 came with the fetch, 45
    // with the signal.
    auto *row = model.data(model.index(checked.rowOf(pathB)), DeviceModel::ObjectRole).value<QObject *>();
    QVERIFY(row);
    QCOMPARE(row->property("temperature").toInt(), 45);

    // The table stays across a reload, even when the first row now has other properties.
    m_monitor->release();
    // The departure has to be seen first, so that the next fetch fills an emptied model.
    QTRY_VERIFY_WITH_TIMEOUT(!model.valid(), 10000);
    m_monitor->clear();
    m_monitor->setObject(pathA, {{deviceInterface, QVariantMap{{QStringLiteral("alpha"), 1}}}});
    m_monitor->claim();
    // All three are needed: the model is already valid while its fetch is still open, and the row
    // count shows that the reply has been used.
    QTRY_VERIFY_WITH_TIMEOUT(model.valid() && !model.waiting() && model.rowCount() == 1, 10000);
    QCOMPARE(model.roleNames(), expected);
    // "alpha" has no entry in the kept table, so role() gives -1 and data() gives an empty value
    // although the row has the property.
    QCOMPARE(model.data(model.index(0), model.role("alpha")), QVariant());
}

// The test has one drive, at row 0, so row 1 is the first beyond the end. Role 300 lies above the
// highest role, 265, and the display role lies below the table.
void TestDeviceModel::outsideTheRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");

    QTest::newRow("row count") << 1 << 0 << int(IgnoreRole);
    QTest::newRow("negative row") << -1 << 0 << int(IgnoreRole);
    QTest::newRow("column 1") << 0 << 1 << int(IgnoreRole);
    QTest::newRow("unknown role") << 0 << 0 << 300;
    QTest::newRow("display role") << 0 << 0 << int(Qt::DisplayRole);
}

void TestDeviceModel::outsideTheRows()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    CheckedModel checked;
    QCOMPARE(checked.model.rowCount(), 1);
    DeviceModel &model = checked.model;

    // model.index() would turn a position outside the rows into an invalid index, so the index is
    // made directly to put the model's own range checks to work.
    const QModelIndex index = checked.model.createIndex(row, column);
    QCOMPARE(model.data(index, role), QVariant());
    QVERIFY(!model.setData(index, true, role));
    QVERIFY(flushWrites(checked, pathA));
    // The marker from flushWrites() is the single write, so the setData() above sent nothing.
    QCOMPARE(m_monitor->writes.size(), 1);
}

void TestDeviceModel::writeWaitsForConfirmation()
{
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    CheckedModel checked;
    DeviceModel &model = checked.model;
    const QModelIndex index = model.index(0);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QVERIFY(!model.setData(index, DeviceModel::ObjectRole, DeviceModel::ObjectRole));
    QVERIFY(!model.setData(index, QVariant(), IgnoreRole));
    QCOMPARE(model.data(index, IgnoreRole), QVariant(false));

    // Stored at once, sent, and announced only when the monitor confirms it.
    QVERIFY(!model.setData(index, true, IgnoreRole));
    QCOMPARE(model.data(index, IgnoreRole), QVariant(true));
    QCOMPARE(changed.count(), 0);
    QVERIFY(changed.wait(10000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rolesOf(changed.at(0)), QList<int>{IgnoreRole});
    QCOMPARE(m_monitor->writes.size(), 1);
    const Write write = m_monitor->writes.at(0);
    QCOMPARE(write.path, pathA);
    QCOMPARE(write.interface, deviceInterface);
    QCOMPARE(write.name, QStringLiteral("ignore"));
    QCOMPARE(write.value, QVariant(true));

    // A refused write is read back: the row holds the monitor's value again, which the view
    // was told already.
    QVERIFY(!model.setData(index, QStringLiteral("Forged"), ProductRole));
    QCOMPARE(model.data(index, ProductRole).toString(), QStringLiteral("Forged"));
    QTRY_COMPARE_WITH_TIMEOUT(model.data(index, ProductRole).toString(), QStringLiteral("Drive a"), 10000);
    QCOMPARE(m_monitor->writes.size(), 2);
    QCOMPARE(m_monitor->writes.at(1).name, QStringLiteral("product"));

    QVERIFY(flushWrites(checked, pathA));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_monitor->writes.size(), 3);

    auto *row = model.data(index, DeviceModel::ObjectRole).value<QObject *>();
    QVERIFY(row);
    QCOMPARE(row->objectName(), pathA);
}

void TestDeviceModel::refusedWriteIsReadBack_data()
{
    QTest::addColumn<bool>("held");     // the monitor's value when it refuses (the view was told false)
    QTest::addColumn<bool>("readable"); // whether it answers the read back
    QTest::addColumn<bool>("kept");     // what the row holds then
    QTest::addColumn<int>("announced"); // dataChanged signals for it

    QTest::newRow("as the view was told") << false << true << false << 0;
    QTest::newRow("changed unannounced") << true << true << true << 1;
    QTest::newRow("no answer to the read") << false << false << false << 0;
}

// A monitor that refuses a write once and then takes it: the row holds the monitor's value,
// sends nothing of it, and the same write tried again is sent.
void TestDeviceModel::refusedWriteIsReadBack()
{
    QFETCH(bool, held);
    QFETCH(bool, readable);
    QFETCH(bool, kept);
    QFETCH(int, announced);
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    CheckedModel checked;
    DeviceModel &model = checked.model;
    const QModelIndex index = model.index(0);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    m_monitor->setValue(pathA, QStringLiteral("ignore"), held);
    m_monitor->refusedIgnoreWrites = 1;
    m_monitor->failReads = !readable;

    QVERIFY(!model.setData(index, true, IgnoreRole));
    QTRY_COMPARE_WITH_TIMEOUT(m_monitor->reads, 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() == announced && model.data(index, IgnoreRole) == QVariant(kept), 10000);
    if (announced) {
        QCOMPARE(rolesOf(changed.at(0)), QList<int>{IgnoreRole});
    }
    QCOMPARE(m_monitor->writes.size(), 1);

    // The retry of the user whose write did not take (a change of what the row holds now).
    m_monitor->failReads = false;
    QVERIFY(!model.setData(index, !kept, IgnoreRole));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), announced + 1, 10000);
    QCOMPARE(model.data(index, IgnoreRole), QVariant(!kept));
    QCOMPARE(m_monitor->writes.size(), 2);
    QCOMPARE(m_monitor->writes.at(1).value, QVariant(!kept));
    QVERIFY(flushWrites(checked, pathA));
    QCOMPARE(m_monitor->writes.size(), 3);
}

// The monitor withdraws a drive while the read back of a refused write to it is outstanding, and
// the answer (a value the view was not told) reaches the model right behind the withdrawal,
// before the model has handled it: the removed row, not yet deleted, announces nothing.
void TestDeviceModel::withdrawnWhileReadingBack()
{
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    m_monitor->setObject(pathB, drive(QStringLiteral("b"), QStringLiteral("/dev/sdb")));
    CheckedModel checked;
    DeviceModel &model = checked.model;
    m_monitor->setValue(pathA, QStringLiteral("ignore"), true);
    m_monitor->refusedIgnoreWrites = 1;
    m_monitor->holdReads = true;
    QVERIFY(!model.setData(model.index(checked.rowOf(pathA)), true, IgnoreRole));
    QTRY_COMPARE_WITH_TIMEOUT(m_monitor->reads, 1, 10000);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    m_monitor->withdraw(pathA);
    m_monitor->answerHeldReads();
    m_monitor->flush();
    // Both read from the bus before the model handles either: a blocking call of the model's own
    // is answered behind them.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName);
    QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 10000);
    QTest::qWait(100); // for the answer to be delivered
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(checked.value(pathB, IgnoreRole), QVariant(false));
}

void TestDeviceModel::busValuesAreNotSentBack()
{
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    CheckedModel checked;
    DeviceModel &model = checked.model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    m_monitor->change(pathA, {{QStringLiteral("ignore"), true}, {QStringLiteral("failed"), true}});
    // One PropertiesChanged signal with two properties gives two dataChanged signals, one for
    // each, in name order: "failed" before "ignore".
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
    QCOMPARE(rolesOf(changed.at(0)), QList<int>{FailedRole});
    QCOMPARE(rolesOf(changed.at(1)), QList<int>{IgnoreRole});
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0));
    QCOMPARE(model.data(model.index(0), FailedRole), QVariant(true));
    QCOMPARE(model.data(model.index(0), IgnoreRole), QVariant(true));

    QVERIFY(flushWrites(checked, pathA));
    QCOMPARE(m_monitor->writes.size(), 1);
}

void TestDeviceModel::renamedRow()
{
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    CheckedModel checked;
    DeviceModel &model = checked.model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The object name belongs to the row alone. Changing it succeeds at once, without a signal
    // and, as checked below, without a write.
    QVERIFY(model.setData(model.index(0), QStringLiteral("renamed"), ObjectNameRole));
    QCOMPARE(model.data(model.index(0), ObjectNameRole).toString(), QStringLiteral("renamed"));
    QCOMPARE(changed.count(), 0);

    // The row no longer answers to its path: its removal leaves it, its addition adds a second.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    m_monitor->withdraw(pathA);
    // withdraw() has also removed the object from the fake, so it is stored again before it can be
    // announced with its properties.
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    m_monitor->announce(pathA);
    // The removal was sent before the addition, so once the new row is in, the removal has been
    // handled as well.
    QVERIFY(inserted.wait(10000));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(checked.rowOf(pathA), 1);
    QCOMPARE(checked.rowOf(QStringLiteral("renamed")), 0);
    QCOMPARE(m_monitor->writes.size(), 0);

    // Both rows stand for the object at the path, and both follow its changes.
    m_monitor->change(pathA, {{QStringLiteral("failed"), true}});
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
    QCOMPARE(model.data(model.index(0), FailedRole), QVariant(true));
    QCOMPARE(model.data(model.index(1), FailedRole), QVariant(true));
}

void TestDeviceModel::addedWhileFetching()
{
    // Set before the model is made, as its first fetch starts without further prompting.
    m_monitor->holdFetches = true;
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    m_monitor->setObject(pathB, drive(QStringLiteral("b"), QStringLiteral("/dev/sdb")));
    CheckedModel checked(false);
    DeviceModel &model = checked.model;
    // Waits until the fetch has reached the fake, so that the announcement below falls between
    // call and reply.
    QTRY_COMPARE_WITH_TIMEOUT(m_monitor->fetches, 1, 10000);
    QVERIFY(model.valid());
    QVERIFY(model.waiting());

    m_monitor->announce(pathB);
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, 10000);
    QVERIFY(model.waiting());
    QCOMPARE(checked.rowOf(pathB), 0);

    // A change sent before the reply reaches the announced row; the reply's entry for it is
    // then skipped, and the rest of the reply is added after it.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy waiting(&model, &DeviceModel::waitingChanged);
    m_monitor->change(pathB, {{QStringLiteral("ignore"), true}});
    m_monitor->answerHeldFetches();
    QVERIFY(waiting.wait(10000));
    QVERIFY(!model.waiting());
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(checked.rowOf(pathB), 0);
    QCOMPARE(checked.rowOf(pathA), 1);
    QCOMPARE(checked.value(pathB, IgnoreRole), QVariant(true));
    // The reply also carries the changed "ignore" of the second drive, yet there is no second
    // signal: the single one comes from the change itself.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rolesOf(changed.at(0)), QList<int>{IgnoreRole});

    QVERIFY(flushWrites(checked, pathA));
    QCOMPARE(m_monitor->writes.size(), 1);
}

// A change sent right after the reply passes the bus before the model has read the reply:
// only a subscription made before the fetch catches it.
void TestDeviceModel::changeRightAfterTheFetch()
{
    m_monitor->holdFetches = true;
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    CheckedModel checked(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_monitor->fetches, 1, 10000);

    m_monitor->answerHeldFetches();
    m_monitor->change(pathA, {{QStringLiteral("failed"), true}});
    QTRY_COMPARE_WITH_TIMEOUT(checked.value(pathA, FailedRole), QVariant(true), 10000);
    QVERIFY(!checked.model.waiting());
}

// A failed fetch and a missing host both leave a model that is valid, idle and without rows.
void TestDeviceModel::failedFetchAndAbsentHost()
{
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    m_monitor->failFetches = true;
    {
        // The scope ends this model before the host leaves, so the second part looks at a model
        // that has never seen the host.
        CheckedModel checked;
        QVERIFY(checked.model.valid());
        QCOMPARE(checked.model.rowCount(), 0);
        // One fetch: the error ended the waiting and had not led to another try by then.
        QCOMPARE(m_monitor->fetches, 1);
    }

    m_monitor->failFetches = false;
    m_monitor->release();
    // The second argument waits for the name to be gone, so the next model starts with no host on
    // the bus.
    QVERIFY(m_bus->waitForName(serviceName, false));
    CheckedModel checked;
    DeviceModel &model = checked.model;
    QVERIFY(model.valid());
    QCOMPARE(model.rowCount(), 0);

    // The host coming onto the bus is fetched from at once.
    m_monitor->claim();
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!model.waiting(), 10000);
    QVERIFY(model.valid());
}

void TestDeviceModel::hostLeavesAndReturns()
{
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    m_monitor->setObject(pathB, drive(QStringLiteral("b"), QStringLiteral("/dev/sdb")));
    CheckedModel checked;
    DeviceModel &model = checked.model;
    QCOMPARE(model.rowCount(), 2);

    QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy valid(&model, &DeviceModel::validChanged);
    QSignalSpy waiting(&model, &DeviceModel::waitingChanged);
    m_monitor->release();
    QVERIFY(valid.wait(10000));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(valid.count(), 1);
    // No fetch was open when the host left, so waiting() did not change. The second departure
    // below, with a fetch open, gives one such signal.
    QCOMPARE(waiting.count(), 0);
    QVERIFY(!model.valid());
    QCOMPARE(model.rowCount(), 0);

    // Its return starts a new fetch; leaving while it is outstanding ends it too.
    m_monitor->holdFetches = true;
    m_monitor->claim();
    QTRY_VERIFY_WITH_TIMEOUT(model.valid() && model.waiting(), 10000);
    // Counts from init(): the first fetch came from the new model, the second from the host's
    // return.
    QTRY_COMPARE_WITH_TIMEOUT(m_monitor->fetches, 2, 10000);
    // The return has sent signals of its own; the spies are emptied to count those of the next
    // departure.
    resets.clear();
    valid.clear();
    waiting.clear();
    m_monitor->release();
    QVERIFY(valid.wait(10000));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(waiting.count(), 1);
    QVERIFY(!model.valid());
    QVERIFY(!model.waiting());
    // The given-up fetch's reply, delivered late, adds nothing.
    m_monitor->answerHeldFetches();

    // Must come before the claim, or the third fetch would be held like the second.
    m_monitor->holdFetches = false;
    m_monitor->claim();
    QTRY_VERIFY_WITH_TIMEOUT(model.valid() && !model.waiting() && model.rowCount() == 2, 10000);
    QCOMPARE(m_monitor->fetches, 3);
}

void TestDeviceModel::unknownAndKnownPaths()
{
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    CheckedModel checked;
    DeviceModel &model = checked.model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Stored and withdrawn straight away without being announced, so the model hears of this path
    // through the removal alone.
    m_monitor->setObject(QStringLiteral("/modules/smart/devices/unknown"), {});
    m_monitor->withdraw(QStringLiteral("/modules/smart/devices/unknown"));
    // Announced again with other values: the known row keeps its own.
    m_monitor->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/other"), true));
    m_monitor->announce(pathA);
    m_monitor->setObject(pathB, drive(QStringLiteral("b"), QStringLiteral("/dev/sdb")));
    m_monitor->announce(pathB);
    // The second drive serves as a marker. Its signal was sent last on the same connection, so
    // when its row appears the removal and the repeated announcement have been handled, and the
    // zero counts below mean something.
    QVERIFY(inserted.wait(10000));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(checked.value(pathA, PathRole).toString(), QStringLiteral("/dev/sda"));
    QCOMPARE(checked.value(pathA, IgnoreRole), QVariant(false));
}

void TestDeviceModel::hostGoesWhileFetching_data()
{
    QTest::addColumn<bool>("exits");
    QTest::newRow("drops its name, then answers") << false;
    QTest::newRow("exits") << true;
}

// The host goes while the model's fetch is outstanding, and the end of the call (its answer, or
// the bus's error when the host exits) reaches the model right behind the news, before the model
// has handled the news: the model has given the fetch up by then.
void TestDeviceModel::hostGoesWhileFetching()
{
    QFETCH(bool, exits);
    m_monitor->release();
    QVERIFY(m_bus->waitForName(serviceName, false));
    // A host on a connection of its own, which the test can close as the host's exit would.
    const QString connectionName = QStringLiteral("host that goes");
    auto host = std::make_unique<FakeMonitor>(QDBusConnection::connectToBus(m_bus->address(), connectionName));
    host->holdFetches = true;
    host->setObject(pathA, drive(QStringLiteral("a"), QStringLiteral("/dev/sda")));
    QVERIFY(host->claim());
    QVERIFY(m_bus->waitForName(serviceName));

    CheckedModel checked(false);
    DeviceModel &model = checked.model;
    QTRY_COMPARE_WITH_TIMEOUT(host->fetches, 1, 10000);
    QVERIFY(model.waiting());
    // Both without a turn of the event loop between them, and both read from the bus before the
    // model handles either: a blocking call of the model's own is answered behind them.
    if (exits) {
        host.reset();
        QDBusConnection::disconnectFromBus(connectionName);
    } else {
        QVERIFY(host->release());
        host->answerHeldFetches();
        host->flush();
    }
    QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName);
    QTRY_VERIFY_WITH_TIMEOUT(!model.valid(), 10000);
    QTest::qWait(100); // for the end of the call to be delivered
    QVERIFY(!model.waiting());
    QCOMPARE(model.rowCount(), 0);
    QDBusConnection::disconnectFromBus(connectionName);
    host.reset();

    m_monitor->setObject(pathB, drive(QStringLiteral("b"), QStringLiteral("/dev/sdb")));
    m_monitor->claim();
    QTRY_VERIFY_WITH_TIMEOUT(model.valid() && !model.waiting() && model.rowCount() == 1, 10000);
    QCOMPARE(checked.rowOf(pathB), 0);
}

// Runs with a QCoreApplication, which gives the event loop that D-Bus needs without a display.
QTEST_GUILESS_MAIN(TestDeviceModel)
#include "test_devicemodel.moc"
