// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's history for its page: the charts made from History()'s points, and when History() is
// called, against a stand-in of the monitor's health objects on a private bus
// (tests/settings/healthmonitor.py).
#include "drivehistory.h"
#include "healthsource.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>
#include <QTimeZone>

Q_DECLARE_METATYPE(DriveHistory::Points)

namespace {

using Points = DriveHistory::Points;

const QString hostName = QStringLiteral("org.orvo.hubd5");
const QString drivePath = QStringLiteral("/modules/smart/health/sda");
const QString driveUdi = QStringLiteral("/org/freedesktop/UDisks2/drives/sda");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
constexpr qint64 day = 86400;
constexpr int timeout = 10000;

// 12:00 UTC of a day in the middle of a year, and the days before it.
const QDateTime now(QDate(2026, 6, 15), QTime(12, 0), QTimeZone::utc());
// Gives seconds since the epoch. Sentences below name these dates: daysAgo(2) is 13 June,
// daysAgo(9) 6 June, daysAgo(35) 11 May and daysAgo(400) 11 May 2025.
qint64 daysAgo(double days)
{
    return now.toSecsSinceEpoch() - qint64(days * day);
}

// A chart's counter as "id: value, value, ..." in its order.
QStringList shown(const QVariantList &counters)
{
    // Times are left out on purpose: the order of the values already shows whether the points were
    // sorted.
    QStringList result;
    for (const QVariant &entry : counters) {
        const QVariantMap counter = entry.toMap();
        QStringList values;
        for (const QVariant &point : counter.value(QStringLiteral("points")).toList()) {
            values.append(point.toMap().value(QStringLiteral("value")).toString());
        }
        result.append(counter.value(QStringLiteral("id")).toString() + QLatin1String(": ") + values.join(QLatin1String(", ")));
    }
    return result;
}

// A warning record as DriveHealthState gives it ("worse" its own); since -1: none.
QVariantMap warning(const QString &id, qint64 accepted, const QString &trend, const QString &text, qint64 since = -1,
                    bool worse = true)
{
    QVariantMap record{{QStringLiteral("id"), id}, {QStringLiteral("accepted"), accepted}, {QStringLiteral("trend"), trend},
                       {QStringLiteral("text"), text}, {QStringLiteral("worse"), worse}};
    // Without a time the key is missing from the record, not present with -1, so the code under
    // test also meets a record that lacks it.
    if (since >= 0) {
        record.insert(QStringLiteral("since"), since);
    }
    return record;
}

} // namespace

class TestDriveHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void countersThatChanged_data();
    void countersThatChanged();
    void countersWithTheirWarnings();
    void trendSaidWhereTheSentenceDoesNot_data();
    void trendSaidWhereTheSentenceDoesNot();
    void temperatureOfTheLastMonth();
    void firstSeen();

    void fetchedForAPageAndAfterEachRead();
    void olderMonitorWithoutHistory();
    void failedCallSaysWhy_data();
    void failedCallSaysWhy();

private:
    // The drive's page opened: its history given the drive once the stand-in publishes it.
    void openPage(HealthSource &source, DriveHistory &history);
    // History() answers with `code` (python-dbusmock: it sets `ret` or raises) a reply of
    // `signature`, and counts its calls.
    void answerHistory(const QString &code, const QString &signature = QStringLiteral("a{sa(xx)}"));
    int historyCalls();
    void callMock(const QString &path, const QString &method, const QVariantList &arguments);
    void startMonitor(const QString &parameters = QString());

    std::unique_ptr<TestBus> m_bus;
    QProcess *m_monitor = nullptr;
};

void TestDriveHistory::initTestCase()
{
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
}

void TestDriveHistory::cleanup()
{
    if (m_monitor) {
        m_bus->stopMock(m_monitor, hostName);
        m_monitor = nullptr;
    }
}

void TestDriveHistory::countersThatChanged_data()
{
    // The rule behind these rows: a counter gets a chart when its usable points hold at least two
    // different values, whichever way it moved.
    QTest::addColumn<Points>("points");
    QTest::addColumn<QStringList>("charts");
    QTest::newRow("a counter that rose") << Points{{"ata-197", {{daysAgo(9), 2}, {daysAgo(3), 5}, {daysAgo(1), 11}}}}
                                         << QStringList{"ata-197: 2, 5, 11"};
    QTest::newRow("one point only: never changed") << Points{{"ata-5", {{daysAgo(300), 8}}}} << QStringList();
    QTest::newRow("one value again and again") << Points{{"ata-5", {{daysAgo(3), 8}, {daysAgo(2), 8}, {daysAgo(1), 8}}}}
                                               << QStringList();
    QTest::newRow("a drop is a change too") << Points{{"ata-5", {{daysAgo(30), 8}, {daysAgo(1), 0}}}} << QStringList{"ata-5: 8, 0"};
    QTest::newRow("out of order, sorted") << Points{{"nvme-media-errors", {{daysAgo(1), 9}, {daysAgo(5), 4}}}}
                                          << QStringList{"nvme-media-errors: 4, 9"};
    // The time -5 and the value -1 take their points out, and 2 and 6 remain. The valid points of
    // the same counter are still drawn.
    QTest::newRow("a negative value or time left out")
        << Points{{"ata-197", {{-5, 3}, {daysAgo(4), 2}, {daysAgo(3), -1}, {daysAgo(2), 6}}}} << QStringList{"ata-197: 2, 6"};
    // Each of these has two points with valid times, and all but the day marks change, so only the
    // id can keep them out.
    QTest::newRow("no counters: temperatures, power-on hours, day marks, a self-test's block, ids unknown")
        << Points{{"temperature-min", {{daysAgo(2), 30}, {daysAgo(1), 31}}},
                  {"temperature-max", {{daysAgo(2), 40}, {daysAgo(1), 41}}},
                  {"power-on-hours", {{daysAgo(2), 100}, {daysAgo(1), 124}}},
                  {"seen", {{daysAgo(2), 1}, {daysAgo(1), 1}}},
                  {"self-test-failed-lba", {{daysAgo(2), 1234}, {daysAgo(1), 5678}}},
                  {"ata-9999", {{daysAgo(2), 1}, {daysAgo(1), 2}}}}
        << QStringList();
    // Sorted as text, the ids would come as ata-199, ata-5, scsi-grown-defects; the page puts
    // ata-5 first.
    QTest::newRow("in the page's order, not the map's")
        << Points{{"scsi-grown-defects", {{daysAgo(5), 1}, {daysAgo(1), 2}}},
                  {"ata-199", {{daysAgo(5), 0}, {daysAgo(1), 3}}},
                  {"ata-5", {{daysAgo(5), 1}, {daysAgo(1), 2}}}}
        << QStringList{"ata-5: 1, 2", "ata-199: 0, 3", "scsi-grown-defects: 1, 2"};
}

void TestDriveHistory::countersThatChanged()
{
    QFETCH(Points, points);
    QFETCH(QStringList, charts);
    // The last read and the present are the same moment here, as only the choice and order of
    // counters matter.
    const DriveHistory::Charts made = DriveHistory::charts(points, {}, -1000, now, now);
    QCOMPARE(shown(made.counters), charts);
}

void TestDriveHistory::countersWithTheirWarnings()
{
    // The counters come back as ata-197, ata-199 and nvme-available-spare, which is why the
    // indexes below differ from the order written here.
    const Points points{{"ata-197", {{daysAgo(9), 2}, {daysAgo(1), 11}}},
                        {"nvme-available-spare", {{daysAgo(20), 100}, {daysAgo(2), 97}}},
                        {"ata-199", {{daysAgo(400), 0}, {daysAgo(2), 5}}}};
    // Warnings have ids of their own: pending-sectors belongs to ata-197, and
    // nvme-spare-below-threshold to nvme-available-spare.
    const QVariantList warnings{warning("pending-sectors", 2, "rising", "Pending sectors rose from 2 to 11 since 6 June."),
                                warning("nvme-spare-below-threshold", -1, "stable", "Only 97% of the spare area is left")};
    // An hour before the present, so the check of "end" can tell the last read from the current
    // time.
    const QDateTime read = now.addSecs(-3600);
    const QVariantList counters = DriveHistory::charts(points, warnings, -1000, read, now).counters;
    QCOMPARE(counters.size(), 3);

    // The early warning on a counter gives its words, its accepted value and its trend.
    const QVariantMap pending = counters.at(0).toMap();
    QCOMPARE(pending.value("id").toString(), "ata-197");
    QCOMPARE(pending.value("name").toString(), "Pending sectors");
    QCOMPARE(pending.value("text").toString(), "Pending sectors rose from 2 to 11 since 6 June.");
    QCOMPARE(pending.value("accepted").toLongLong(), 2);
    QCOMPARE(pending.value("trend").toString(), "rising");
    // Drawn to the last read; points in ms, as QML's dates count.
    QCOMPARE(pending.value("end").toDouble(), double(read.toMSecsSinceEpoch()));
    // daysAgo() gives seconds, hence the factor 1000.
    QCOMPARE(pending.value("points").toList().constFirst().toMap().value("time").toDouble(), double(daysAgo(9)) * 1000);

    // The spare's warning is read off a counter of another name.
    const QVariantMap spare = counters.at(2).toMap();
    QCOMPARE(spare.value("id").toString(), "nvme-available-spare");
    QCOMPARE(spare.value("unit").toString(), "percent");
    QCOMPARE(spare.value("accepted").toLongLong(), -1);
    // The warning is stable and has no "since"; the date is that of the counter's last change,
    // from 100 to 97 two days ago. The full stop between the sentences is added too.
    QCOMPARE(spare.value("text").toString(), "Only 97% of the spare area is left. Unchanged since 13 June.");

    // No warning on it: the window's own words, dated, the year where it is not this one.
    const QVariantMap crc = counters.at(1).toMap();
    QCOMPARE(crc.value("id").toString(), "ata-199");
    QCOMPARE(crc.value("trend").toString(), QString());
    QCOMPARE(crc.value("accepted").toLongLong(), -1);
    // 400 days back is 11 May 2025, so that date carries its year; 13 June lies in the current
    // year and does not.
    QCOMPARE(crc.value("text").toString(),
             "Interface CRC errors went from 0 on 11 May 2025 to 5 on 13 June.");
}

void TestDriveHistory::trendSaidWhereTheSentenceDoesNot_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QString>("text");
    // Reallocated sectors 2 since 5 June 2025, 8 since 11 May (see below).
    QTest::newRow("rising: said") << warning("reallocated-sectors", -1, "rising", "Reallocated sectors rose.", daysAgo(40))
                                  << "Reallocated sectors rose.";
    // The accepted value 8 is also the latest one and the record is not worse, so no date is
    // added.
    QTest::newRow("stable, accepted: said") << warning("reallocated-sectors", 8, "stable", "8, unchanged.", daysAgo(40), false)
                                            << "8, unchanged.";
    // Today's sentences end without a full stop.
    QTest::newRow("stable, none accepted: since its last change")
        << warning("reallocated-sectors", -1, "stable", "8 sectors were replaced", daysAgo(375)) << "8 sectors were replaced. Unchanged since 11 May.";
    // Having an accepted value does not silence the addition by itself: the 8 is worse than the
    // accepted 2, so the date is still given.
    QTest::newRow("stable, worse than accepted") << warning("reallocated-sectors", 2, "stable", "8 sectors were replaced", daysAgo(375))
                                                 << "8 sectors were replaced. Unchanged since 11 May.";
    // Here the record's time and the last change are both 35 days ago, so the date is 11 May by
    // either.
    QTest::newRow("returned: since it came back")
        << warning("reallocated-sectors", -1, "returned", "8 sectors were replaced", daysAgo(35)) << "8 sectors were replaced. Back since 11 May.";
    QTest::newRow("no trend: the sentence alone") << warning("reallocated-sectors", -1, "", "8 sectors were replaced")
                                                  << "8 sectors were replaced";
}

void TestDriveHistory::trendSaidWhereTheSentenceDoesNot()
{
    QFETCH(QVariantMap, record);
    QFETCH(QString, text);
    // The value rose from 2 to 8 on 11 May; all rows share these points, so only the record
    // changes the text.
    const Points points{{"ata-5", {{daysAgo(375), 2}, {daysAgo(35), 8}}}};
    const QVariantList counters = DriveHistory::charts(points, {record}, -1000, now, now).counters;
    QCOMPARE(counters.size(), 1);
    QCOMPARE(counters.constFirst().toMap().value("text").toString(), text);
}

void TestDriveHistory::temperatureOfTheLastMonth()
{
    // Days are counted from midnight UTC, and the points below lie exactly on such midnights.
    const qint64 today = QDateTime(now.date(), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    const Points points{
        {"temperature-min", {{today - 30 * day, 20}, {today - 29 * day, 31}, {today - 3 * day, 33}, {today, 35}, {today + day, 36},
                             {today - 2 * day, 500}}},
        {"temperature-max", {{today - 30 * day, 60}, {today - 29 * day, 44}, {today - 3 * day, 52}, {today, 40},
                             {today - 5 * day, 38}}},
    };
    // With today as day 0 the window holds days -29 to 0. Day -30 and day 1 fall outside it, and
    // day -2 has only the reading of 500, so it does not appear at all.
    const DriveHistory::Charts charts = DriveHistory::charts(points, {}, 50, now, now);
    // The 30 days to today: a day 30 days ago, one ahead and an absurd reading are not among them;
    // a day with its highest reading only is.
    QCOMPARE(charts.temperatureFrom, double(today - 29 * day) * 1000);
    // The axis ends where today ends, which makes the span 30 whole days.
    QCOMPARE(charts.temperatureTo, double(today + day) * 1000);
    QStringList days;
    for (const QVariant &entry : charts.temperature) {
        const QVariantMap day = entry.toMap();
        // The local map named day hides the constant, hence ::day. Milliseconds become a number of
        // days from today: the first entry gives -29.
        days.append(QStringLiteral("%1: %2-%3")
                        .arg(qint64(day.value("day").toDouble() / 1000 - today) / ::day)
                        .arg(day.value("min").toInt())
                        .arg(day.value("max").toInt()));
    }
    // Day -5 has a highest reading only, so 38 serves as its lowest too. The days are in order
    // although day -5 was given last.
    QCOMPARE(days, (QStringList{"-29: 31-44", "-5: 38-38", "-3: 33-52", "0: 35-40"}));
    // The highest readings are 44, 38, 52 and 40; only the 52 of day -3 is above 50, so it is one
    // day.
    QCOMPARE(charts.temperatureText,
             "Temperature over the last 30 days: between 31 and 52 \u00b0C. Above the drive's own limit of 50 \u00b0C on 1 day.");
    QCOMPARE(DriveHistory::charts(points, {}, 60, now, now).temperatureText,
             "Temperature over the last 30 days: between 31 and 52 \u00b0C. Always below the drive's own limit of 60 \u00b0C.");
    // With -1000 as the limit the sentence says nothing about a limit.
    QCOMPARE(DriveHistory::charts(points, {}, -1000, now, now).temperatureText,
             "Temperature over the last 30 days: between 31 and 52 \u00b0C.");
    // Without readings there is no sentence at all, even though a limit is given.
    QCOMPARE(DriveHistory::charts({}, {}, 50, now, now).temperatureText, QString());
}

void TestDriveHistory::firstSeen()
{
    // The earliest point of anything kept, the day marks included.
    const Points points{{"ata-5", {{daysAgo(100), 8}}}, {"seen", {{daysAgo(400), 1}, {daysAgo(1), 1}}}};
    QCOMPARE(DriveHistory::charts(points, {}, -1000, now, now).firstSeen, QDateTime::fromSecsSinceEpoch(daysAgo(400)));
    // Without points the date is invalid, which a caller has to check before showing it.
    QVERIFY(!DriveHistory::charts({}, {}, -1000, now, now).firstSeen.isValid());
}

void TestDriveHistory::startMonitor(const QString &parameters)
{
    // Each start is a new process, with neither the answers nor the call count given to the one
    // before.
    m_monitor = m_bus->startMock(QStringLiteral(DISKHEALTH_HEALTH_MONITOR), hostName,
                                 parameters.isEmpty() ? QStringList() : QStringList{QStringLiteral("-p"), parameters});
    QVERIFY(m_monitor);
}

void TestDriveHistory::openPage(HealthSource &source, DriveHistory &history)
{
    DriveHealthState *const drive = source.drive(driveUdi);
    // A failure here returns from openPage() only and leaves the history without a drive; the
    // caller's own wait for data then fails as well.
    QTRY_VERIFY_WITH_TIMEOUT(drive->known(), timeout);
    history.setDrive(drive);
}

void TestDriveHistory::callMock(const QString &path, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(hostName, path, mockInterface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = m_bus->connection().call(call);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void TestDriveHistory::answerHistory(const QString &code, const QString &signature)
{
    // Adding a method that exists replaces it, so a test can change the answer while it runs. The
    // count is kept on the Python object and not in the method's code, so it goes on across a
    // replacement; getattr() starts it at 0.
    callMock(drivePath, QStringLiteral("AddMethod"),
             {QStringLiteral("org.orvo.hubd.smart.Health"), QStringLiteral("History"), QString(), signature,
              QStringLiteral("self.history_calls = getattr(self, 'history_calls', 0) + 1\n") + code});
}

int TestDriveHistory::historyCalls()
{
    const QDBusMessage reply =
        m_bus->connection().call(QDBusMessage::createMethodCall(hostName, drivePath, mockInterface, QStringLiteral("HistoryCalls")));
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().constFirst().toInt() : -1;
}

void TestDriveHistory::fetchedForAPageAndAfterEachRead()
{
    startMonitor();
    // The code is run by Python, so the subtraction is done there: the first point is at
    // 1699913600.
    answerHistory(QStringLiteral("ret = {'ata-197': [(1700000000 - 86400, 2), (1700000000, 5)], 'seen': [(1699800000, 1)]}"));
    HealthSource source;
    DriveHealthState *const drive = source.drive(driveUdi);
    QTRY_VERIFY_WITH_TIMEOUT(drive->known(), timeout);
    // The list follows the drive without its history.
    QTest::qWait(300);
    QCOMPARE(historyCalls(), 0);

    // A page opens: fetched once, the points read off the bus.
    DriveHistory history;
    history.setDrive(drive);
    QTRY_VERIFY_WITH_TIMEOUT(history.loaded(), timeout);
    // Setting the drive is enough to fetch, and it must not fetch twice.
    QCOMPARE(historyCalls(), 1);
    QCOMPARE(shown(history.counters()), QStringList{"ata-197: 2, 5"});
    // The "seen" mark at 1699800000 is earlier than the first ata-197 point at 1699913600, so it
    // decides the date.
    QCOMPARE(history.firstSeen(), QDateTime::fromSecsSinceEpoch(1699800000));
    QVERIFY(history.hasCharts());
    QCOMPARE(history.error(), QString());

    // A read of the drive: fetched again. Another value changing is no read.
    answerHistory(QStringLiteral("ret = {'ata-197': [(1700000000 - 86400, 2), (1700000000, 5), (1700000600, 9)]}"));
    callMock(drivePath, QStringLiteral("UpdateProperties"),
             {QStringLiteral("org.orvo.hubd.smart.Health"), QVariantMap{{QStringLiteral("temperature"), 36}}});
    // The new temperature must have arrived first; only then does an unchanged count mean that it
    // caused no fetch.
    QTRY_COMPARE_WITH_TIMEOUT(drive->temperature(), 36, timeout);
    QTest::qWait(300);
    QCOMPARE(historyCalls(), 1);
    // A new lastRead is what counts as a read of the drive, and it leads to the second call.
    callMock(drivePath, QStringLiteral("UpdateProperties"),
             {QStringLiteral("org.orvo.hubd.smart.Health"), QVariantMap{{QStringLiteral("lastRead"), qlonglong(1700000600)}}});
    QTRY_COMPARE_WITH_TIMEOUT(shown(history.counters()), QStringList{"ata-197: 2, 5, 9"}, timeout);
    QCOMPARE(historyCalls(), 2);

    // The monitor stops: what was shown stays. Back, it is fetched anew.
    m_bus->stopMock(m_monitor, hostName);
    // Keeps cleanup() from stopping a process that is already stopped, should a check below fail.
    m_monitor = nullptr;
    // The stop has to be noticed before the new start, or the return would not be seen as one.
    QTRY_VERIFY_WITH_TIMEOUT(!drive->known(), timeout);
    QCOMPARE(shown(history.counters()), QStringList{"ata-197: 2, 5, 9"});
    startMonitor();
    QTRY_VERIFY_WITH_TIMEOUT(history.counters().isEmpty(), timeout);
    QVERIFY(!history.hasCharts());
    // The count is 1 and not 3 because it began again with the new process.
    QCOMPARE(historyCalls(), 1);
}

void TestDriveHistory::olderMonitorWithoutHistory()
{
    startMonitor(QStringLiteral("{\"history\": false}"));
    HealthSource source;
    DriveHistory history;
    openPage(source, history);
    // loaded() has to become true without any points too; otherwise the page would go on waiting.
    QTRY_VERIFY_WITH_TIMEOUT(history.loaded(), timeout);
    // Nothing to draw, and nothing to complain of.
    QCOMPARE(history.error(), QString());
    QVERIFY(history.counters().isEmpty());
    QVERIFY(!history.firstSeen().isValid());
}

void TestDriveHistory::failedCallSaysWhy_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("window");
    // Both rows built from this raise the same D-Bus error name and differ in the message alone,
    // so the sentence in the window has to be chosen by the message.
    const QString failed = QStringLiteral("raise dbus.exceptions.DBusException('%1', name='org.orvo.hubd.smart.Error.Failed')");
    QTest::newRow("the drive gone") << failed.arg("The drive is gone") << "a{sa(xx)}"
                                    << "The drive is no longer connected: connect it again to check it.";
    QTest::newRow("its file unreadable") << failed.arg("The history of the drive cannot be read") << "a{sa(xx)}"
                                         << "The monitor could not read the drive's history: make sure ~/.local/state/diskhealth can be read.";
    // This call succeeds, but its reply is a list of strings and not a map of points; the fault is
    // found only when the answer is read.
    QTest::newRow("an answer of another type")
        << "ret = ['ata-5']" << "as"
        << "The disk monitor's answer could not be read: update diskhealth, then restart the monitor (systemctl --user restart hubd5).";
}

void TestDriveHistory::failedCallSaysWhy()
{
    QFETCH(QString, code);
    QFETCH(QString, signature);
    QFETCH(QString, window);
    startMonitor();
    // A good answer comes first, so that something is on show when the next call fails.
    answerHistory(QStringLiteral("ret = {'ata-5': [(1, 1), (2, 3)]}"));
    HealthSource source;
    DriveHistory history;
    openPage(source, history);
    QTRY_COMPARE_WITH_TIMEOUT(shown(history.counters()), QStringList{"ata-5: 1, 3"}, timeout);

    // Replaced before lastRead changes, since that change starts the fetch that has to meet the
    // failure.
    answerHistory(code, signature);
    callMock(drivePath, QStringLiteral("UpdateProperties"),
             {QStringLiteral("org.orvo.hubd.smart.Health"), QVariantMap{{QStringLiteral("lastRead"), qlonglong(1700000900)}}});
    // The wait is for the exact sentence, as the error is empty until the second answer has been
    // handled.
    QTRY_COMPARE_WITH_TIMEOUT(history.error(), window, timeout);
    // What was shown stays.
    QCOMPARE(shown(history.counters()), QStringList{"ata-5: 1, 3"});
}

// Runs on a QCoreApplication: no display is needed, but the event loop that D-Bus signals and
// replies depend on is there.
QTEST_GUILESS_MAIN(TestDriveHistory)

#include "test_drivehistory.moc"
