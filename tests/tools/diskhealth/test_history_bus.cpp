// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth history, and the trends show gives, against drive and health objects served in this
// test on a private session bus: each health object answers History() with a known history (or
// fails), and its warnings are graded from that history as the monitor grades them.
#include "servedmonitor.h"

#include <counters.h>
#include <earlywarnings.h>
#include <testbus.h>
#include <warningtexts.h>

#include <QDBusConnection>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <vector>

namespace {

// Runs the diskhealth program as a child process and checks its output, errors and exit status.
// The drives it asks about are served by this same process on a private session bus, so the event
// loop must run while the child does. The slots depend on their order: initTestCase() starts the
// bus, monitorNotRunning() needs the monitor's name to be free, and serve() publishes the drives
// for the tests after it. Served histories, grades and expected texts all rest on knownHistory()
// and knownReport(), with times in seconds since 1970, UTC.
qint64 at(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

// Consecutive days from a date on, each at its 00:00 UTC, marked 1.
QList<OrvoDBusHistoryPoint> days(int year, int month, int day, int count)
{
    QList<OrvoDBusHistoryPoint> points;
    for (int i = 0; i < count; ++i) {
        // Steps of 86400 seconds stay at midnight because UTC has no clock changes: 20 December
        // and a count of 9 end at 28 December. LL keeps the product in 64 bits.
        points.append({at(year, month, day) + i * 86400LL, 1});
    }
    return points;
}

// The read graded: the last of the history's points.
const qint64 readTime = at(2024, 12, 28, 9);

// A hard disk read since March: its pending sectors rose twice this December, 8 reallocated
// sectors never moved, its uncorrectable reads cleared and came back, its offline-uncorrectable
// sectors last moved in June, read on two runs of days (its last day given twice).
OrvoDBusHistory knownHistory()
{
    // Counters that change have a point at the hour of the read, 09:00, while the daily ones have
    // theirs at 00:00; dates() relies on this difference. In "seen" the run from 20 December
    // already ends on the 28th, which is then added again, and must still be shown as 9 days, not
    // 10.
    return {
        {QStringLiteral("ata-5"), {{at(2024, 3, 3, 9), 8}}},
        {QStringLiteral("ata-187"), {{at(2024, 3, 3, 9), 2}, {at(2024, 5, 1, 9), 0}, {at(2024, 9, 1, 9), 4}}},
        {QStringLiteral("ata-197"), {{at(2024, 3, 3, 9), 0}, {at(2024, 12, 21, 9), 2}, {readTime, 11}}},
        {QStringLiteral("ata-198"), {{at(2024, 3, 3, 9), 1}, {at(2024, 6, 10, 9), 3}}},
        {QStringLiteral("power-on-hours"), {{at(2024, 3, 3), 1204}, {at(2024, 3, 4), 1212}, {at(2024, 12, 28), 9876}}},
        {QStringLiteral("temperature-max"), {{at(2024, 12, 27), 41}, {at(2024, 12, 28), 39}}},
        {QStringLiteral("seen"), days(2024, 3, 3, 2) + days(2024, 12, 20, 9) + days(2024, 12, 28, 1)},
    };
}

// That drive's report of the read: the counters above and a self-test that failed at a block.
QJsonObject knownReport()
{
    // The raw values are the last points of the same counters in knownHistory(): 8, 4, 11 and 3.
    // Change them together, since the warnings come from this report and are graded by those
    // points. The block 123456 appears again in the text showTrends() expects.
    return QJsonDocument::fromJson(R"({"device": {"protocol": "ATA"}, "rotation_rate": 7200,
        "ata_smart_attributes": {"table": [{"id": 5, "raw": {"value": 8}}, {"id": 187, "raw": {"value": 4}},
                                           {"id": 197, "raw": {"value": 11}}, {"id": 198, "raw": {"value": 3}}]},
        "ata_smart_self_test_log": {"standard": {"table": [{"type": {"value": 2}, "lifetime_hours": 9870,
            "status": {"value": 121, "passed": false}, "lba": 123456}]}}})")
        .object();
}

struct Run {
    // Also the value for a child that crashed or was killed, which no test expects as its status.
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestHistoryBus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    // Members are destroyed in reverse order, which would take the drives before the monitor that
    // serves them; cleanupTestCase() therefore releases them by hand.
    std::unique_ptr<TestBus> m_bus;
    // Filled in serve() after the monitor was made with it, so it has to be this object that the
    // monitor reads, and it must live as long as the monitor.
    FakeActions m_actions;
    std::unique_ptr<ServedMonitor> m_monitor;
    // Devices are served by address. Held by pointer, they stay where they are when the vector
    // grows.
    std::vector<std::unique_ptr<Device>> m_drives;

    // Runs diskhealth while this test's event loop serves its calls.
    Run diskhealth(const QStringList &args, const QString &zone = QStringLiteral("UTC"))
    {
        QProcess process;
        // Read anew for each run, so the child also gets the variables initTestCase() set; the
        // zone asked for then replaces TZ.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), zone);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(DISKHEALTH_PROGRAM), args);
        // qWaitFor() keeps the event loop running. Waiting with waitForFinished() would block it,
        // and the child's bus calls to this process would go unanswered.
        if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 30000)) {
            // After 30 seconds the child is killed; its exit status is then no longer normal, and
            // the run is given as -1.
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    // A drive with a health object that shows the known report graded by the known history,
    // unless withHealth is false (a monitor older than its health objects).
    void addDrive(const QString &name, bool withHealth = true)
    {
        m_drives.push_back(std::make_unique<Device>(QStringLiteral("/org/udi/") + name, QStringLiteral("Disk"),
                                                    QStringLiteral("/dev/") + name));
        Device &device = *m_drives.back();
        // Served as a plain device, without a health object to ask for a history; errors() expects
        // "the running monitor keeps no history" for it.
        if (!withHealth) {
            QVERIFY(m_monitor->devices.serve(&device));
            return;
        }
        QVERIFY(m_monitor->serve(device));
        // The warnings come from the report alone; the history is used below to grade each of
        // them.
        const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(knownReport());
        const OrvoDBusHistory history = knownHistory();
        Trends::ByWarning trends;
        for (const EarlyWarnings::Warning &warning : assessment.warnings) {
            Trends::Points points;
            // value() gives an empty list for a counter the history does not have. grade() is
            // still called then, with no points, and the warning gets its entry in trends all the
            // same.
            for (const OrvoDBusHistoryPoint &point : history.value(Counters::ofWarning(warning.id))) {
                points.append({point.time, point.value});
            }
            // Graded at readTime and not by the clock, so the expected sentences are the same
            // whenever the test runs.
            trends.insert(warning.id, Trends::grade(points, warning, readTime));
        }
        // The accepted value 8 equals the report's count of reallocated sectors, which is why show
        // marks that warning "(accepted)".
        m_monitor->health.health(device.udi())
            ->update(knownReport(), assessment, {{QStringLiteral("reallocated-sectors"), 8}},
                     QDateTime::fromSecsSinceEpoch(readTime), trends);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // An empty folder of the test's own, so that the user's settings play no part in the
        // results.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        qputenv("TZ", "UTC");
        m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
        QVERIFY(m_bus->isValid());
    }

    // Before the health objects take the monitor's name.
    void monitorNotRunning()
    {
        // /dev/sdq is not served yet, but the missing monitor must be reported before the drive is
        // looked for.
        const Run run = diskhealth({QStringLiteral("history"), QStringLiteral("/dev/sdq")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, QStringLiteral("diskhealth history: nothing owns org.orvo.hubd5 on the session bus\n"
                                         "The disk health monitor is not running: start it (systemctl --user start "
                                         "hubd5), then try again.\n"));
    }

    void serve()
    {
        // From here on the monitor's name is taken, so a test that needs it free must stand above
        // this slot. trendSentence is handed over as the function that puts a trend into words.
        m_monitor = std::make_unique<ServedMonitor>(m_actions, &WarningTexts::trendSentence);
        QVERIFY(m_monitor->isValid());
        m_actions.histories.insert(QStringLiteral("/org/udi/sdq"), knownHistory());
        m_actions.histories.insert(QStringLiteral("/org/udi/sds"), knownHistory());
        // sds has a history as well as a failure, and the failure must win: History() answers with
        // this error.
        m_actions.failures.insert(QStringLiteral("/org/udi/sds"), QStringLiteral("the history cannot be read"));
        addDrive(QStringLiteral("sdq"));
        // Its health is graded like that of sdq, but no history was entered for it above, so
        // History() has nothing to give.
        addDrive(QStringLiteral("sdr")); // no history yet
        addDrive(QStringLiteral("sds"));
        addDrive(QStringLiteral("sdt"), false);
    }

    void text_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("out");
        // Shared by three rows: within the full output, by id, and by name in another case must
        // all give the same lines.
        const QString pending = QStringLiteral("Pending sectors (ata-197)\n"
                                               "  3 Mar 2024   0\n"
                                               "  21 Dec 2024  0 → 2\n"
                                               "  28 Dec 2024  2 → 11\n");
        // The counters kept daily after those that change, shown by their first and last days.
        QTest::newRow("everything") << QStringList{"/dev/sdq"}
                                    << QStringLiteral("Reallocated sectors (ata-5)\n"
                                                      "  3 Mar 2024   8\n"
                                                      "Reported uncorrectable errors (ata-187)\n"
                                                      "  3 Mar 2024   2\n"
                                                      "  1 May 2024   2 → 0\n"
                                                      "  1 Sep 2024   0 → 4\n")
                                           + pending
                                           + QStringLiteral("Offline uncorrectable sectors (ata-198)\n"
                                                            "  3 Mar 2024   1\n"
                                                            "  10 Jun 2024  1 → 3\n"
                                                            "Power-on hours (power-on-hours)\n"
                                                            "  3 Mar 2024   1,204\n"
                                                            "               … 1 more\n"
                                                            "  28 Dec 2024  9,876\n"
                                                            "Highest temperature of the day (temperature-max)\n"
                                                            "  27 Dec 2024  41 °C\n"
                                                            "  28 Dec 2024  39 °C\n"
                                                            "Days read (seen)\n"
                                                            "  3 Mar 2024   to 4 Mar 2024, 2 days\n"
                                                            "  20 Dec 2024  to 28 Dec 2024, 9 days\n");
        QTest::newRow("rising counter by id") << QStringList{"/dev/sdq", "ata-197"} << pending;
        QTest::newRow("by its name, in any case") << QStringList{"/dev/sdq", "pending SECTORS"} << pending;
        // The date column is as wide as the longest date in the whole output. Alone, "3 Mar 2024"
        // is followed by two spaces; in the "everything" row, where "21 Dec 2024" also occurs, by
        // three.
        QTest::newRow("stable counter") << QStringList{"/dev/sdq", "Reallocated sectors"}
                                        << QStringLiteral("Reallocated sectors (ata-5)\n  3 Mar 2024  8\n");
        // Asked for by itself, the counter shows its middle day, 4 March, which the full output
        // folds into "… 1 more".
        QTest::newRow("a daily counter alone, every day") << QStringList{"/dev/sdq", "power-on-hours"}
                                                          << QStringLiteral("Power-on hours (power-on-hours)\n"
                                                                            "  3 Mar 2024   1,204\n"
                                                                            "  4 Mar 2024   1,212\n"
                                                                            "  28 Dec 2024  9,876\n");
        // A drive without any history is no error: the exit status is 0 and nothing goes to the
        // error output. Asking it for one counter is an error, though; see errors_data().
        QTest::newRow("none") << QStringList{"/dev/sdr"} << QStringLiteral("No history has been kept for /dev/sdr yet.\n");
    }

    void text()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, out);
        const Run run = diskhealth(QStringList{QStringLiteral("history")} + args);
        // Compared first, so that a failing run shows its own message in the test log.
        QCOMPARE(run.err, QString());
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, 0);
    }

    // A change is dated in the user's time zone; a day's mark keeps its own (UTC) day, wherever the user is.
    void dates()
    {
        // Honolulu is 10 hours behind UTC, so the change read on 28 December at 09:00 falls on the
        // 27th at 23:00 there. The marks at 00:00 UTC would also slip back a day if they were
        // converted, and the run would then end on the 27th.
        const Run run = diskhealth({QStringLiteral("history"), QStringLiteral("/dev/sdq")}, QStringLiteral("Pacific/Honolulu"));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("  27 Dec 2024  2 → 11\n")), qPrintable(run.out));
        QVERIFY2(run.out.endsWith(QStringLiteral("  20 Dec 2024  to 28 Dec 2024, 9 days\n")), qPrintable(run.out));
    }

    // The points as History() gave them, of the counters asked for.
    void json_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("counters");
        QTest::newRow("everything") << QStringList{"/dev/sdq"} << QStringList(knownHistory().keys());
        QTest::newRow("one counter") << QStringList{"/dev/sdq", "Reallocated sectors"} << QStringList{"ata-5"};
        // An empty "counters" object is still printed, with status 0, instead of the sentence the
        // text form gives.
        QTest::newRow("none") << QStringList{"/dev/sdr"} << QStringList();
    }

    void json()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, counters);
        const Run run = diskhealth(QStringList{QStringLiteral("history"), QStringLiteral("--json")} + args);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        // Exactly one line break, at the very end: the whole object stands on one line.
        QVERIFY2(run.out.endsWith(QLatin1Char('\n')) && run.out.count(QLatin1Char('\n')) == 1, qPrintable(run.out));
        QJsonObject expected;
        for (const QString &id : counters) {
            QJsonArray points;
            for (const OrvoDBusHistoryPoint &point : knownHistory().value(id)) {
                // A point is the pair [time, value], with the time left in seconds: ata-5 gives
                // one pair whose value is 8.
                points.append(QJsonArray{point.time, point.value});
            }
            expected.insert(id, points);
        }
        const QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // mid(5) drops "/dev/", so "/dev/sdq" gives "/org/udi/sdq". Comparing objects instead of
        // text leaves the order of the keys open.
        QCOMPARE(object, QJsonObject({{QStringLiteral("udi"), QStringLiteral("/org/udi/") + args.first().mid(5)},
                                      {QStringLiteral("counters"), expected}}));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        // Status 1 is for a request that was understood but could not be met, 2 for wrong usage.
        // The counter is named in the message as it was typed.
        QTest::newRow("a counter without history") << QStringList{"/dev/sdq", "ata-199"} << 1
                                                   << "diskhealth history: /dev/sdq has no history of ata-199\n";
        QTest::newRow("a name without history") << QStringList{"/dev/sdq", "CRC errors"} << 1
                                                << "diskhealth history: /dev/sdq has no history of CRC errors\n";
        QTest::newRow("a counter of a drive without history") << QStringList{"/dev/sdr", "ata-5"} << 1
                                                              << "diskhealth history: /dev/sdr has no history of ata-5\n";
        QTest::newRow("a drive not published") << QStringList{"/dev/sdz"} << 1
                                               << "diskhealth history: no published drive is /dev/sdz\n";
        // The end of the message is the error text entered for sds in serve().
        QTest::newRow("the history unreadable") << QStringList{"/dev/sds"} << 1
                                                << "diskhealth history: cannot read the history of /dev/sds: the history "
                                                   "cannot be read\n";
        // With --json, too, an error is plain text on the error output.
        QTest::newRow("a monitor without history") << QStringList{"/dev/sdt", "--json"} << 1
                                                   << "diskhealth history: cannot read the history of /dev/sdt: the running "
                                                      "monitor keeps no history\n";
        // Wrong usage adds a second line that points to the help.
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
        // Nothing may reach the standard output on an error, so a script never reads half a
        // result.
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, err);
        QCOMPARE(run.exitCode, status);
    }

    // show: the monitor's sentence, which says how a rising warning rose and since when an
    // accepted one has not moved, and the trend in words below the others. A history that cannot
    // be had costs the stable warning's date only.
    void showTrends_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("stableLine");
        // 10 June is the last point of ata-198, whose value 3 is the one in the report. When
        // History() fails, as for sds, this line alone is missing; the other trends are part of
        // what the health object already publishes.
        QTest::newRow("with its history") << "/dev/sdq" << "    Unchanged since 10 June.\n";
        QTest::newRow("history unreadable") << "/dev/sds" << "";
    }

    void showTrends()
    {
        QFETCH(QString, drive);
        QFETCH(QString, stableLine);
        const Run run = diskhealth({QStringLiteral("show"), drive});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        // The dates follow from knownHistory(): reallocated sectors have their single point on 3
        // March; uncorrectable reads fell to 0 in May and were 4 again on 1 September; pending
        // sectors went from 2 to 11 at the read of 28 December. The self-test has no counter in
        // that history, so it is new as of the read.
        const QString health =
            QStringLiteral("Early signs of trouble: Disk (") + drive
            + QStringLiteral(")\n"
                             "  The drive passed its SMART self-assessment, but its report shows signs that often come "
                             "before a failure.\n"
                             "  Back up soon; check again.\n"
                             "  What is wrong:\n"
                                   "  - 8 reallocated sectors, unchanged since 3 March. (accepted)\n"
                                   "  - 4 reads could not be corrected by the drive\n"
                                   "    Back since 1 September.\n"
                                   "  - Pending sectors rose from 2 to 11 since 28 December.\n"
                                   "  - 3 sectors could not be read in the drive's own surface scan\n")
            + stableLine
            + QStringLiteral("  - The drive's last self-test failed; it could not read sector 123456\n"
                             "    New since 28 December.\n"
                             "\n");
        // show may print more after this block. The empty line that ends the expected text makes
        // sure no further warning follows within it.
        QVERIFY2(run.out.startsWith(health), qPrintable(run.out));
    }

    void cleanupTestCase()
    {
        // The monitor goes before the drives it holds by address, and the bus last, after all that
        // was served on it.
        m_monitor.reset();
        m_drives.clear();
        m_bus.reset();
    }
};

QTEST_GUILESS_MAIN(TestHistoryBus)
#include "test_history_bus.moc"
