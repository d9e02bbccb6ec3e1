// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor with a scripted device source and report runner (or the real runner on a scripted
// privileged backend), on a clock the test moves by hand.
#include "device.h"
#include "devicenotifier.h"
#include "selftestrunner.h"
#include "fakebackend.h"
#include "instabilities.h"
#include "logcapture.h"
#include "smartctl.h"
#include "smartdata.h"
#include "smartmonitor.h"
#include "virtualclock.h"

#include <configuration.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Drives SMARTMonitor through two fakes: FakeDeviceNotifier announces drives, the monitor asks
// FakeSMARTCtl for a report on each, and the answer decides whether the record is published,
// merged into a known one or dropped. init() builds a fresh monitor for each test row and hands
// over both fakes, keeping raw pointers to steer them. The tests run once with answers given
// inside run() and once with answers from the event loop. main() installs theClock before the
// application exists, and the tests share it. A typical test sets drives and answers, calls
// startAndSettle(), then announces, removes or advances time.
constexpr qint64 day = 24 * 60 * 60 * 1000;

VirtualClock *theClock = nullptr;

// UDI and path are separate so that a test can pair one drive's UDI with another's device node.
struct Drive {
    QString udi;
    QString path;
};

// start() and loadData() announce the same list; the two counters tell the calls apart.
class FakeDeviceNotifier : public DeviceNotifier
{
public:
    void start() override
    {
        ++startCalls;
        announceAll();
    }
    void loadData() override
    {
        ++loadCalls;
        announceAll();
    }

    // Hands over a new record, as a real source does; the monitor owns it from here on.
    QPointer<Device> announce(const Drive &drive)
    {
        QPointer<Device> device = new Device(drive.udi, QStringLiteral("Test drive"), drive.path);
        // Noted before the signal goes out, since the monitor may ask for the report and receive
        // it before Q_EMIT returns.
        announced << device;
        Q_EMIT addDevice(device);
        return device;
    }
    void gone(const QString &udi) { Q_EMIT removeUDI(udi); }

    QVector<Drive> drives; // what start() and loadData() announce
    // In order of announcement. The pointers are weak and turn null when a record is deleted,
    // which is how the tests observe the monitor's ownership.
    QVector<QPointer<Device>> announced;
    int startCalls = 0;
    int loadCalls = 0;

private:
    void announceAll()
    {
        for (const Drive &drive : qAsConst(drives)) {
            announce(drive);
        }
    }
};

using Done = HealthActions::Done;

// A path without an entry in answers gets a default Answer, whose null document stands for a read
// that found no data.
struct Answer {
    QJsonDocument document;
    QString text;
};

// Answers each run() with the answer set for the path: from inside run(), or from the event loop.
class FakeSMARTCtl : public AbstractSMARTCtl
{
public:
    explicit FakeSMARTCtl(bool fromRun)
        : m_fromRun(fromRun)
    {
    }

    void run(const QString &devicePath, const ReadOptions &options = {}) override
    {
        requests << devicePath;
        readOptions << QStringLiteral("%1 type=%2%3").arg(devicePath, options.deviceType, options.noWakeUp ? " noWakeUp" : "");
        // A drive asleep stays so only for a read that leaves it asleep.
        if (options.noWakeUp && asleep.contains(devicePath)) {
            m_asleepAnswer.insert(devicePath);
        } else {
            m_asleepAnswer.remove(devicePath);
        }
        const Answer answer = m_asleepAnswer.contains(devicePath) ? Answer() : answers.value(devicePath);
        if (held.contains(devicePath)) {
            m_waiting << qMakePair(devicePath, answer);
        } else if (m_fromRun) {
            reply(devicePath, answer);
        } else {
            ++outstanding;
            QTimer::singleShot(0, this, [this, devicePath, answer] {
                --outstanding;
                reply(devicePath, answer);
            });
        }
    }

    // Answers the held requests for path, in order.
    void release(const QString &path)
    {
        // The path is freed first, so a new request made while the old ones are being answered is
        // no longer held.
        held.remove(path);
        // The list is moved out before the loop because a reply can lead to another run(), which
        // may append to m_waiting. Requests for other paths are put back.
        const auto waiting = std::exchange(m_waiting, {});
        for (const auto &request : waiting) {
            if (request.first == path) {
                reply(request.first, request.second);
            } else {
                m_waiting << request;
            }
        }
    }

    void reply(const QString &path, const Answer &answer) const { Q_EMIT finished(path, answer.document, answer.text); }
    // A read of a held path already asked for is joined, as the real runner does.
    void runForUser(const QString &devicePath, bool interactive, const ReadOptions &options = {}) override
    {
        userRequests << QStringLiteral("%1 %2").arg(devicePath, interactive ? "interactive" : "quiet");
        const bool asked = std::any_of(m_waiting.cbegin(), m_waiting.cend(),
                                       [&](const auto &request) { return request.first == devicePath; });
        if (!asked) {
            run(devicePath, options);
        }
    }
    QString failureReason(const QString &devicePath) const override { return failureReasons.value(devicePath); }
    QString failureError(const QString &devicePath) const override { return failureErrors.value(devicePath); }
    QString deviceType(const QString &devicePath) const override { return deviceTypes.value(devicePath); }
    bool isAsleep(const QString &devicePath) const override { return m_asleepAnswer.contains(devicePath); }

    QHash<QString, Answer> answers;
    QSet<QString> held; // paths whose requests wait for release()
    QStringList requests;
    QStringList userRequests;
    QHash<QString, QString> failureReasons;
    QHash<QString, QString> failureErrors;
    QHash<QString, QString> deviceTypes; // what the helper says it read each path with
    QSet<QString> asleep; // paths of drives that are spun down
    QStringList readOptions; // "path type=T[ noWakeUp]" per read
    int outstanding = 0;

private:
    const bool m_fromRun;
    QSet<QString> m_asleepAnswer; // paths whose last read found the drive asleep
    QVector<QPair<QString, Answer>> m_waiting;
};

QJsonDocument reportFile(const char *name)
{
    QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot read test data %s", name);
    }
    return QJsonDocument::fromJson(file.readAll());
}

const Drive sda{QStringLiteral("/org/hw/ata-sda"), QStringLiteral("/dev/sda")};
const Drive sdb{QStringLiteral("/org/hw/ata-sdb"), QStringLiteral("/dev/sdb")};
const Drive sdc{QStringLiteral("/org/hw/ata-sdc"), QStringLiteral("/dev/sdc")};
const Drive sdd{QStringLiteral("/org/hw/ata-sdd"), QStringLiteral("/dev/sdd")};

// A small ATA report whose self-test status is status (ATA's code: 249 is "in progress, 90 %
// remaining", 248 80 %, 0 "completed without error") over a log of one entry, or none; the drive
// estimates its extended test at extendedMinutes (none at all when 0).
QJsonDocument selfTestReport(int status, const char *logEntry = nullptr, int extendedMinutes = 10)
{
    const QByteArray minutes = extendedMinutes
        ? ", \"polling_minutes\": {\"short\": 2, \"extended\": " + QByteArray::number(extendedMinutes) + "}"
        : QByteArray();
    QByteArray json = "{\"smartctl\": {\"exit_status\": 0}, \"device\": {\"protocol\": \"ATA\"}, "
                      "\"smart_status\": {\"passed\": true}, \"rotation_rate\": 7200, "
                      "\"ata_smart_data\": {\"self_test\": {\"status\": {\"value\": "
        + QByteArray::number(status) + "}" + minutes + "}, "
        + "\"capabilities\": {\"self_tests_supported\": true, \"conveyance_self_test_supported\": false}}";
    if (logEntry) {
        json += ", \"ata_smart_self_test_log\": {\"standard\": {\"table\": [" + QByteArray(logEntry) + "]}}";
    }
    return QJsonDocument::fromJson(json + "}");
}

// A scripted self-test runner: each request waits for the test to answer it.
class FakeSelfTestRunner : public AbstractSelfTestRunner
{
public:
    struct Request {
        QString path;
        Command command;
        QString deviceType;
        bool interactive;
        Done done;
    };
    void request(const QString &devicePath, Command command, const QString &deviceType, bool interactive,
                 Done done) override
    {
        requests.append({devicePath, command, deviceType, interactive, std::move(done)});
    }
    QList<Request> requests;
};

// Starts at methodOffset(), which leaves out methods inherited from QObject.
QStringList methodsOf(const QMetaObject &meta, QMetaMethod::MethodType type)
{
    QStringList list;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == type) {
            list << QString::fromLatin1(meta.method(i).methodSignature());
        }
    }
    return list;
}

// The signatures as the meta-object spells them, which differs between Qt versions (Qt 6 writes
// QVector<T> as QList<T>).
QStringList normalized(const QStringList &signatures)
{
    QStringList list;
    for (const QString &signature : signatures) {
        list << QString::fromLatin1(QMetaObject::normalizedSignature(signature.toLatin1().constData()));
    }
    return list;
}

} // namespace

class TestSMARTMonitor : public QObject
{
    Q_OBJECT

    QJsonDocument m_pass = reportFile("smart-ata.json");
    // Exit status 216: a valid report with a failed verdict and three instabilities.
    QJsonDocument m_fail = reportFile("smart-fail2.json");
    // Exit status 2, device open failed, so the report is invalid.
    QJsonDocument m_cannotOpen = reportFile("smart-fail.json");
    // Exit status 4 without a smart_status, so this report is invalid as well.
    QJsonDocument m_noSmart = reportFile("smart-raid.json");

    // Both fakes belong to the monitor; these pointers are good only from init() until the monitor
    // is destroyed.
    FakeSMARTCtl *m_ctl = nullptr;
    FakeDeviceNotifier *m_source = nullptr;
    std::unique_ptr<SMARTMonitor> m_monitor;

    // Runs the event loop until every answer is delivered.
    bool settle()
    {
        // Needed before the wait: start() leaves its work to the event loop, so outstanding is
        // still 0 and the wait alone would succeed at once with nothing started.
        QCoreApplication::processEvents();
        // The limit is in real milliseconds; the virtual clock does not move here.
        return QTest::qWaitFor([this] { return m_ctl->outstanding == 0; }, 5000);
    }

    // Starts the monitor and lets it accept the source's drives.
    bool startAndSettle()
    {
        m_monitor->start();
        return settle();
    }

    // An ordinary pass may leave deleteLater() requests in the queue. Naming the event type
    // delivers them, for whichever object they were posted.
    static void flushDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private Q_SLOTS:
    // A global table: each test function runs once per row here, combined with the rows of its own
    // table if it has one.
    void initTestCase_data()
    {
        QTest::addColumn<bool>("fromRun");
        QTest::newRow("answers from run") << true;
        QTest::newRow("answers from event loop") << false;
    }

    // Lets QSignalSpy record the Device pointer arguments of the monitor's signals.
    void initTestCase() { qRegisterMetaType<Device *>(); }

    void init()
    {
        QFETCH_GLOBAL(bool, fromRun);
        auto ctl = std::make_unique<FakeSMARTCtl>(fromRun);
        auto source = std::make_unique<FakeDeviceNotifier>();
        // Taken before the moves below, which leave both unique pointers empty.
        m_ctl = ctl.get();
        m_source = source.get();
        m_monitor = std::make_unique<SMARTMonitor>(std::move(ctl), std::move(source));
    }

    void cleanup()
    {
        m_monitor.reset();
        flushDeletions();
        // The remembered device types live in the configuration the whole run shares.
        Configuration config(QStringLiteral("org.orvo.hubd.smart"));
        for (const Drive &drive : {sda, sdb, sdc, sdd}) {
            config.writeString(QStringLiteral("DeviceTypes"), drive.udi, QString());
        }
    }

    // The test's monitor with the real runner on backend instead, its source announcing sda.
    SMARTMonitor &withRealRunner(const std::shared_ptr<FakeBackend> &backend)
    {
        auto source = std::make_unique<FakeDeviceNotifier>();
        source->drives = {sda};
        m_ctl = nullptr;
        m_source = source.get();
        m_monitor = std::make_unique<SMARTMonitor>(std::make_unique<TestableSMARTCtl>(backend), std::move(source));
        return *m_monitor;
    }

    // Whether the next read comes waitMs from now, and none a millisecond sooner.
    bool nextReadAfter(qint64 waitMs)
    {
        const int reads = m_ctl->requests.size();
        theClock->advance(waitMs - 1);
        if (!settle() || m_ctl->requests.size() != reads) {
            return false;
        }
        theClock->advance(1);
        return settle() && m_ctl->requests.size() == reads + 1;
    }

    // A monitor with a scripted self-test runner, on the test's source and report runner.
    FakeSelfTestRunner *withSelfTests()
    {
        m_monitor.reset();
        auto ctl = std::make_unique<FakeSMARTCtl>(QTest::currentDataTag() == QByteArray("answers from run"));
        auto source = std::make_unique<FakeDeviceNotifier>();
        auto runner = std::make_unique<FakeSelfTestRunner>();
        FakeSelfTestRunner *const fake = runner.get();
        m_ctl = ctl.get();
        m_source = source.get();
        m_monitor = std::make_unique<SMARTMonitor>(std::move(ctl), std::move(source), std::move(runner));
        return fake;
    }

    void metaObjects()
    {
        const QMetaObject &monitor = SMARTMonitor::staticMetaObject;
        QCOMPARE(methodsOf(monitor, QMetaMethod::Signal),
                 normalized({"deviceAdded(Device*)", "deviceRemoved(Device*)", "deviceAssessed(Device*,QJsonObject,EarlyWarnings::Assessment,QHash<QString,qint64>,QDateTime,Trends::ByWarning)",
                             "warningsWorsened(Device*,QVector<EarlyWarnings::Warning>,Trends::ByWarning)", "deviceAsleep(Device*)"}));
        QCOMPARE(methodsOf(monitor, QMetaMethod::Slot),
                 QStringList({"removeUDI(QString)", "reloadData()", "onSMARTCtlFinished(QString,QJsonDocument,QString)"}));
        QCOMPARE(monitor.methodCount() - monitor.methodOffset(), 8);
        for (int i = monitor.methodOffset(); i < monitor.methodCount(); ++i) {
            if (monitor.method(i).methodType() == QMetaMethod::Slot) {
                QCOMPARE(monitor.method(i).access(), QMetaMethod::Private);
            }
        }
        QCOMPARE(monitor.propertyCount(), monitor.propertyOffset());
        QCOMPARE(monitor.classInfoCount(), monitor.classInfoOffset());

        const QMetaObject &ctl = AbstractSMARTCtl::staticMetaObject;
        QCOMPARE(ctl.methodCount() - ctl.methodOffset(), 1);
        QCOMPARE(methodsOf(ctl, QMetaMethod::Signal), QStringList("finished(QString,QJsonDocument,QString)"));
        QCOMPARE(ctl.propertyCount(), ctl.propertyOffset());
        QCOMPARE(ctl.classInfoCount(), ctl.classInfoOffset());

        const QMetaObject &source = DeviceNotifier::staticMetaObject;
        QCOMPARE(methodsOf(source, QMetaMethod::Signal), QStringList({"addDevice(Device*)", "removeUDI(QString)"}));
        QCOMPARE(methodsOf(source, QMetaMethod::Slot), QStringList({"start()", "loadData()"}));
    }

    // start() only logs and arms the day timer; the source is started from the event loop, so a
    // caller can still connect to deviceAdded after start() without losing a drive.
    void nothingBeforeTheEventLoop()
    {
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {m_pass, QString()};
        QSignalSpy added(m_monitor.get(), &SMARTMonitor::deviceAdded);
        QCOMPARE(theClock->countTimers(day), 0); // construction starts nothing

        LogCapture log;
        m_monitor->start();
        QCOMPARE(log.lines(), QStringList("starting"));
        QCOMPARE(m_source->startCalls, 0);
        QCOMPARE(added.count(), 0);
        QCOMPARE(theClock->countTimers(day), 1);

        QVERIFY(settle());
        QCOMPARE(m_source->startCalls, 1);
        QCOMPARE(added.count(), 1);
    }

    void fourDrivesAtStart()
    {
        m_source->drives = {sda, sdb, sdc, sdd};
        // The surrounding white space is there to be trimmed: the record should hold just "passing
        // report".
        m_ctl->answers[sda.path] = {m_pass, QStringLiteral("\n passing report \n")};
        m_ctl->answers[sdb.path] = {m_fail, QStringLiteral("failing report")};
        m_ctl->answers[sdc.path] = {m_cannotOpen, QStringLiteral("cannot open")};
        m_ctl->answers[sdd.path] = {m_noSmart, QString()};

        // Consumers see each record with its report already applied.
        QStringList seen;
        QObject consumer; // ends the connection with this test
        connect(m_monitor.get(), &SMARTMonitor::deviceAdded, &consumer, [&](Device *device) {
            seen << QStringLiteral("%1 failed=%2 instabilities=%3")
                        .arg(device->path())
                        .arg(device->failed())
                        .arg(device->instabilities().size());
        });

        LogCapture log;
        QVERIFY(startAndSettle());
        QCOMPARE(seen, QStringList({"/dev/sda failed=0 instabilities=0", "/dev/sdb failed=1 instabilities=3"}));
        // The two drives that are later rejected were asked about too, in the order of
        // announcement.
        QCOMPARE(m_ctl->requests, QStringList({sda.path, sdb.path, sdc.path, sdd.path}));

        const QVector<Device *> devices = m_monitor->devices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0), m_source->announced.at(0).data());
        QCOMPARE(devices.at(1), m_source->announced.at(1).data());
        QCOMPARE(devices.at(0)->advancedReport(), QStringLiteral("passing report"));
        QCOMPARE(devices.at(1)->instabilities(), Instabilities::from(SMARTData(m_fail)));
        QCOMPARE(devices.at(1)->advancedReport(), QStringLiteral("failing report"));

        QVERIFY(log.lines().contains(QStringLiteral("Invalid SMART data; skipping \"/dev/sdc\"")));
        QVERIFY(log.lines().contains(QStringLiteral("Invalid SMART data; skipping \"/dev/sdd\"")));

        // Rejected records must be deleted once deferred deletions have run, while the published
        // ones stay alive.
        flushDeletions();
        QVERIFY(!m_source->announced.at(2));
        QVERIFY(!m_source->announced.at(3));
        QVERIFY(m_source->announced.at(0) && m_source->announced.at(1));
    }

    void sameDriveAgainTakesNewValues()
    {
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {m_pass, QStringLiteral("first")};
        QVERIFY(startAndSettle());
        QSignalSpy added(m_monitor.get(), &SMARTMonitor::deviceAdded);
        // value(0) gives a null pointer for an empty list, so the check below fails cleanly where
        // at(0) would assert.
        Device *const known = m_monitor->devices().value(0);
        QVERIFY(known);
        QSignalSpy failed(known, &Device::failedChanged);
        QSignalSpy instabilities(known, &Device::instabilitiesChanged);

        m_ctl->answers[sda.path] = {m_fail, QStringLiteral("second")};
        const QPointer<Device> duplicate = m_source->announce(sda);
        QVERIFY(settle());

        QCOMPARE(added.count(), 0);
        // The same object must remain, not just an equal one, because consumers hold the pointer.
        QCOMPARE(m_monitor->devices(), QVector<Device *>({known}));
        // Going from the passing to the failing report turns the verdict from false to true and
        // the instabilities from none to three, with one signal for each.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(instabilities.count(), 1);
        QVERIFY(known->failed());
        QCOMPARE(known->instabilities(), Instabilities::from(SMARTData(m_fail)));
        QCOMPARE(known->advancedReport(), QStringLiteral("second"));
        flushDeletions();
        QVERIFY(!duplicate);
    }

    // A report's values reach the record in one order, new drive or known: observers of the change
    // signals (the bus relay, the notifier) see the instabilities, then the verdict, then the text.
    void reportAppliedInOrder()
    {
        QStringList order;
        QObject observer; // ends the connections with this test
        const auto follow = [&](Device *device) {
            connect(device, &Device::instabilitiesChanged, &observer, [&] { order << QStringLiteral("instabilities"); });
            connect(device, &Device::failedChanged, &observer, [&] { order << QStringLiteral("failed"); });
            connect(device, &Device::advancedReportChanged, &observer, [&] { order << QStringLiteral("advancedReport"); });
        };
        const QStringList expected{QStringLiteral("instabilities"), QStringLiteral("failed"), QStringLiteral("advancedReport")};

        // A new record, followed from the moment the source hands it over.
        m_ctl->held << sda.path;
        m_ctl->answers[sda.path] = {m_fail, QStringLiteral("first")};
        m_monitor->start();
        // The answer is held so that the observers can be connected first. In the mode that
        // answers from run(), it would otherwise be applied before announce() returned.
        follow(m_source->announce(sda));
        m_ctl->release(sda.path);
        QCOMPARE(order, expected);

        // The known record, when a re-read changes all three.
        order.clear();
        // Passing after failing changes all three values again, so each signal has a reason to
        // fire.
        m_ctl->answers[sda.path] = {m_pass, QStringLiteral("second")};
        m_source->announce(sda);
        QVERIFY(settle());
        QCOMPARE(order, expected);
    }

    // A drive is known by its UDI: back at another device node it is the same drive, and another
    // drive at a known drive's node is a new one.
    void knownDriveMatchedByUDI()
    {
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {m_pass, QStringLiteral("at sda")};
        m_ctl->answers[sdb.path] = {m_fail, QStringLiteral("at sdb")};
        QVERIFY(startAndSettle());
        Device *const known = m_monitor->devices().value(0);
        QVERIFY(known);
        QSignalSpy added(m_monitor.get(), &SMARTMonitor::deviceAdded);

        // The known UDI with another path: the report read at /dev/sdb must land in the record
        // first seen at /dev/sda.
        m_source->announce({sda.udi, sdb.path});
        QVERIFY(settle());
        QCOMPARE(added.count(), 0);
        QCOMPARE(m_monitor->devices(), QVector<Device *>({known}));
        QVERIFY(known->failed());
        QCOMPARE(known->advancedReport(), QStringLiteral("at sdb"));

        // The reverse case, a new UDI at a path used before, has to give a second record.
        m_source->announce({sdc.udi, sda.path});
        QVERIFY(settle());
        QCOMPARE(added.count(), 1);
        QCOMPARE(m_monitor->devices().size(), 2);
        QCOMPARE(m_monitor->devices().at(1)->udi(), sdc.udi);
        QVERIFY(known->failed()); // the other drive's report is not this one's
    }

    // Two ways a re-read can be useless: no document at all, and a document judged invalid. Each
    // has its own log line.
    void unusableReReadKeepsValues_data()
    {
        QTest::addColumn<QJsonDocument>("document");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("empty document") << QJsonDocument() << "Received no data for \"/dev/sda\"";
        QTest::newRow("invalid report") << reportFile("smart-fail.json") << "Invalid SMART data; skipping \"/dev/sda\"";
    }

    void unusableReReadKeepsValues()
    {
        QFETCH(QJsonDocument, document);
        QFETCH(QString, logLine);
        m_source->drives = {sda};
        // The record starts out failing with three instabilities, so resetting it to defaults
        // would show up below.
        m_ctl->answers[sda.path] = {m_fail, QStringLiteral("report")};
        QVERIFY(startAndSettle());
        Device *const known = m_monitor->devices().value(0);
        QVERIFY(known);
        const QStringList instabilities = known->instabilities();
        QCOMPARE(instabilities.size(), 3);
        QSignalSpy failed(known, &Device::failedChanged);
        QSignalSpy instabilitiesChanged(known, &Device::instabilitiesChanged);
        QSignalSpy report(known, &Device::advancedReportChanged);

        m_ctl->answers[sda.path] = {document, QString()};
        LogCapture log;
        const QPointer<Device> reread = m_source->announce(sda);
        QVERIFY(settle());

        QVERIFY(log.lines().contains(logLine));
        QCOMPARE(m_monitor->devices(), QVector<Device *>({known}));
        QVERIFY(known->failed());
        QCOMPARE(known->instabilities(), instabilities);
        QCOMPARE(known->advancedReport(), QStringLiteral("report"));
        // The sum is zero only if none of the three signals was sent, not even with an unchanged
        // value.
        QCOMPARE(failed.count() + instabilitiesChanged.count() + report.count(), 0);
        flushDeletions();
        QVERIFY(!reread);
    }

    void removeUDI()
    {
        m_source->drives = {sda, sdb};
        m_ctl->answers[sda.path] = {m_pass, QString()};
        m_ctl->answers[sdb.path] = {m_pass, QString()};
        m_ctl->answers[sdc.path] = {m_pass, QString()};
        QVERIFY(startAndSettle());
        const QPointer<Device> first = m_monitor->devices().value(0);
        QVERIFY(first);

        QStringList removed; // read inside delivery: the record must still be whole
        QObject consumer;
        connect(m_monitor.get(), &SMARTMonitor::deviceRemoved, &consumer,
                [&](Device *device) { removed << device->udi(); });

        // An unknown UDI is ignored without a signal.
        m_source->gone(QStringLiteral("/org/hw/never-seen"));
        QCOMPARE(removed, QStringList());
        QCOMPARE(m_monitor->devices().size(), 2);

        m_source->gone(sda.udi);
        QCOMPARE(removed, QStringList(sda.udi));
        QCOMPARE(m_monitor->devices().size(), 1);
        QCOMPARE(m_monitor->devices().at(0)->udi(), sdb.udi);
        // The record is out of the list but still exists, and goes only with the deferred
        // deletions. Consumers can thus finish with it after the signal.
        QVERIFY(first);
        flushDeletions();
        QVERIFY(!first);
    }

    // A drive unplugged while its report is read, and maybe plugged in again before the answer.
    // The read may have reached the drive before it went: its answer must not publish a drive
    // that is gone, nor judge the record of the drive plugged in since.
    void goneWhileBeingRead_data()
    {
        // The first answer belongs to the record that was removed and the second to the one
        // announced afterwards. The failed column is checked only when published is true.
        QTest::addColumn<bool>("pluggedAgain");
        QTest::addColumn<QJsonDocument>("firstAnswer");
        QTest::addColumn<QJsonDocument>("secondAnswer");
        QTest::addColumn<bool>("published");
        QTest::addColumn<bool>("failed");

        QTest::newRow("gone, read reached it") << false << m_fail << QJsonDocument() << false << false;
        QTest::newRow("back, first read found nothing") << true << QJsonDocument() << m_pass << true << false;
        QTest::newRow("back, first read is stale") << true << m_fail << m_pass << true << false;
        QTest::newRow("back, failing now") << true << m_pass << m_fail << true << true;
        QTest::newRow("back, second read found nothing") << true << m_pass << QJsonDocument() << false << false;
    }

    void goneWhileBeingRead()
    {
        QFETCH(bool, pluggedAgain);
        QFETCH(QJsonDocument, firstAnswer);
        QFETCH(QJsonDocument, secondAnswer);
        QFETCH(bool, published);
        QFETCH(bool, failed);
        m_monitor->start();
        QVERIFY(settle());
        QSignalSpy added(m_monitor.get(), &SMARTMonitor::deviceAdded);
        QSignalSpy removed(m_monitor.get(), &SMARTMonitor::deviceRemoved);

        // Held from here on, so that removal and re-announcement both happen while the first read
        // is open.
        m_ctl->held << sda.path;
        m_ctl->answers[sda.path] = {firstAnswer, QStringLiteral("first")};
        const QPointer<Device> first = m_source->announce(sda);
        m_source->gone(sda.udi);
        QPointer<Device> second;
        if (pluggedAgain) {
            // Set between the two announcements: the first request has already copied its own
            // answer.
            m_ctl->answers[sda.path] = {secondAnswer, QStringLiteral("second")};
            second = m_source->announce(sda);
        }

        LogCapture log;
        // Answers come in the order of the requests, so the stale one arrives while the second
        // record is still waiting for its own.
        m_ctl->release(sda.path);
        QCOMPARE(removed.count(), 0); // never known, so never announced as gone
        QCOMPARE(added.count(), published ? 1 : 0);
        QCOMPARE(m_monitor->devices().size(), published ? 1 : 0);
        if (published) {
            QCOMPARE(m_monitor->devices().at(0), second.data());
            QCOMPARE(second->failed(), failed);
            QCOMPARE(second->advancedReport(), QStringLiteral("second"));
        }
        // The answer to a read begun for a record that is gone or replaced is a stray one.
        QVERIFY2(log.lines().contains(QStringLiteral("unexpected pending result for \"/dev/sda\"")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        flushDeletions();
        QVERIFY(!first);
        // Either the drive never came back and second was never set, or its record was dropped for
        // lack of data.
        QCOMPARE(!second.isNull(), published);
    }

    void unexpectedResult()
    {
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {m_pass, QStringLiteral("report")};
        QVERIFY(startAndSettle());
        const QVector<Device *> before = m_monitor->devices();
        QSignalSpy added(m_monitor.get(), &SMARTMonitor::deviceAdded);

        LogCapture log;
        m_ctl->reply(QStringLiteral("/dev/sdz"), {m_pass, QString()}); // never asked for
        m_ctl->reply(sda.path, {m_fail, QStringLiteral("late")});      // already handled
        // Comparing the complete list also shows that neither stray answer caused any other
        // message.
        QCOMPARE(log.lines(), QStringList({"unexpected pending result for \"/dev/sdz\"",
                                           "unexpected pending result for \"/dev/sda\""}));
        QCOMPARE(m_monitor->devices(), before);
        QCOMPARE(added.count(), 0);
        QVERIFY(!before.at(0)->failed());
        QCOMPARE(before.at(0)->advancedReport(), QStringLiteral("report"));
    }

    // Each accepted read is assessed, after deviceAdded for a new drive, and its worsened urgent
    // warnings follow; the assessment stays with the drive until it goes.
    void assessmentOfEachRead()
    {
        // A baseline of its own: the drive is new to every run of this test.
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const auto restoreConfig = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", savedConfig); });
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {reportFile("smart-ata-date2.json"), QString()};
        QStringList events;
        connect(m_monitor.get(), &SMARTMonitor::deviceAdded, this,
                [&](Device *device) { events << QStringLiteral("added %1").arg(device->udi()); });
        QHash<QString, qint64> accepted;
        connect(m_monitor.get(), &SMARTMonitor::deviceAssessed, this,
                [&](Device *device, const QJsonObject &report, const EarlyWarnings::Assessment &assessment,
                    const QHash<QString, qint64> &acceptedThen, const QDateTime &readTime) {
                    QCOMPARE(m_monitor->assessment(device).warnings, assessment.warnings);
                    QCOMPARE(report, m_ctl->answers.value(sda.path).document.object());
                    QVERIFY(readTime.isValid());
                    accepted = acceptedThen;
                    events << QStringLiteral("assessed %1: %2 warnings").arg(device->udi()).arg(assessment.warnings.size());
                });
        connect(m_monitor.get(), &SMARTMonitor::warningsWorsened, this,
                [&](Device *, const QVector<EarlyWarnings::Warning> &warnings) {
                    events << QStringLiteral("worsened: %1").arg(warnings.size());
                });
        QVERIFY(startAndSettle());
        QCOMPARE(events, QStringList({"added /org/hw/ata-sda", "assessed /org/hw/ata-sda: 3 warnings", "worsened: 3"}));
        Device *const device = m_monitor->devices().value(0);
        QCOMPARE(m_monitor->assessment(device).kind, EarlyWarnings::DriveKind::Hdd);
        QVERIFY(accepted.isEmpty());

        // Accepted, the counters go with the next read.
        QVERIFY(m_monitor->acknowledge(sda.udi).isEmpty());
        const QHash<QString, qint64> today{
            {QStringLiteral("reallocated-sectors"), 10}, {QStringLiteral("pending-sectors"), 10}, {QStringLiteral("offline-uncorrectable"), 10}};
        QCOMPARE(m_monitor->accepted(sda.udi), today);
        events.clear();
        QMetaObject::invokeMethod(m_monitor.get(), "reloadData");
        QVERIFY(settle());
        QCOMPARE(events, QStringList("assessed /org/hw/ata-sda: 3 warnings"));
        QCOMPARE(accepted, today);
        // Forgotten, none are accepted, and the next read, the same, notifies nothing.
        QVERIFY(m_monitor->forgetAccepted(sda.udi).isEmpty());
        QVERIFY(m_monitor->accepted(sda.udi).isEmpty());
        events.clear();
        QMetaObject::invokeMethod(m_monitor.get(), "reloadData");
        QVERIFY(settle());
        QCOMPARE(events, QStringList("assessed /org/hw/ata-sda: 3 warnings"));
        QVERIFY(accepted.isEmpty());
        m_ctl->answers[sda.path] = {m_pass, QString()};
        QMetaObject::invokeMethod(m_monitor.get(), "reloadData");
        QVERIFY(settle());
        QCOMPARE(m_monitor->assessment(device).warnings.size(), 0);
        QVERIFY(m_monitor->acknowledge(sda.udi).isEmpty());

        m_source->gone(sda.udi);
        QCOMPARE(m_monitor->assessment(device).kind, EarlyWarnings::DriveKind::Unknown);
        QCOMPARE(m_monitor->acknowledge(sda.udi), QStringLiteral("The drive is gone"));
        QCOMPARE(m_monitor->forgetAccepted(sda.udi), QStringLiteral("The drive is gone"));
    }

    // Each published read goes into the drive's history at the monitor's clock, and the warnings'
    // trends come from it: new at the first read, rising after a growth, stable once it is old; a
    // clock set back records at the latest time and is no rise. history() gives it back.
    void historyOfEachRead()
    {
        QTemporaryDir state;
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        const auto restoreState = qScopeGuard([&] { qputenv("XDG_STATE_HOME", savedState); });
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        init(); // a monitor on this state folder
        // In the past: the file's own time (the real clock's) must not make its points look future.
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
        QDateTime now = start;
        m_monitor->setClock([&now] { return now; });
        const auto pending = [](qint64 count) {
            QJsonObject report = reportFile("smart-ata-date2.json").object();
            QJsonObject attributes = report.value(QLatin1String("ata_smart_attributes")).toObject();
            QJsonArray table = attributes.value(QLatin1String("table")).toArray();
            for (QJsonValueRef entry : table) {
                QJsonObject attribute = entry.toObject();
                if (attribute.value(QLatin1String("id")).toInt() == 197) {
                    attribute.insert(QStringLiteral("raw"), QJsonObject{{QStringLiteral("value"), count}});
                    entry = attribute;
                }
            }
            attributes.insert(QStringLiteral("table"), table);
            report.insert(QStringLiteral("ata_smart_attributes"), attributes);
            return QJsonDocument(report);
        };
        Trends::Trend trend;
        connect(m_monitor.get(), &SMARTMonitor::deviceAssessed, this,
                [&](Device *, const QJsonObject &, const EarlyWarnings::Assessment &, const QHash<QString, qint64> &,
                    const QDateTime &readTime, const Trends::ByWarning &trends) {
                    QCOMPARE(readTime, now);
                    trend = trends.value(QStringLiteral("pending-sectors"));
                });
        const auto readAt = [&](int day, qint64 count) {
            now = start.addDays(day);
            m_ctl->answers[sda.path] = {pending(count), QString()};
            QMetaObject::invokeMethod(m_monitor.get(), "reloadData");
            return settle();
        };
        const qint64 day0 = now.toSecsSinceEpoch();
        const qint64 day = Trends::day;

        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {pending(10), QString()};
        QVERIFY(startAndSettle());
        QCOMPARE(trend.kind, Trends::Kind::New);
        QVERIFY(readAt(1, 12));
        QCOMPARE(trend.kind, Trends::Kind::Rising);
        QCOMPARE(trend.riseStart, std::optional<Trends::Point>({day0 + day, 10}));
        QVERIFY(readAt(20, 12));
        QCOMPARE(trend.kind, Trends::Kind::Stable);
        QCOMPARE(trend.stableSince, day0 + day);
        QCOMPARE(trend.previous, std::optional<Trends::Point>({day0, 10}));
        QVERIFY(readAt(15, 15)); // the clock went back five days
        QCOMPARE(trend.kind, Trends::Kind::Stable);

        // Recorded at the latest time the file knew: the mark of day 20.
        const qint64 dayTwenty = QDateTime(start.addDays(20).date(), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        OrvoDBusHistory history;
        QCOMPARE(m_monitor->history(sda.udi, history), QString());
        QCOMPARE(history.value(QStringLiteral("ata-197")),
                 QList<OrvoDBusHistoryPoint>({{day0, 10}, {day0 + day, 12}, {dayTwenty, 15}}));
        QCOMPARE(history.value(QStringLiteral("seen")).size(), 3);
        QCOMPARE(m_monitor->history(QStringLiteral("/org/hw/none"), history), QStringLiteral("The drive is gone"));
        QVERIFY(history.isEmpty());
    }

    // A state folder that cannot be written costs the history, not the warnings or their notice.
    void warningsWithoutAHistory()
    {
        QTemporaryDir state;
        QFile blocker(state.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        const auto restoreState = qScopeGuard([&] { qputenv("XDG_STATE_HOME", savedState); });
        qputenv("XDG_STATE_HOME", QFile::encodeName(blocker.fileName()));
        // A baseline of its own: the drive is new to every run of this test.
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const auto restoreConfig = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", savedConfig); });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(state.path()));
        init();
        QSignalSpy worsened(m_monitor.get(), &SMARTMonitor::warningsWorsened);
        int warnings = 0;
        connect(m_monitor.get(), &SMARTMonitor::deviceAssessed, this,
                [&](Device *, const QJsonObject &, const EarlyWarnings::Assessment &assessment) { warnings = assessment.warnings.size(); });
        m_source->drives = {sdb};
        m_ctl->answers[sdb.path] = {reportFile("smart-ata-date2.json"), QString()};
        const LogCapture log(QtWarningMsg);
        QVERIFY(startAndSettle());
        QCOMPARE(warnings, 3);
        QCOMPARE(worsened.size(), 1);
        QCOMPARE(LogCapture::lines().size(), 1);
        QVERIFY(LogCapture::lines().constFirst().contains(QLatin1String("history is not kept")));
    }

    // Refresh reads a known drive again for the user and answers once the new report is taken,
    // or with why not, the last report left in place.
    void refresh_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("reads"); // of sda in all, the first included
        QTest::newRow("read again") << "read" << "" << 2;
        QTest::newRow("joins a read under way") << "joins" << "" << 2;
        // The helper's error passed on by name, for the clients to say in words.
        QTest::newRow("helper refuses") << "refused" << "org.orvo.hubd.smart.Error.NotAuthorized: Not authorised" << 2;
        QTest::newRow("report unusable") << "unusable" << "The report that came back could not be used" << 2;
        QTest::newRow("drive goes meanwhile") << "gone" << "The drive is gone" << 2;
        QTest::newRow("drive not known") << "unknown" << "The drive is gone" << 1;
    }

    void refresh()
    {
        QFETCH(QString, how);
        QFETCH(QString, answer);
        QFETCH(int, reads);
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {m_fail, QStringLiteral("first")};
        QVERIFY(startAndSettle());
        QCOMPARE(m_monitor->devices().size(), 1);
        Device *const device = m_monitor->devices().first();

        QStringList events;
        connect(m_monitor.get(), &SMARTMonitor::deviceAssessed, this, [&events] { events << QStringLiteral("assessed"); });
        m_ctl->answers[sda.path] = {m_pass, QStringLiteral("second")};
        if (how == QLatin1String("refused")) {
            m_ctl->answers[sda.path] = {QJsonDocument(), QString()};
            m_ctl->failureReasons[sda.path] = QStringLiteral("Not authorised");
            m_ctl->failureErrors[sda.path] = QStringLiteral("org.orvo.hubd.smart.Error.NotAuthorized");
        } else if (how == QLatin1String("unusable")) {
            m_ctl->answers[sda.path] = {m_cannotOpen, QString()};
        }
        if (how == QLatin1String("joins") || how == QLatin1String("gone")) {
            m_ctl->held << sda.path;
            QMetaObject::invokeMethod(m_monitor.get(), "reloadData"); // the daily read, under way
        }
        std::optional<QString> done;
        m_monitor->refresh(how == QLatin1String("unknown") ? QStringLiteral("/org/hw/unknown") : sda.udi, true,
                           [&](const QString &error) {
                               QVERIFY(!done);
                               done = error;
                               events << QStringLiteral("done");
                           });
        if (how == QLatin1String("gone")) {
            m_source->gone(sda.udi);
        }
        m_ctl->release(sda.path);
        QVERIFY(settle());
        QTRY_VERIFY(done);
        QCOMPARE(*done, answer);
        QCOMPARE(m_ctl->requests.count(sda.path), reads);
        if (how == QLatin1String("unknown")) {
            return;
        }
        QCOMPARE(m_ctl->userRequests, QStringList(sda.path + QStringLiteral(" interactive")));
        if (how == QLatin1String("gone")) {
            QVERIFY(m_monitor->devices().isEmpty());
            return;
        }
        // Taken, the new report is published before the answer; not taken, the last one stays.
        QCOMPARE(m_monitor->devices(), QVector<Device *>{device});
        QCOMPARE(device->failed(), !answer.isEmpty());
        QCOMPARE(device->advancedReport(), answer.isEmpty() ? QStringLiteral("second") : QStringLiteral("first"));
        QCOMPARE(events, answer.isEmpty() ? QStringList({"assessed", "done"}) : QStringList("done"));
    }

    // A refresh moments after a read that a refresh asked for is answered from that read; a read
    // nobody asked for, one that failed, one older than the throttle, or one of a self-test
    // followed, is no answer: the drive is read.
    void refreshThrottled_data()
    {
        QTest::addColumn<QString>("before"); // what came before the refresh
        QTest::addColumn<qint64>("after"); // ms from the end of that read to the refresh
        QTest::addColumn<bool>("reads");
        const qint64 throttle = SMARTMonitor::refreshThrottle.count();
        QTest::newRow("a refresh, moments ago") << "refresh" << throttle - 1 << false;
        QTest::newRow("a refresh nobody waited for") << "refresh without answer" << qint64(0) << false;
        QTest::newRow("a refresh, the throttle over") << "refresh" << throttle << true;
        QTest::newRow("a refresh that failed") << "failed refresh" << qint64(0) << true;
        QTest::newRow("the read at start-up") << "start" << qint64(0) << true;
        QTest::newRow("a daily read after a refresh") << "refresh, daily" << qint64(0) << true;
        QTest::newRow("a refresh during a self-test") << "refresh, self-test" << qint64(0) << false;
    }

    void refreshThrottled()
    {
        QFETCH(QString, before);
        QFETCH(qint64, after);
        QFETCH(bool, reads);
        m_source->drives = {sda};
        // Not m_pass but for the self-test: its test in progress is followed every minute.
        const QJsonDocument report = before.endsWith(QLatin1String("self-test")) ? m_pass : reportFile("smart-ata2.json");
        m_ctl->answers[sda.path] = {report, QString()};
        QVERIFY(startAndSettle());
        QStringList answers;
        const auto answer = [&answers](const QString &error) { answers << error; };
        if (before.startsWith(QLatin1String("refresh")) || before == QLatin1String("failed refresh")) {
            if (before == QLatin1String("failed refresh")) {
                m_ctl->answers[sda.path] = {};
                m_ctl->failureReasons[sda.path] = QStringLiteral("Not authorised");
            }
            m_monitor->refresh(sda.udi, false, before == QLatin1String("refresh without answer") ? Done() : answer);
            QVERIFY(settle());
            m_ctl->answers[sda.path] = {report, QString()};
        }
        if (before == QLatin1String("refresh, daily")) {
            QMetaObject::invokeMethod(m_monitor.get(), "reloadData");
            QVERIFY(settle());
        }
        theClock->advance(after);
        answers.clear();
        const int earlier = m_ctl->requests.size();
        m_monitor->refresh(sda.udi, true, answer);
        QVERIFY(settle());
        QCOMPARE(answers, QStringList(QString()));
        QCOMPARE(m_ctl->requests.size() - earlier, reads ? 1 : 0);
    }

    // With the real runner: a refresh that joins a daily read whose standby check is on its way
    // gets the drive read awake, and its answer with that report; the drive is never said asleep.
    void refreshWakesADailyRead()
    {
        auto backend = std::make_shared<FakeBackend>();
        SMARTMonitor &monitor = withRealRunner(backend);
        QSignalSpy asleep(&monitor, &SMARTMonitor::deviceAsleep);
        QSignalSpy assessed(&monitor, &SMARTMonitor::deviceAssessed);
        const QVariantMap good{{QStringLiteral("exitCode"), 0},
                               {QStringLiteral("data"), reportFile("smart-ata2.json").toJson()},
                               {QStringLiteral("cliData"), QStringLiteral("report")}};
        monitor.start();
        QTRY_COMPARE(backend->started.size(), 1);
        QVERIFY(backend->end(0, good));
        theClock->advance(day);
        QCOMPARE(backend->started.size(), 2);
        QCOMPARE(backend->started.at(1)->action().arguments().value(QStringLiteral("noWakeUp")), QVariant(true));

        std::optional<QString> answer;
        monitor.refresh(sda.udi, true, [&answer](const QString &error) { answer = error; });
        QVERIFY(backend->end(1, {{QStringLiteral("exitCode"), 2}, {QStringLiteral("asleep"), true},
                                 {QStringLiteral("data"), QByteArray("Device is in STANDBY mode, exit(2)\n")}}));
        QCOMPARE(backend->started.size(), 3);
        QVERIFY(!backend->started.at(2)->action().arguments().contains(QStringLiteral("noWakeUp")));
        QVERIFY(backend->started.at(2)->action().isInteractiveAuthorizationAllowed());
        QVERIFY(!answer);
        QVERIFY(backend->end(2, good));
        QCOMPARE(answer, std::optional<QString>(QString()));
        QCOMPARE(assessed.count(), 2);
        QCOMPARE(asleep.count(), 0);
    }

    void newerPendingRecordReplacesOlder()
    {
        m_ctl->held << sda.path;
        m_ctl->answers[sda.path] = {m_pass, QString()};
        const Drive renamed{QStringLiteral("/org/hw/ata-sda-new"), sda.path};
        m_monitor->start();
        const QPointer<Device> older = m_source->announce(sda);
        const QPointer<Device> newer = m_source->announce(renamed);
        QCOMPARE(m_ctl->requests, QStringList({sda.path, sda.path}));

        LogCapture log;
        m_ctl->release(sda.path); // two answers: the first was asked for the older record, so it is stray
        QCOMPARE(m_monitor->devices(), QVector<Device *>({newer.data()}));
        // (The accepted report's early warnings have debug lines of their own.)
        QCOMPARE(log.lines().filter(QStringLiteral("pending result")), QStringList("unexpected pending result for \"/dev/sda\""));
        flushDeletions();
        QVERIFY(!older);
        QVERIFY(newer);
    }

    void reloadsEveryDay()
    {
        m_source->drives = {sda};
        // Not m_pass: its self-test status says "in progress", which is followed every minute.
        m_ctl->answers[sda.path] = {reportFile("smart-ata2.json"), QString()};
        QVERIFY(startAndSettle());
        QSignalSpy added(m_monitor.get(), &SMARTMonitor::deviceAdded);

        theClock->advance(day - 1);
        QCOMPARE(m_source->loadCalls, 0);
        theClock->advance(1);
        QCOMPARE(m_source->loadCalls, 1);
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests, QStringList({sda.path, sda.path}));
        QCOMPARE(m_monitor->devices().size(), 1); // read afresh, still one record
        QCOMPARE(added.count(), 0);

        theClock->advance(day);
        QCOMPARE(m_source->loadCalls, 2);

        // A reload restarts the day: the next one falls a full day after it.
        theClock->advance(day / 2);
        QVERIFY(QMetaObject::invokeMethod(m_monitor.get(), "reloadData"));
        QCOMPARE(m_source->loadCalls, 3);
        theClock->advance(day - 1);
        QCOMPARE(m_source->loadCalls, 3);
        theClock->advance(1);
        QCOMPARE(m_source->loadCalls, 4);
        QCOMPARE(theClock->countTimers(day), 1);
        QVERIFY(settle());
    }

    // With the real runner: a drive whose read met no helper is published by the retry that
    // finds it, and nothing is published before.
    void retryThatSucceedsPublishes()
    {
        auto backend = std::make_shared<FakeBackend>();
        SMARTMonitor &monitor = withRealRunner(backend);
        QSignalSpy added(&monitor, &SMARTMonitor::deviceAdded);
        monitor.start();
        QTRY_COMPARE(backend->started.size(), 1);
        QVERIFY(backend->end(0, {}, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));

        const qint64 firstDelay = SMARTCtl::defaultRetryDelays().first().count();
        theClock->advance(firstDelay - 1);
        QCOMPARE(backend->started.size(), 1);
        QCOMPARE(added.count(), 0);
        theClock->advance(1);
        QCOMPARE(backend->started.size(), 2);
        QVERIFY(backend->end(1, {{QStringLiteral("exitCode"), 0},
                                 {QStringLiteral("data"), m_pass.toJson()},
                                 {QStringLiteral("cliData"), QStringLiteral("report")}}));
        QCOMPARE(added.count(), 1);
        QCOMPARE(monitor.devices().size(), 1);
        QCOMPARE(monitor.devices().at(0)->path(), sda.path);
        QCOMPARE(monitor.devices().at(0)->advancedReport(), QStringLiteral("report"));
    }

    // The type the helper read a drive with is remembered by UDI and passed on each later read;
    // one that brings no report back from an answering helper is forgotten.
    void deviceTypeRemembered()
    {
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {m_pass, QString()};
        m_ctl->deviceTypes[sda.path] = QStringLiteral("sat");
        QVERIFY(startAndSettle());
        QCOMPARE(SMARTMonitor::rememberedDeviceType(sda.udi), QStringLiteral("sat"));
        QCOMPARE(SMARTMonitor::rememberedDeviceType(sdb.udi), QString());

        m_monitor->refresh(sda.udi, false, [](const QString &) {});
        QVERIFY(settle());
        m_source->announce(sda); // plugged in again
        QVERIFY(settle());
        QCOMPARE(m_ctl->readOptions, QStringList({"/dev/sda type=", "/dev/sda type=sat", "/dev/sda type=sat"}));

        // The enclosure answers no more with it: the next read lets the helper find one.
        m_ctl->answers[sda.path] = {};
        m_ctl->deviceTypes.remove(sda.path);
        m_source->announce(sda);
        QVERIFY(settle());
        QCOMPARE(SMARTMonitor::rememberedDeviceType(sda.udi), QString());
        m_ctl->answers[sda.path] = {m_pass, QString()};
        m_source->announce(sda);
        QVERIFY(settle());
        QCOMPARE(m_ctl->readOptions.last(), QStringLiteral("/dev/sda type="));

        // A helper that could not be asked says nothing of the type: it stays.
        m_ctl->deviceTypes[sda.path] = QStringLiteral("usbjmicron");
        m_source->announce(sda);
        QVERIFY(settle());
        m_ctl->answers[sda.path] = {};
        m_ctl->failureReasons[sda.path] = QStringLiteral("no helper");
        m_source->announce(sda);
        QVERIFY(settle());
        QCOMPARE(SMARTMonitor::rememberedDeviceType(sda.udi), QStringLiteral("usbjmicron"));
    }

    // Only the daily reads leave a sleeping drive asleep.
    void noWakeUpOnDailyReadsOnly()
    {
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {reportFile("smart-ata2.json"), QString()};
        m_ctl->answers[sdb.path] = {reportFile("smart-ata2.json"), QString()};
        QVERIFY(startAndSettle()); // start-up
        m_source->announce(sdb); // hot-plug
        QVERIFY(settle());
        m_monitor->refresh(sda.udi, true, [](const QString &) {});
        QVERIFY(settle());
        theClock->advance(day); // the daily read
        QVERIFY(settle());
        QCOMPARE(m_ctl->readOptions,
                 QStringList({"/dev/sda type=", "/dev/sdb type=", "/dev/sda type=", "/dev/sda type= noWakeUp"}));
    }

    // A drive found asleep keeps its last report, says so, and is tried hourly without waking it
    // until it is read; a drive never read before is kept for those tries too.
    void asleepKeepsTheReportAndIsRetried()
    {
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {m_fail, QStringLiteral("first report")};
        QVERIFY(startAndSettle());
        QSignalSpy asleep(m_monitor.get(), &SMARTMonitor::deviceAsleep);
        QSignalSpy assessed(m_monitor.get(), &SMARTMonitor::deviceAssessed);
        QSignalSpy removed(m_monitor.get(), &SMARTMonitor::deviceRemoved);
        m_ctl->asleep << sda.path << sdb.path;
        m_source->drives = {sda, sdb};
        // Not m_pass: its self-test in progress would be followed every minute.
        m_ctl->answers[sdb.path] = {reportFile("smart-ata2.json"), QString()};

        theClock->advance(day);
        QVERIFY(settle());
        QCOMPARE(asleep.count(), 1);
        QCOMPARE(assessed.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(m_monitor->devices().size(), 1);
        QCOMPARE(m_monitor->devices().at(0)->advancedReport(), QStringLiteral("first report"));
        QVERIFY(!m_monitor->devices().at(0)->instabilities().isEmpty());

        const int reads = m_ctl->requests.size();
        theClock->advance(SMARTMonitor::defaultAsleepRetryInterval.count() - 1);
        QCOMPARE(m_ctl->requests.size(), reads);
        theClock->advance(1);
        QVERIFY(settle());
        // Both retried, in either order (the retries are kept by path, in no order of their own).
        QStringList retried = m_ctl->readOptions.mid(reads);
        retried.sort();
        QCOMPARE(retried, QStringList({"/dev/sda type= noWakeUp", "/dev/sdb type= noWakeUp"}));
        QCOMPARE(asleep.count(), 2);

        // Spun up: the next try reads both, and the tries end.
        m_ctl->asleep.clear();
        theClock->advance(SMARTMonitor::defaultAsleepRetryInterval.count());
        QVERIFY(settle());
        QCOMPARE(assessed.count(), 2);
        QCOMPARE(m_monitor->devices().size(), 2);
        const int after = m_ctl->requests.size();
        theClock->advance(SMARTMonitor::defaultAsleepRetryInterval.count() * 3);
        QCOMPARE(m_ctl->requests.size(), after);

        // A drive that leaves while asleep is tried no more.
        m_ctl->asleep << sdb.path;
        theClock->advance(day - SMARTMonitor::defaultAsleepRetryInterval.count() * 4);
        QVERIFY(settle());
        m_source->gone(sdb.udi);
        m_ctl->asleep << sda.path;
        const int beforeGone = m_ctl->requests.size();
        theClock->advance(SMARTMonitor::defaultAsleepRetryInterval.count());
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests.size(), beforeGone);
    }

    // A started test is read at once and then every poll interval until the report says it
    // ended; so is one the monitor finds running, however it was started.
    void selfTestFollowedUntilItEnds()
    {
        FakeSelfTestRunner *const runner = withSelfTests();
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {selfTestReport(0), QString()};
        m_ctl->deviceTypes[sda.path] = QStringLiteral("sat");
        QVERIFY(startAndSettle());

        QStringList answers;
        m_monitor->startSelfTest(sda.udi, SelfTests::Type::Extended, true, [&](const QString &error) { answers << error; });
        QCOMPARE(runner->requests.size(), 1);
        QCOMPARE(runner->requests.at(0).path, sda.path);
        QCOMPARE(runner->requests.at(0).command, AbstractSelfTestRunner::Command::Extended);
        QCOMPARE(runner->requests.at(0).deviceType, QStringLiteral("sat"));
        QVERIFY(runner->requests.at(0).interactive);
        QVERIFY(answers.isEmpty());

        const int reads = m_ctl->requests.size();
        m_ctl->answers[sda.path] = {selfTestReport(249), QString()};
        runner->requests.at(0).done(QString());
        QVERIFY(settle());
        QCOMPARE(answers, QStringList({QString()}));
        QCOMPARE(m_ctl->requests.size(), reads + 1); // at once
        m_ctl->answers[sda.path] = {selfTestReport(248), QString()};
        theClock->advance(SMARTMonitor::defaultSelfTestPollInterval.count() - 1);
        QCOMPARE(m_ctl->requests.size(), reads + 1);
        theClock->advance(1);
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests.size(), reads + 2);
        QCOMPARE(m_ctl->readOptions.last(), QStringLiteral("/dev/sda type=sat")); // read at once, awake

        m_ctl->answers[sda.path] = {selfTestReport(0, R"({"type": {"value": 2}, "status": {"value": 0, "passed": true}})"), QString()};
        theClock->advance(SMARTMonitor::defaultSelfTestPollInterval.count());
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests.size(), reads + 3);
        theClock->advance(SMARTMonitor::defaultSelfTestPollInterval.count() * 10);
        QCOMPARE(m_ctl->requests.size(), reads + 3);

        // Found running on another read (started elsewhere, or before a restart).
        m_ctl->answers[sda.path] = {selfTestReport(249), QString()};
        m_monitor->refresh(sda.udi, false, {});
        QVERIFY(settle());
        const int found = m_ctl->requests.size();
        theClock->advance(SMARTMonitor::defaultSelfTestPollInterval.count());
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests.size(), found + 1);

        // Aborted: read at once, the report says it ended, the polls stop.
        m_monitor->abortSelfTest(sda.udi, false, [&](const QString &error) { answers << error; });
        QCOMPARE(runner->requests.size(), 2);
        QCOMPARE(runner->requests.at(1).command, AbstractSelfTestRunner::Command::Abort);
        m_ctl->answers[sda.path] = {selfTestReport(16, R"({"type": {"value": 2}, "status": {"value": 16}})"), QString()};
        runner->requests.at(1).done(QString());
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests.size(), found + 2);
        theClock->advance(SMARTMonitor::defaultSelfTestPollInterval.count() * 10);
        QCOMPARE(m_ctl->requests.size(), found + 2);
    }

    // A status that never leaves "running" at the same percentage is read twice more, the second
    // time after twice the wait, then left; the daily read follows it again only once its
    // progress moved.
    void selfTestWithoutProgressIsLeft()
    {
        withSelfTests();
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {selfTestReport(249), QString()};
        LogCapture log;
        QVERIFY(startAndSettle());
        const qint64 poll = SMARTMonitor::defaultSelfTestPollInterval.count();
        QVERIFY(nextReadAfter(poll));
        QVERIFY(nextReadAfter(2 * poll));
        theClock->advance(poll * 30);
        QCOMPARE(m_ctl->requests.size(), 3);
        QVERIFY(!log.lines().filter(QStringLiteral("shows no progress")).isEmpty());

        theClock->advance(day);
        QVERIFY(settle());
        const int daily = m_ctl->requests.size();
        theClock->advance(poll * 5);
        QCOMPARE(m_ctl->requests.size(), daily);

        m_ctl->answers[sda.path] = {selfTestReport(248), QString()};
        m_monitor->refresh(sda.udi, false, {});
        QVERIFY(settle());
        theClock->advance(poll);
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests.size(), daily + 2);
    }

    // The first wait after a read that finds a test running: a tenth of the drive's estimate of
    // the test started here (else of its longest), the remaining part when less, at least the
    // poll interval; the interval where the drive gives no estimate.
    void selfTestPace_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("extendedMinutes");
        QTest::addColumn<int>("started"); // SelfTests::Type, Unknown for a test found running
        QTest::addColumn<qint64>("waitMs");
        const qint64 minute = 60 * 1000;
        QTest::newRow("found running, a day-long test") << 249 << 1440 << int(SelfTests::Type::Unknown) << 144 * minute;
        QTest::newRow("extended started here") << 249 << 1440 << int(SelfTests::Type::Extended) << 144 * minute;
        QTest::newRow("short started here") << 249 << 1440 << int(SelfTests::Type::Short) << minute;
        QTest::newRow("10 % left") << 241 << 1000 << int(SelfTests::Type::Unknown) << 100 * minute;
        QTest::newRow("no estimate") << 249 << 0 << int(SelfTests::Type::Unknown) << minute;
    }

    void selfTestPace()
    {
        QFETCH(int, status);
        QFETCH(int, extendedMinutes);
        QFETCH(int, started);
        QFETCH(qint64, waitMs);
        FakeSelfTestRunner *const runner = withSelfTests();
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {selfTestReport(started ? 0 : status, nullptr, extendedMinutes), QString()};
        QVERIFY(startAndSettle());
        if (started) {
            m_monitor->startSelfTest(sda.udi, SelfTests::Type(started), false, [](const QString &) {});
            m_ctl->answers[sda.path] = {selfTestReport(status, nullptr, extendedMinutes), QString()};
            runner->requests.at(0).done(QString());
            QVERIFY(settle());
        }
        QVERIFY(nextReadAfter(waitMs));
    }

    // A test the drive says takes a day, followed from 90 % left to its end: ten reads, not one a
    // minute; a refresh in between leaves the poll due as it was.
    void dayLongSelfTestCostsAFewReads()
    {
        withSelfTests();
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {selfTestReport(249, nullptr, 1440), QString()};
        QVERIFY(startAndSettle());
        const qint64 tenth = 144 * 60 * 1000;
        bool refreshed = false;
        m_monitor->refresh(sda.udi, false, [&](const QString &error) { refreshed = error.isEmpty(); });
        QVERIFY(settle());
        QVERIFY(refreshed);
        QCOMPARE(m_ctl->requests.size(), 2);
        for (int left = 8; left >= 0; --left) {
            // 248 is 80 % left, ... 241 10 %; then it ends.
            m_ctl->answers[sda.path] = {selfTestReport(left ? 240 + left : 0, nullptr, 1440), QString()};
            theClock->advance(tenth);
            QVERIFY(settle());
        }
        QCOMPARE(m_ctl->requests.size(), 2 + 9);
        theClock->advance(tenth - 1); // short of the daily read
        QCOMPARE(m_ctl->requests.size(), 2 + 9);
    }

    // A poll that brings nothing back (the helper stopped) is tried again after twice the wait,
    // then four times, not at the usual pace; once reports come again, the pace is the test's.
    void selfTestPollBacksOffWhileTheHelperIsAway()
    {
        withSelfTests();
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {selfTestReport(249), QString()};
        QVERIFY(startAndSettle());
        const qint64 poll = SMARTMonitor::defaultSelfTestPollInterval.count();
        m_ctl->answers[sda.path] = {};
        m_ctl->failureReasons[sda.path] = QStringLiteral("The name org.orvo.hubd.smart was not provided");
        m_ctl->failureErrors[sda.path] = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
        QVERIFY(nextReadAfter(poll));
        QVERIFY(nextReadAfter(2 * poll));
        theClock->advance(4 * poll - 1);
        QCOMPARE(m_ctl->requests.size(), 3);
        m_ctl->failureReasons.clear();
        m_ctl->failureErrors.clear();
        m_ctl->answers[sda.path] = {selfTestReport(248), QString()};
        theClock->advance(1);
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests.size(), 4);
        QVERIFY(nextReadAfter(poll));
    }

    // Why a test is not started: the drive's own report, the drive gone, no runner, or the
    // runner's answer passed on as it is.
    void selfTestErrors_data()
    {
        QTest::addColumn<QJsonDocument>("report"); // of sda
        QTest::addColumn<QString>("udi");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("reachesRunner");
        QTest::addColumn<QString>("runnerAnswer");
        QTest::addColumn<QString>("expected");
        const QString notOffered = QStringLiteral("The drive does not offer this self-test");
        QTest::newRow("not offered by the report") << selfTestReport(0) << sda.udi << int(SelfTests::Type::Conveyance)
                                                   << false << QString() << notOffered;
        // NVMe has short and extended tests only, whatever the report says.
        QTest::newRow("conveyance of an NVMe drive") << reportFile("smart-nvme.json") << sda.udi
                                                     << int(SelfTests::Type::Conveyance) << false << QString() << notOffered;
        QTest::newRow("drive gone") << selfTestReport(0) << sdb.udi << int(SelfTests::Type::Short) << false << QString()
                                    << QStringLiteral("The drive is gone");
        QTest::newRow("already running") << selfTestReport(0) << sda.udi << int(SelfTests::Type::Short) << true
                                         << QStringLiteral("A self-test is already running on the drive")
                                         << QStringLiteral("A self-test is already running on the drive");
        QTest::newRow("refused") << selfTestReport(0) << sda.udi << int(SelfTests::Type::Extended) << true
                                 << QStringLiteral("Not authorised to run self-tests on the drive")
                                 << QStringLiteral("Not authorised to run self-tests on the drive");
    }

    void selfTestErrors()
    {
        QFETCH(QJsonDocument, report);
        QFETCH(QString, udi);
        QFETCH(int, type);
        QFETCH(bool, reachesRunner);
        QFETCH(QString, runnerAnswer);
        QFETCH(QString, expected);
        FakeSelfTestRunner *const runner = withSelfTests();
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {report, QString()};
        QVERIFY(startAndSettle());
        QStringList answers;
        m_monitor->startSelfTest(udi, SelfTests::Type(type), false, [&](const QString &error) { answers << error; });
        QCOMPARE(runner->requests.size(), reachesRunner ? 1 : 0);
        const int reads = m_ctl->requests.size();
        if (reachesRunner) {
            runner->requests.at(0).done(runnerAnswer);
        }
        QCOMPARE(answers, QStringList({expected}));
        QVERIFY(settle());
        QCOMPARE(m_ctl->requests.size(), reads); // nothing started, nothing to follow

        // A monitor without a runner says so.
        init();
        m_source->drives = {sda};
        m_ctl->answers[sda.path] = {selfTestReport(0), QString()};
        QVERIFY(startAndSettle());
        answers.clear();
        m_monitor->abortSelfTest(sda.udi, false, [&](const QString &error) { answers << error; });
        QCOMPARE(answers, QStringList({"Self-tests are not available"}));
    }

    void destructionLeavesNoDanglingRecord()
    {
        m_source->drives = {sda, sdb};
        m_ctl->answers[sda.path] = {m_pass, QString()};
        m_ctl->answers[sdb.path] = {m_fail, QString()};
        QVERIFY(startAndSettle());
        // Leaves a third record waiting for its report when the monitor is destroyed.
        m_ctl->held << sdc.path;
        const QPointer<Device> pending = m_source->announce(sdc);

        // A consumer that holds the records it was given, as the bus server does.
        QVector<Device *> held = m_monitor->devices();
        QStringList removed;
        // These lambdas refer to local variables, and their context object outlives the test. The
        // connections still end in time, because the senders are destroyed by the reset() below.
        connect(m_monitor.get(), &SMARTMonitor::deviceRemoved, this, [&](Device *device) {
            removed << device->udi();
            held.removeAll(device);
        });
        const QPointer<Device> first = held.at(0);
        const QPointer<Device> second = held.at(1);
        QStringList destroyed;
        connect(m_source, &QObject::destroyed, this, [&] { destroyed << QStringLiteral("source"); });
        connect(m_ctl, &QObject::destroyed, this, [&] { destroyed << QStringLiteral("runner"); });

        m_monitor.reset();
        // Published records are announced as removed, in list order. The pending one was never
        // announced, so it is missing here.
        QCOMPARE(removed, QStringList({sda.udi, sdb.udi}));
        QVERIFY(held.isEmpty());
        // No deferred deletions are run before this check: the records have to be gone by the time
        // the destructor returns.
        QVERIFY(!first && !second && !pending);
        // The source must go before the runner.
        QCOMPARE(destroyed, QStringList({"source", "runner"}));
        QCOMPARE(theClock->countTimers(day), 0);
    }
};

int main(int argc, char **argv)
{
    // Installed before the application exists; the main thread's data owns it from then on.
    // The records read their ignore flag and the monitor keeps the drives' history: keep them
    // away from the user's configuration and state.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    theClock = new VirtualClock;
    QCoreApplication::setEventDispatcher(theClock);
    QCoreApplication app(argc, argv);
    TestSMARTMonitor test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_smartmonitor.moc"
