// SPDX-License-Identifier: GPL-2.0-or-later
// The window's kept drives against the real monitor in the sandbox: hubd5 stopped and started
// again, with a drive unplugged while it was away (ssd /dev/sda, hdd /dev/sdb, nvme /dev/nvme0n1,
// and extra /dev/sdg plugged by the test).
#include "devicemodel.h"
#include "knowndrives.h"
#include "monitorstatus.h"
#include "sandboxcontrol.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int timeout = 60000;

// The window's arrangement: the kept drives over the published ones, told whether hubd5 runs.
struct Window {
    Window()
        : tester(&known, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        // Long enough for a monitor that reads its drives slowly (under the sanitizers), short
        // enough for the unplugged drive to go quickly.
        known.setRemovalDelay(3000);
        known.setSourceModel(&drives);
        QObject::connect(&status, &MonitorStatus::changed, &known, [this] { known.setMonitorRunning(status.running()); });
        known.setMonitorRunning(status.running());
    }

    QVariant value(int row, const QByteArray &name) const
    {
        return known.index(row).data(known.roleNames().key(name, -1));
    }

    // Each row's device file, and whether it is present.
    QMap<QString, bool> devices() const
    {
        QMap<QString, bool> devices;
        for (int row = 0; row < known.rowCount(); ++row) {
            devices.insert(value(row, "path").toString(), value(row, "present").toBool());
        }
        return devices;
    }

    // For failure messages.
    QByteArray describe() const
    {
        QStringList rows;
        const QMap<QString, bool> map = devices();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            rows.append(it.key() + (it.value() ? QLatin1String(" present") : QLatin1String(" absent")));
        }
        return rows.join(QLatin1String(", ")).toUtf8() + (status.running() ? " (hubd5 runs)" : " (hubd5 away)");
    }

    DeviceModel drives;
    MonitorStatus status;
    KnownDrives known;
    QAbstractItemModelTester tester;
};

QMap<QString, bool> all(const QStringList &devices, bool present)
{
    QMap<QString, bool> map;
    for (const QString &device : devices) {
        map.insert(device, present);
    }
    return map;
}

const QStringList starting{QStringLiteral("/dev/sda"), QStringLiteral("/dev/sdb"), QStringLiteral("/dev/nvme0n1")};

} // namespace

class TestKnownDrivesLive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptWhileHubd5IsAway();
};

void TestKnownDrivesLive::keptWhileHubd5IsAway()
{
    Window window;
    QTRY_VERIFY2_WITH_TIMEOUT(window.devices() == all(starting, true), window.describe(), timeout);
    QVERIFY(!SandboxControl::run(QStringLiteral("plug"), QStringLiteral("extra")).isNull());
    const QStringList withExtra = QStringList(starting) << QStringLiteral("/dev/sdg");
    QTRY_VERIFY2_WITH_TIMEOUT(window.devices() == all(withExtra, true), window.describe(), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(window.status.running(), timeout);
    QStringList order;
    for (int row = 0; row < window.known.rowCount(); ++row) {
        order.append(window.value(row, "path").toString());
    }

    const QDateTime before = QDateTime::currentDateTime();
    QSignalSpy removed(&window.known, &QAbstractItemModel::rowsRemoved);
    QCOMPARE(SandboxControl::run(QStringLiteral("stop-hubd5")).trimmed(), QStringLiteral("0"));
    QTRY_VERIFY2_WITH_TIMEOUT(window.devices() == all(withExtra, false), window.describe(), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!window.status.running() && !window.drives.valid(), timeout);
    QCOMPARE(window.drives.rowCount(), 0);
    for (int row = 0; row < window.known.rowCount(); ++row) {
        const QDateTime lastSeen = window.value(row, "lastSeen").toDateTime();
        QVERIFY(lastSeen >= before && lastSeen <= QDateTime::currentDateTime());
    }
    QCOMPARE(window.value(order.indexOf(QStringLiteral("/dev/sdb")), "failed"), QVariant(true));
    QVERIFY(!window.known.setData(window.known.index(0), true, window.known.roleNames().key("ignore")));

    // Unplugged while nobody watches: it goes with the monitor's next fetch, not before.
    QVERIFY(!SandboxControl::run(QStringLiteral("unplug"), QStringLiteral("extra")).isNull());
    QVERIFY(!SandboxControl::run(QStringLiteral("start-hubd5")).isNull());
    QTRY_VERIFY2_WITH_TIMEOUT(window.devices() == all(starting, true), window.describe(), timeout);
    QCOMPARE(removed.count(), 1);
    for (int row = 0; row < window.known.rowCount(); ++row) {
        // In place, each with its live row object again.
        QCOMPARE(window.value(row, "path").toString(), order.at(row));
        auto *object = window.value(row, "object").value<QObject *>();
        QVERIFY(object);
        QVERIFY(object->objectName().startsWith(QLatin1String("/modules/smart/devices/")));
    }
    QCOMPARE(window.value(order.indexOf(QStringLiteral("/dev/sdb")), "failed"), QVariant(true));
}

QTEST_GUILESS_MAIN(TestKnownDrivesLive)
#include "test_knowndrives_live.moc"
