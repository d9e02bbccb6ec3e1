// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth selftest against drive and health objects served in this test on a private session
// bus: the call it makes, what it prints while it follows the test, and its exit status.
#include "servedmonitor.h"

#include <testbus.h>

#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// An ATA report with the self-test status value (249: running, 90 % to go; 0: done) over one
// logged extended test of the given status ("passed" as smartctl writes it: true, false, or
// left out for an abort) and failing block.
QJsonObject report(int status, int logged = 0, const char *passed = "true", qint64 lba = -1)
{
    QByteArray entry = "{\"type\": {\"value\": 2}, \"status\": {\"value\": " + QByteArray::number(logged)
        + (passed ? QByteArray(", \"passed\": ") + passed : QByteArray()) + ", \"remaining_percent\": 40}, \"lifetime_hours\": 10";
    if (lba >= 0) {
        entry += ", \"lba\": " + QByteArray::number(lba);
    }
    return QJsonDocument::fromJson("{\"device\": {\"protocol\": \"ATA\"}, \"ata_smart_data\": {\"self_test\": {\"status\": {\"value\": "
                                   + QByteArray::number(status) + "}, \"polling_minutes\": {\"short\": 2, \"extended\": 90}}},"
                                   + "\"ata_smart_self_test_log\": {\"standard\": {\"table\": [" + entry + "}]}}}")
        .object();
}

} // namespace

class TestSelfTestBus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    std::unique_ptr<TestBus> m_bus;
    FakeActions m_actions;
    std::unique_ptr<ServedMonitor> m_monitor;
    std::unique_ptr<Device> m_device;

    DriveHealth *health() const { return m_monitor->health.health(m_device->udi()); }
    void show(const QJsonObject &json)
    {
        health()->update(json, EarlyWarnings::assess(json), {}, QDateTime::currentDateTimeUtc());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        qputenv("LANGUAGE", "C");
        m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
        QVERIFY(m_bus->isValid());
        m_monitor = std::make_unique<ServedMonitor>(m_actions, [](const EarlyWarnings::Warning &warning, auto &&...) {
            return warning.id;
        });
        QVERIFY(m_monitor->isValid());
    }

    void init()
    {
        m_device = std::make_unique<Device>(QStringLiteral("/org/udi/sdq"), QStringLiteral("Disk"), QStringLiteral("/dev/sdq"));
        QVERIFY(m_monitor->serve(*m_device));
        show(report(0));
        m_actions.requests.clear();
        m_actions.pending = nullptr;
    }

    void cleanup()
    {
        if (m_device) {
            m_monitor->health.remove(*m_device);
            m_monitor->devices.unserve(m_device.get());
            m_device.reset();
        }
    }

    void cleanupTestCase()
    {
        m_monitor.reset();
        m_bus.reset();
    }

    // With --wait: a line per change of the progress (stdout is no terminal here), then the
    // result in words and the exit status by it.
    void follows_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("started");
        QTest::addColumn<QJsonObject>("end");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("status");
        // smartctl's name for the extended test is taken as well.
        QTest::newRow("failed") << QStringList{"--type", "long"} << "extended interactive"
                                << "/dev/sdq: the extended test started; the drive expects it to take 90 minutes.\n"
                                << report(0, 119, "false", 123456)
                                << "/dev/sdq: The extended test found a read error with 40% to go (first bad block: 123456)\n" << 1;
        QTest::newRow("passed") << QStringList() << "short interactive"
                                << "/dev/sdq: the short test started; the drive expects it to take 2 minutes.\n" << report(0)
                                << "/dev/sdq: The extended test passed\n" << 0;
        // The drive gives no estimate for it.
        QTest::newRow("stopped") << QStringList{"--type=conveyance"} << "conveyance interactive"
                                 << "/dev/sdq: the conveyance test started.\n" << report(0, 16, nullptr)
                                 << "/dev/sdq: The extended test was stopped before it ended\n" << 0;
    }

    void follows()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, request);
        QFETCH(QString, started);
        QFETCH(QJsonObject, end);
        QFETCH(QString, result);
        QFETCH(int, status);
        QProcess process;
        process.start(QStringLiteral(DISKHEALTH_PROGRAM), QStringList{"selftest", "/dev/sdq", "--wait"} + args);
        QVERIFY(QTest::qWaitFor([this] { return bool(m_actions.pending); }, 20000));
        QCOMPARE(m_actions.requests, QStringList{request});
        m_actions.pending(QString());
        show(report(249));
        QTest::qWait(100);
        show(report(249 - 5)); // 40 % to go
        QTest::qWait(100);
        show(end);
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        // ATA names no type while a test runs: the one started is shown.
        const QString type = request.section(QLatin1Char(' '), 0, 0);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 started + QStringLiteral("/dev/sdq: The %1 test is running, 90% to go\n"
                                          "/dev/sdq: The %1 test is running, 40% to go\n")
                               .arg(type)
                     + result);
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(process.exitCode(), status);
    }

    // A refusal ends with status 1 and the reason alone, also when the program ends while the
    // bus's own thread is still busy with the refusal, as a loaded machine may have it.
    void refused_data()
    {
        QTest::addColumn<bool>("busThreadHeld");
        QTest::newRow("refused") << false;
        QTest::newRow("refused, the program ending before the bus thread") << true;
    }

    void refused()
    {
        QFETCH(bool, busThreadHeld);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString holdMark = dir.filePath(QStringLiteral("held"));
        QProcess process;
        if (busThreadHeld) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DISKHEALTH_HOLD_BUS_THREAD));
            environment.insert(QStringLiteral("DISKHEALTH_TEST_HOLD_MARK"), holdMark);
            process.setProcessEnvironment(environment);
        }
        process.start(QStringLiteral(DISKHEALTH_PROGRAM), {"selftest", "/dev/sdq"});
        QVERIFY(QTest::qWaitFor([this] { return bool(m_actions.pending); }, 20000));
        m_actions.pending(QStringLiteral("A self-test is already running on the drive"));
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(QFile::exists(holdMark), busThreadHeld);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("diskhealth selftest: cannot start the self-test of /dev/sdq: A self-test is already running on the drive\n"));
    }

    // A drive that goes while it is followed ends with status 1 and the reason.
    void driveGoes()
    {
        QProcess process;
        process.start(QStringLiteral(DISKHEALTH_PROGRAM), {"selftest", "--wait", "/dev/sdq"});
        QVERIFY(QTest::qWaitFor([this] { return bool(m_actions.pending); }, 20000));
        m_actions.pending(QString());
        show(report(249));
        QTest::qWait(100);
        m_monitor->health.remove(*m_device);
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("diskhealth selftest: /dev/sdq went away before the test ended\n"));
    }

    void abort()
    {
        QProcess process;
        process.start(QStringLiteral(DISKHEALTH_PROGRAM), {"selftest", "/dev/sdq", "--abort"});
        QVERIFY(QTest::qWaitFor([this] { return bool(m_actions.pending); }, 20000));
        QCOMPARE(m_actions.requests, QStringList{"abort interactive"});
        m_actions.pending(QString());
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), QStringLiteral("/dev/sdq: the self-test was stopped.\n"));
    }
};

QTEST_GUILESS_MAIN(TestSelfTestBus)
#include "test_selftest_bus.moc"
