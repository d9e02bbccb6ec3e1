// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth history against drives served in this test on a private session bus, each with a
// stand-in health object whose History() gives a known history, fails, or is not there.
#include "dbusobjectmanagerserver.h"
#include "device.h"

#include <testbus.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <vector>

namespace {

// One point of History()'s a{sa(xx)}.
struct Point {
    qint64 time = 0;
    qint64 value = 0;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Point &point)
{
    argument.beginStructure();
    argument << point.time << point.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Point &point)
{
    argument.beginStructure();
    argument >> point.time >> point.value;
    argument.endStructure();
    return argument;
}

} // namespace

using HistoryMap = QMap<QString, QList<Point>>;
Q_DECLARE_METATYPE(Point)
Q_DECLARE_METATYPE(HistoryMap)

namespace {

qint64 at(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

// Consecutive days from a date on, each at its 00:00 UTC, with values from first on by step.
QList<Point> days(int year, int month, int day, int count, qint64 first = 1, qint64 step = 0)
{
    QList<Point> points;
    for (int i = 0; i < count; ++i) {
        points.append({at(year, month, day) + i * 86400LL, first + i * step});
    }
    return points;
}

// A drive whose pending sectors rose twice this December after holding since March, with 8
// reallocated sectors that never moved, read on two runs of days (its last day given twice).
HistoryMap knownHistory()
{
    return {
        {QStringLiteral("ata-197"), {{at(2026, 3, 3, 9), 0}, {at(2026, 12, 21, 9), 2}, {at(2026, 12, 28, 9), 11}}},
        {QStringLiteral("ata-5"), {{at(2026, 3, 3, 9), 8}}},
        {QStringLiteral("power-on-hours"), {{at(2026, 3, 3), 1204}, {at(2026, 3, 4), 1212}, {at(2026, 12, 28), 9876}}},
        {QStringLiteral("temperature-max"), {{at(2026, 12, 27), 41}, {at(2026, 12, 28), 39}}},
        {QStringLiteral("seen"), days(2026, 3, 3, 2) + days(2026, 12, 20, 9) + days(2026, 12, 28, 1)},
    };
}

// The health object of one drive: History() answers with its history or fails with a reason.
class StandInHealth : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.hubd.smart.Health")
    Q_PROPERTY(QString udi READ udi CONSTANT)

public:
    StandInHealth(const Device &device, const HistoryMap &history, const QString &failure = QString())
        : m_udi(device.udi())
        , m_history(history)
        , m_failure(failure)
    {
        setObjectName(device.objectName());
    }

    QString udi() const { return m_udi; }

public Q_SLOTS:
    HistoryMap History()
    {
        if (!m_failure.isEmpty()) {
            sendErrorReply(QStringLiteral("org.orvo.hubd.smart.Error.Failed"), m_failure);
        }
        return m_history;
    }

private:
    const QString m_udi;
    const HistoryMap m_history;
    const QString m_failure;
};

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestHistoryBus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    std::unique_ptr<TestBus> m_bus;
    std::unique_ptr<OrvoDBusObjectManagerServer> m_devices;
    std::unique_ptr<OrvoDBusObjectManagerServer> m_healthServer;
    std::vector<std::unique_ptr<Device>> m_drives;
    std::vector<std::unique_ptr<StandInHealth>> m_health;

    // Runs diskhealth while this test's event loop serves its calls.
    Run diskhealth(const QStringList &args, const QString &zone = QStringLiteral("UTC"))
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), zone);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(DISKHEALTH_PROGRAM), args);
        if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 30000)) {
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    void addDrive(const QString &name, const std::optional<HistoryMap> &history, const QString &failure = QString())
    {
        m_drives.push_back(std::make_unique<Device>(QStringLiteral("/org/udi/") + name, QStringLiteral("Disk"),
                                                    QStringLiteral("/dev/") + name));
        QVERIFY(m_devices->serve(m_drives.back().get()));
        if (history) {
            m_health.push_back(std::make_unique<StandInHealth>(*m_drives.back(), *history, failure));
            QVERIFY(m_healthServer->serve(m_health.back().get()));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        qDBusRegisterMetaType<Point>();
        qDBusRegisterMetaType<QList<Point>>();
        qDBusRegisterMetaType<HistoryMap>();
        m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
        QVERIFY(m_bus->isValid());
    }

    // Before the stand-in takes the monitor's name.
    void monitorNotRunning()
    {
        const Run run = diskhealth({QStringLiteral("history"), QStringLiteral("/dev/sdq")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, QStringLiteral("diskhealth history: the disk-health monitor is not running: nothing owns "
                                         "org.orvo.hubd5 on the session bus\n"));
    }

    void serve()
    {
        QVERIFY(QDBusConnection::sessionBus().registerService(QStringLiteral("org.orvo.hubd5")));
        m_devices = std::make_unique<OrvoDBusObjectManagerServer>(QDBusConnection::sessionBus(),
                                                                  QStringLiteral("/modules/smart/devices"));
        m_healthServer = std::make_unique<OrvoDBusObjectManagerServer>(
            QDBusConnection::sessionBus(), QStringLiteral("/modules/smart/health"),
            OrvoDBusObjectManagerServer::ObjectSignals::NotExported);
        addDrive(QStringLiteral("sdq"), knownHistory());
        addDrive(QStringLiteral("sdr"), HistoryMap());
        addDrive(QStringLiteral("sds"), HistoryMap(), QStringLiteral("the history cannot be read"));
        addDrive(QStringLiteral("sdt"), std::nullopt); // an older monitor's drive: no health object
    }

    void text_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("out");
        const QString pending = QStringLiteral("Pending sectors (ata-197)\n"
                                               "  3 Mar 2026   0\n"
                                               "  21 Dec 2026  0 → 2\n"
                                               "  28 Dec 2026  2 → 11\n");
        // The counters kept daily after those that change, shown by their first and last days.
        QTest::newRow("everything") << QStringList{"/dev/sdq"}
                                    << QStringLiteral("Reallocated sectors (ata-5)\n"
                                                      "  3 Mar 2026   8\n")
                                           + pending
                                           + QStringLiteral("Power-on hours (power-on-hours)\n"
                                                            "  3 Mar 2026   1,204\n"
                                                            "               … 1 more\n"
                                                            "  28 Dec 2026  9,876\n"
                                                            "Highest temperature of the day (temperature-max)\n"
                                                            "  27 Dec 2026  41 °C\n"
                                                            "  28 Dec 2026  39 °C\n"
                                                            "Days read (seen)\n"
                                                            "  3 Mar 2026   to 4 Mar 2026, 2 days\n"
                                                            "  20 Dec 2026  to 28 Dec 2026, 9 days\n");
        QTest::newRow("rising counter by id") << QStringList{"/dev/sdq", "ata-197"} << pending;
        QTest::newRow("by its name, in any case") << QStringList{"/dev/sdq", "pending SECTORS"} << pending;
        QTest::newRow("stable counter") << QStringList{"/dev/sdq", "Reallocated sectors"}
                                        << QStringLiteral("Reallocated sectors (ata-5)\n  3 Mar 2026  8\n");
        QTest::newRow("a daily counter alone, every day") << QStringList{"/dev/sdq", "power-on-hours"}
                                                          << QStringLiteral("Power-on hours (power-on-hours)\n"
                                                                            "  3 Mar 2026   1,204\n"
                                                                            "  4 Mar 2026   1,212\n"
                                                                            "  28 Dec 2026  9,876\n");
        QTest::newRow("none") << QStringList{"/dev/sdr"} << QStringLiteral("No history has been kept for /dev/sdr yet.\n");
    }

    // A change is dated in the user's time zone; a day's mark keeps its own (UTC) day, wherever the user is.
    void dates()
    {
        const Run run = diskhealth({QStringLiteral("history"), QStringLiteral("/dev/sdq")}, QStringLiteral("Pacific/Honolulu"));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("  27 Dec 2026  2 → 11\n")), qPrintable(run.out));
        QVERIFY2(run.out.endsWith(QStringLiteral("  20 Dec 2026  to 28 Dec 2026, 9 days\n")), qPrintable(run.out));
    }

    void text()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, out);
        const Run run = diskhealth(QStringList{QStringLiteral("history")} + args);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, 0);
    }

    // The points as History() gave them, of the counters asked for.
    void json_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("counters");
        QTest::newRow("everything") << QStringList{"/dev/sdq"} << QStringList(knownHistory().keys());
        QTest::newRow("one counter") << QStringList{"/dev/sdq", "Reallocated sectors"} << QStringList{"ata-5"};
        QTest::newRow("none") << QStringList{"/dev/sdr"} << QStringList();
    }

    void json()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, counters);
        const Run run = diskhealth(QStringList{QStringLiteral("history"), QStringLiteral("--json")} + args);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.endsWith(QLatin1Char('\n')) && run.out.count(QLatin1Char('\n')) == 1, qPrintable(run.out));
        QJsonObject expected;
        for (const QString &id : counters) {
            QJsonArray points;
            for (const Point &point : knownHistory().value(id)) {
                points.append(QJsonArray{point.time, point.value});
            }
            expected.insert(id, points);
        }
        const QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(object, QJsonObject({{QStringLiteral("udi"), QStringLiteral("/org/udi/") + args.first().mid(5)},
                                      {QStringLiteral("counters"), expected}}));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        QTest::newRow("a counter without history") << QStringList{"/dev/sdq", "ata-199"} << 1
                                                   << "diskhealth history: /dev/sdq has no history of ata-199\n";
        QTest::newRow("a name without history") << QStringList{"/dev/sdq", "CRC errors"} << 1
                                                << "diskhealth history: /dev/sdq has no history of CRC errors\n";
        QTest::newRow("a counter of a drive without history") << QStringList{"/dev/sdr", "ata-5"} << 1
                                                              << "diskhealth history: /dev/sdr has no history of ata-5\n";
        QTest::newRow("a drive not published") << QStringList{"/dev/sdz"} << 1
                                               << "diskhealth history: no published drive is /dev/sdz\n";
        QTest::newRow("the history unreadable") << QStringList{"/dev/sds"} << 1
                                                << "diskhealth history: cannot read the history of /dev/sds: the history "
                                                   "cannot be read\n";
        QTest::newRow("a monitor without history") << QStringList{"/dev/sdt", "--json"} << 1
                                                   << "diskhealth history: cannot read the history of /dev/sdt: the running "
                                                      "monitor keeps no history\n";
        QTest::newRow("no drive") << QStringList{"--json"} << 2
                                  << "diskhealth history: no DRIVE given\nTry 'diskhealth history --help'.\n";
        QTest::newRow("one argument too many") << QStringList{"/dev/sdq", "ata-5", "ata-197"} << 2
                                               << "diskhealth history: unexpected argument 'ata-197'\n"
                                                  "Try 'diskhealth history --help'.\n";
    }

    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, err);
        const Run run = diskhealth(QStringList{QStringLiteral("history")} + args);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, err);
        QCOMPARE(run.exitCode, status);
    }

    void cleanupTestCase()
    {
        m_health.clear();
        m_drives.clear();
        m_healthServer.reset();
        m_devices.reset();
        m_bus.reset();
    }
};

QTEST_GUILESS_MAIN(TestHistoryBus)
#include "test_history_bus.moc"
