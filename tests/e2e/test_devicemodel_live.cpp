// SPDX-License-Identifier: GPL-2.0-or-later
// The drive list model against the real monitor in the sandbox: hubd5 with the monitor module,
// the root helper and simulated drives (ssd /dev/sda, failing hdd /dev/sdb, nvme /dev/nvme0n1).
#include "devicemodel.h"
#include "sandboxcontrol.h"

#include <configuration.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Runs DeviceModel against a live monitor, while SandboxControl plugs drives and stops or starts
// the host. Each test builds its own CheckedModel, waits until it lists the starting drives, acts,
// and then waits for the model to follow, since changes arrive through the event loop. The tests
// share one sandbox and its stored settings, so each that changes something puts it back: the
// extra drive is unplugged, ignore flags end as false and the host is started again.
constexpr int timeout = 60000;
const QSet<QString> startingDrives{QStringLiteral("/dev/sda"), QStringLiteral("/dev/sdb"), QStringLiteral("/dev/nvme0n1")};

// A model with Qt's model tester attached for its whole life: a breach of the item model rules
// fails the running test. Its helpers address rows by device file and roles by name.
struct CheckedModel {
    CheckedModel()
        : tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
    }

    QVariant value(const QString &device, const QByteArray &role) const
    {
        // The row is looked up at each call, because a drive that comes or goes can shift the
        // others.
        return model.data(model.index(rowOf(device)), model.role(role));
    }

    int rowOf(const QString &device) const
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.data(model.index(row), model.role("path")).toString() == device) {
                return row;
            }
        }
        return -1;
    }

    QSet<QString> devices() const
    {
        // As a set, the result compares equal whatever order the rows are in.
        QSet<QString> devices;
        for (int row = 0; row < model.rowCount(); ++row) {
            devices.insert(model.data(model.index(row), model.role("path")).toString());
        }
        return devices;
    }

    bool setIgnore(const QString &device, bool ignore)
    {
        return model.setData(model.index(rowOf(device)), ignore, model.role("ignore"));
    }

    // Declared before tester, which takes its address on construction and must be destroyed first.
    DeviceModel model;
    QAbstractItemModelTester tester;
};

bool storedIgnore(const QString &udi)
{
    // Reads the stored setting past the model, so a test can tell what was saved from what is
    // shown. A drive without an entry counts as not ignored.
    return Configuration(QStringLiteral("org.orvo.hubd.smart")).readBool(QStringLiteral("Ignores"), udi, false);
}

// dataChanged signals of one row and role.
int changesOf(const QSignalSpy &spy, int row, int role)
{
    int count = 0;
    for (const QList<QVariant> &signal : spy) {
        // Arguments 0 and 2 of dataChanged are the first changed index and the list of roles. A
        // signal with an empty role list is not counted.
        if (signal.at(0).toModelIndex().row() == row && signal.at(2).value<QVector<int>>().contains(role)) {
            ++count;
        }
    }
    return count;
}

} // namespace

class TestDeviceModelLive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsFromTheMonitor();
    void hotPlug();
    void ignoreReachesTheMonitor();
    void twoPanelsTogglingOneDrive();
    void hostStopsAndReturns();
};

void TestDeviceModelLive::rowsFromTheMonitor()
{
    CheckedModel checked;
    // Rows appear only as the event loop runs, hence the wait. The checks after it do not wait, so
    // a row must have its values as soon as it is listed.
    QTRY_COMPARE_WITH_TIMEOUT(checked.devices(), startingDrives, timeout);
    QVERIFY(checked.model.valid());
    // 261 is Qt::UserRole (256) plus 5. The number is pinned here because the tests below compare
    // changed roles with it.
    QCOMPARE(checked.model.role("ignore"), 261);
    QCOMPARE(checked.value(QStringLiteral("/dev/sdb"), "failed"), QVariant(true));
    QVERIFY(!checked.value(QStringLiteral("/dev/sdb"), "instabilities").toStringList().isEmpty());
    QCOMPARE(checked.value(QStringLiteral("/dev/sda"), "failed"), QVariant(false));
    QVERIFY(checked.value(QStringLiteral("/dev/sda"), "advancedReport").toString().contains(QLatin1String("PASSED")));
    // The row object is the drive's object.
    auto *object = checked.value(QStringLiteral("/dev/sda"), "object").value<QObject *>();
    QVERIFY(object);
    QVERIFY(object->objectName().startsWith(QLatin1String("/modules/smart/devices/")));
}

void TestDeviceModelLive::hotPlug()
{
    CheckedModel checked;
    QTRY_COMPARE_WITH_TIMEOUT(checked.devices(), startingDrives, timeout);

    // run() returns a null string only on failure; a command that succeeds without output gives an
    // empty one that is not null.
    QVERIFY(!SandboxControl::run(QStringLiteral("plug"), QStringLiteral("extra")).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(checked.devices().contains(QStringLiteral("/dev/sdg")), timeout);
    QCOMPARE(checked.value(QStringLiteral("/dev/sdg"), "failed"), QVariant(false));

    QVERIFY(!SandboxControl::run(QStringLiteral("unplug"), QStringLiteral("extra")).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(checked.devices(), startingDrives, timeout);
}

void TestDeviceModelLive::ignoreReachesTheMonitor()
{
    CheckedModel checked;
    QTRY_COMPARE_WITH_TIMEOUT(checked.devices(), startingDrives, timeout);
    const QString device = QStringLiteral("/dev/sdb");
    const QString udi = checked.value(device, "udi").toString();
    const int row = checked.rowOf(device);
    // The flag must start as false, or writing true would change nothing and no signal would
    // follow.
    QVERIFY(!storedIgnore(udi));

    QSignalSpy changed(&checked.model, &QAbstractItemModel::dataChanged);
    // setData() returns false although the write is on its way: the model changes nothing by
    // itself and signals only once the monitor has confirmed.
    QVERIFY(!checked.setIgnore(device, true));
    QCOMPARE(changed.count(), 0);
    QVERIFY(changed.wait(timeout));
    QTest::qWait(200); // nothing more is to follow
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), row);
    QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{261});
    // Read without waiting, so the setting must be stored by the time the confirmation arrives.
    QVERIFY(storedIgnore(udi));

    // Clears the flag again for the tests that follow, and checks that the way back is confirmed
    // and stored too.
    checked.setIgnore(device, false);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, timeout);
    QVERIFY(!storedIgnore(udi));
}

void TestDeviceModelLive::twoPanelsTogglingOneDrive()
{
    CheckedModel first;
    CheckedModel second;
    QTRY_COMPARE_WITH_TIMEOUT(first.devices(), startingDrives, timeout);
    QTRY_COMPARE_WITH_TIMEOUT(second.devices(), startingDrives, timeout);
    const QString device = QStringLiteral("/dev/sda");
    const QString udi = first.value(device, "udi").toString();
    QSignalSpy firstChanged(&first.model, &QAbstractItemModel::dataChanged);
    QSignalSpy secondChanged(&second.model, &QAbstractItemModel::dataChanged);

    // One panel toggles faster than the confirmations come back, then the other does; the last
    // choice is "warn me". Each panel's writes are each a change of what it shows.
    const int firstRow = first.rowOf(device);
    const int secondRow = second.rowOf(device);
    // Starting from false, each value differs from the one before, so the four writes are four
    // changes.
    for (bool ignore : {true, false, true, false}) {
        first.setIgnore(device, ignore);
    }
    // Waits until the second panel has seen all four, so that its own writes come after them and
    // the expected total is 4 + 2 = 6.
    QTRY_COMPARE_WITH_TIMEOUT(changesOf(secondChanged, secondRow, 261), 4, timeout);
    second.setIgnore(device, true);
    second.setIgnore(device, false);

    // The monitor takes each write once: six changes, each confirmed once to each panel, then
    // quiet, with the last choice kept everywhere.
    QTRY_COMPARE_WITH_TIMEOUT(changesOf(firstChanged, firstRow, 261), 6, timeout);
    QTRY_COMPARE_WITH_TIMEOUT(changesOf(secondChanged, secondRow, 261), 6, timeout);
    // Reaching six does not show that it stops there; panels answering each other's changes would
    // push the counts past six in this second.
    QTest::qWait(1000);
    QCOMPARE(changesOf(firstChanged, firstRow, 261), 6);
    QCOMPARE(changesOf(secondChanged, secondRow, 261), 6);
    QCOMPARE(first.value(device, "ignore"), QVariant(false));
    QCOMPARE(second.value(device, "ignore"), QVariant(false));
    QVERIFY(!storedIgnore(udi));
}

void TestDeviceModelLive::hostStopsAndReturns()
{
    CheckedModel checked;
    QTRY_COMPARE_WITH_TIMEOUT(checked.devices(), startingDrives, timeout);
    // Created after the first load, so it counts only the changes from the stop onwards.
    QSignalSpy valid(&checked.model, &DeviceModel::validChanged);

    // A failed command gives a null string, which does not equal "0" and so fails here as well.
    QCOMPARE(SandboxControl::run(QStringLiteral("stop-hubd5")).trimmed(), QStringLiteral("0"));
    QTRY_VERIFY_WITH_TIMEOUT(!checked.model.valid(), timeout);
    // Checked without waiting: the rows must be gone by the time the model reports itself invalid.
    QCOMPARE(checked.model.rowCount(), 0);

    QVERIFY(!SandboxControl::run(QStringLiteral("start-hubd5")).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(checked.model.valid(), timeout);
    QTRY_COMPARE_WITH_TIMEOUT(checked.devices(), startingDrives, timeout);
    // One change to invalid and one back to valid make two; further ones are tolerated.
    QVERIFY(valid.count() >= 2);
}

QTEST_GUILESS_MAIN(TestDeviceModelLive)
#include "test_devicemodel_live.moc"
