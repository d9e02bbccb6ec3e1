// SPDX-License-Identifier: GPL-2.0-or-later
// The failure and instability notifications around a real monitor fed by a fake device source
// and report runner, against python-dbusmock's notification daemon on a private session bus.
#include "notificationmock.h"

#include <configuration.h>
#include <desktopentries.h>
#include <device.h>
#include <devicenotifier.h>
#include <notification.h>
#include <smartctl.h>
#include <smartmonitor.h>
#include <smartnotifier.h>
#include <warningtexts.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A file that can't be opened gives a null document, just as invalid JSON does. Nothing is
// reported here, so a wrong name only shows up in the checks of the test that asked for it.
QJsonDocument report(const char *name)
{
    QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll());
}

// The report with the raw value of the ATA attribute id set to value.
QJsonDocument withRawValue(const QJsonDocument &report, int id, qint64 value)
{
    // Objects and arrays taken out of a JSON document are copies, so each changed level must be
    // put back into the one above it: raw into the attribute, the attribute into the table, the
    // table into the attributes, those into the root. With one step left out, the returned
    // document would still hold the old value.
    QJsonObject root = report.object();
    QJsonObject attributes = root.value(QLatin1String("ata_smart_attributes")).toObject();
    QJsonArray table = attributes.value(QLatin1String("table")).toArray();
    // An id that is not in the table leaves the report as it was, without any sign of it.
    for (auto it = table.begin(); it != table.end(); ++it) {
        QJsonObject attribute = it->toObject();
        if (attribute.value(QLatin1String("id")).toInt() == id) {
            QJsonObject raw = attribute.value(QLatin1String("raw")).toObject();
            // Only the number changes; other members of the raw object keep what the file had.
            raw.insert(QLatin1String("value"), value);
            attribute.insert(QLatin1String("raw"), raw);
            *it = attribute;
        }
    }
    attributes.insert(QLatin1String("table"), table);
    root.insert(QLatin1String("ata_smart_attributes"), attributes);
    return QJsonDocument(root);
}

// The path is also the key under which FakeCtl finds the drive's report, so two drives in one rig
// need different paths.
struct Drive {
    QString udi;
    QString product;
    QString path;
};

// Announces its drives at start and at every reload, as the enumeration service would.
class FakeSource : public DeviceNotifier
{
    Q_OBJECT
public:
    // The first announcement takes the same way as a reload, so both give new records for the
    // whole list.
    void start() override { loadData(); }
    void loadData() override
    {
        // Drives announced before get a new record too. The source keeps no pointer to it, so
        // whoever receives the signal has to take ownership.
        for (const Drive &drive : qAsConst(drives)) {
            Q_EMIT addDevice(new Device(drive.udi, drive.product, drive.path));
        }
    }
    using DeviceNotifier::removeUDI;

    // Also the number of answers that Rig::reload() waits for.
    QVector<Drive> drives;
};

// Answers each request on the next pass of the event loop with the report set for the path.
class FakeCtl : public AbstractSMARTCtl
{
    Q_OBJECT
public:
    void run(const QString &devicePath, const ReadOptions &) override
    {
        // The path is captured by value because the caller's reference may be gone when the timer
        // fires. The report is looked up at that moment, not at the request, so the latest one
        // inserted is delivered; a path without an entry gets a null document. With this object as
        // the timer's context, an answer still pending when it is destroyed is dropped.
        QTimer::singleShot(0, this, [this, devicePath] { Q_EMIT finished(devicePath, reports.value(devicePath), {}); });
    }

    // Keyed by device path, not by UDI. Inserting again under a path replaces the report, which is
    // how a test plays a later day.
    QHash<QString, QJsonDocument> reports;
};

// A monitor with its fake parts, the notifier under test and the notification daemon.
struct Rig {
    // Only builds the parts and starts nothing: a test adds its drives and sets up its connections
    // first, then calls start() on the monitor.
    explicit Rig(TestBus &bus, const QStringList &capabilities = {})
        : mock(bus, capabilities)
    {
        auto ownedSource = std::make_unique<FakeSource>();
        auto ownedCtl = std::make_unique<FakeCtl>();
        // The plain pointers must be taken before the moves below, which leave the owning pointers
        // empty. From then on they are valid only as long as the monitor's parts are.
        source = ownedSource.get();
        ctl = ownedCtl.get();
        monitor = std::make_unique<SMARTMonitor>(std::move(ownedCtl), std::move(ownedSource));
        notifier = std::make_unique<SMARTNotifier>(monitor.get());
    }

    // Announces nothing by itself: the drive is seen at the next start or reload, and by then its
    // report is in place.
    void addDrive(const Drive &drive, const char *reportName)
    {
        source->drives << drive;
        ctl->reports.insert(drive.path, report(reportName));
    }

    // Runs what the 24-hour timer runs, and waits until every drive's new report is applied.
    bool reload()
    {
        // The spy must exist before the reload is triggered, or it could miss an answer. One
        // answer per drive is expected, so with two drives the wait ends at the second signal.
        QSignalSpy finished(ctl, &AbstractSMARTCtl::finished);
        // The slot is called by its name as a string, which the compiler does not check. After a
        // rename no request would go out and the wait below would run into its timeout and return
        // false.
        QMetaObject::invokeMethod(monitor.get(), "reloadData");
        return QTest::qWaitFor([&] { return finished.size() == source->drives.size(); });
    }

    // FailureNotification objects alive under the notifier.
    int notifications() const { return notifier->findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly).size(); }

    // The order of these members matters, as they are destroyed from last to first: the notifier
    // goes before the monitor it was given, and the daemon stays on the bus until both are gone.
    NotificationMock mock;
    // Borrowed, as is the next one: the monitor owns both objects.
    FakeSource *source = nullptr;
    FakeCtl *ctl = nullptr;
    std::unique_ptr<SMARTMonitor> monitor;
    std::unique_ptr<SMARTNotifier> notifier;
};

// The names of these two drives decide nothing. The verdict comes from the report passed to
// addDrive(), so this drive can show signs of instability and the failing one can pass at first.
const Drive healthy{QStringLiteral("/org/udi/healthy"), QStringLiteral("Healthy Disk"), QStringLiteral("/dev/sda")};
const Drive failing{QStringLiteral("/org/udi/failing"), QStringLiteral("Failing Disk"), QStringLiteral("/dev/sdb")};

// The form with markup, expected with the rig's default capabilities. A daemon that offers only
// "body" gets the text without the tags.
const QString failingText =
    QStringLiteral("The storage device <i>Failing Disk</i> (/dev/sdb) is likely to fail soon!");
// Passes its self-assessment with 10 reallocated, 10 pending and 10 offline-uncorrectable sectors.
const char *const showingSigns = "smart-ata-date2.json";
// The whole body when the first report already shows signs. After a rise from counters read
// earlier, a sentence for each sign that rose follows it.
const QString unstableText =
    QStringLiteral("The storage device <i>Healthy Disk</i> (/dev/sda) is showing indications of instability.");

} // namespace

// Every test builds its own Rig, and with it a fresh daemon that counts its notifications from id
// 1. The bus and the desktop entries are shared by all tests, so marks left by launched programs
// have to be cleared where they are counted.
class TestSMARTNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void failingFirstReportNotifiesAtOnce();
    void laterFailureNotifiesOncePerRecord();
    void ignoredDriveNotifiesUntilItFailsAgain();
    void closingDisposesOfTheNotification();
    void destroyingTheNotifierClosesIt();
    void manageLaunchesTheSmartEntry();
    void productIsEscaped_data();
    void productIsEscaped();
    void instabilityNotifiesOncePerWorsening();
    void instabilityTextIsEscaped_data();
    void instabilityTextIsEscaped();
    void ignoreSilencesBothForms();
    void failedDriveGetsOnlyTheFailureForm();

private:
    DesktopEntries m_entries; // before GIO's first use
    std::unique_ptr<TestBus> m_bus;
    std::unique_ptr<QTemporaryDir> m_configDir;
};

void TestSMARTNotifier::initTestCase()
{
    QVERIFY(m_entries.isValid());
    // The entry runs a program that leaves a mark, so manageLaunchesTheSmartEntry() can see that
    // it was launched and with which arguments.
    QVERIFY(m_entries.write(QStringLiteral("smart.desktop"),
                            QStringLiteral("Type=Application\nName=Manage Drives\nExec=%1\n").arg(m_entries.markingProgram())));

    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    Notification::setEventDirectory(QStringLiteral(DISKHEALTH_EVENT_DIR));
}

void TestSMARTNotifier::init()
{
    // Each test starts with no drive ignored and no history.
    m_configDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_configDir->isValid());
    // Both variables must be set before a test writes a setting or builds its rig. As init() also
    // runs before each data row, rows don't see each other's settings or history either.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configDir->path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_configDir->path() + QStringLiteral("/state")));
}

void TestSMARTNotifier::failingFirstReportNotifiesAtOnce()
{
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    rig.addDrive(healthy, "smart-pass.json");
    rig.addDrive(failing, "smart-fail2.json");
    // Holds, by UDI, how many notifications existed when each record was announced.
    QHash<QString, int> notificationsAtAdd;
    // Connected after the notifier, so this runs once the notifier has handled the record.
    connect(rig.monitor.get(), &SMARTMonitor::deviceAdded, this,
            [&](Device *device) { notificationsAtAdd.insert(device->udi(), rig.notifications()); });
    rig.monitor->start();

    // The records appear only after the fake has answered through the event loop, hence the wait.
    QTRY_COMPARE(rig.monitor->devices().size(), 2);
    // This depends on the order of the addDrive() calls: a healthy drive handled after the failing
    // one would already find 1 notification.
    QCOMPARE(notificationsAtAdd.value(healthy.udi), 0);
    QCOMPARE(notificationsAtAdd.value(failing.udi), 1);
    // The notification object exists at once, but its call travels over the bus, so the daemon's
    // list needs a wait where the object count does not.
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
    QVERIFY(rig.reload()); // the same verdict again changes nothing
    QCOMPARE(rig.notifications(), 1);

    const NotificationMock::NotifyCall call = rig.mock.notifyCalls().constFirst();
    QCOMPARE(call.appName, QStringLiteral("Disk Health"));
    QCOMPARE(call.icon, QStringLiteral("data-warning"));
    QCOMPARE(call.summary, QStringLiteral("Storage Device Problems"));
    QCOMPARE(call.body, failingText);
    // The list alternates between keys and labels: "1" is the key the daemon sends back when
    // "Manage" is chosen.
    QCOMPARE(call.actions, QStringList({"1", "Manage"}));
    // In the notification protocol a timeout of 0 means that the notification never expires on its
    // own.
    QCOMPARE(call.timeout, 0);
    // Urgency is sent as a byte, and 2 is critical. The instability form uses 1, which is normal.
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));
    QCOMPARE(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("device.error"));
    QCOMPARE(rig.mock.notifyCalls().size(), 1);
}

void TestSMARTNotifier::laterFailureNotifiesOncePerRecord()
{
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    // The same identity as the failing drive, so failingText fits although its first report
    // passes.
    const Drive drive{failing.udi, failing.product, failing.path};
    rig.addDrive(drive, "smart-pass.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.monitor->devices().size(), 1);
    QCOMPARE(rig.notifications(), 0);

    // A day later the drive's self-assessment fails.
    rig.ctl->reports.insert(drive.path, report("smart-fail2.json"));
    QVERIFY(rig.reload());
    QCOMPARE(rig.notifications(), 1);
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
    QCOMPARE(rig.mock.notifyCalls().constFirst().body, failingText);

    // Recovering and failing again is the same record: nothing new.
    rig.ctl->reports.insert(drive.path, report("smart-pass.json"));
    QVERIFY(rig.reload());
    // This check and the one after the next reload prove that the verdict really went to passing
    // and back, so the silence does not come from an unchanged verdict.
    QVERIFY(!rig.monitor->devices().constFirst()->failed());
    rig.ctl->reports.insert(drive.path, report("smart-fail2.json"));
    QVERIFY(rig.reload());
    QVERIFY(rig.monitor->devices().constFirst()->failed());
    QCOMPARE(rig.notifications(), 1);
    QCOMPARE(rig.mock.notifyCalls().size(), 1);
}

void TestSMARTNotifier::ignoredDriveNotifiesUntilItFailsAgain()
{
    // Must be written before the drive is announced, so that its first failing report already
    // meets the wish to ignore it.
    Configuration(QStringLiteral("org.orvo.hubd.smart")).writeBool(QStringLiteral("Ignores"), failing.udi, true);
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    rig.addDrive(failing, "smart-fail2.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.monitor->devices().size(), 1);
    Device *device = rig.monitor->devices().constFirst();
    QVERIFY(device->ignore());
    QVERIFY(device->failed());
    QCOMPARE(rig.notifications(), 0);

    // Only a change of the verdict is looked at, not a change of the wish to ignore.
    device->setIgnore(false);
    QCOMPARE(rig.notifications(), 0);

    // A pass has to come in between: failing after failing is no change of the verdict, while
    // passing to failing is. Since the drive is no longer ignored by then, that change notifies.
    rig.ctl->reports.insert(failing.path, report("smart-pass.json"));
    QVERIFY(rig.reload());
    QCOMPARE(rig.notifications(), 0);
    rig.ctl->reports.insert(failing.path, report("smart-fail2.json"));
    QVERIFY(rig.reload());
    QCOMPARE(rig.notifications(), 1);
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
}

void TestSMARTNotifier::closingDisposesOfTheNotification()
{
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    rig.addDrive(failing, "smart-fail2.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
    // The notification is the notifier's only child here. With no child, value(0) gives null,
    // which the next check catches. The guarded pointer turns null when the object is destroyed.
    const QPointer<QObject> notification = rig.notifier->children().value(0);
    QVERIFY(notification);

    // The record may go while its notification is still shown.
    const QPointer<Device> device = rig.monitor->devices().constFirst();
    Q_EMIT rig.source->removeUDI(failing.udi);
    QTRY_VERIFY(device.isNull());
    QVERIFY(notification);

    // Id 1 is the first notification, and reason 2 means that the user dismissed it.
    rig.mock.emitClosed(1, 2);
    QTRY_VERIFY(notification.isNull());
    QCOMPARE(rig.notifications(), 0);
    // The daemon has already closed it, so no close request may go back.
    QVERIFY(rig.mock.closeCalls().isEmpty());
}

void TestSMARTNotifier::destroyingTheNotifierClosesIt()
{
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    rig.addDrive(failing, "smart-fail2.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
    // Only the notifier goes. The daemon lives on in the rig and can still receive the close
    // request for id 1.
    rig.notifier.reset();
    QTRY_COMPARE(rig.mock.closeCalls(), QList<uint>{1});
}

void TestSMARTNotifier::manageLaunchesTheSmartEntry()
{
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    // The entries are shared by the whole program, so marks from elsewhere would spoil the count
    // of 1 below.
    m_entries.clearMarks();
    rig.addDrive(failing, "smart-fail2.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);

    rig.mock.emitActionInvoked(1, QStringLiteral("1"));
    // A real process has to start and leave its mark, which can take far longer than a call over
    // the bus.
    QTRY_COMPARE_WITH_TIMEOUT(m_entries.marks().size(), 1, 20000);
    // On the drive's page, named by its UDI.
    const QByteArray mark = m_entries.marks().constFirst();
    // The part up to the first space is cut off; for this drive the rest must read "2 --drive
    // /org/udi/failing".
    QCOMPARE(mark.mid(mark.indexOf(' ') + 1), "2 --drive " + failing.udi.toUtf8());
    // Choosing the action leaves the notification to the service.
    QCOMPARE(rig.notifications(), 1);
    QVERIFY(rig.mock.closeCalls().isEmpty());
}

void TestSMARTNotifier::productIsEscaped_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    // The product holds a tag and something that already looks like an entity. Escaping turns
    // "&amp;" into "&amp;amp;", so the user sees the name exactly as the drive gives it.
    QTest::newRow("rich text") << QStringList()
                               << "The storage device <i>Disk &lt;b&gt;&amp;amp;</i> (/dev/sd&lt;x&gt;) "
                                  "is likely to fail soon!";
    // Without markup support the daemon shows the text as it comes, so escaping it would put the
    // entities on the screen.
    QTest::newRow("plain text") << QStringList{QStringLiteral("body")}
                                << "The storage device Disk <b>&amp; (/dev/sd<x>) is likely to fail soon!";
}

void TestSMARTNotifier::productIsEscaped()
{
    QFETCH(QStringList, capabilities);
    Rig rig(*m_bus, capabilities);
    QVERIFY(rig.mock.isValid());
    // The odd path is also the key of the report. That works because the fake never opens it.
    rig.addDrive({failing.udi, QStringLiteral("Disk <b>&amp;"), QStringLiteral("/dev/sd<x>")}, "smart-fail2.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
    QTEST(rig.mock.notifyCalls().constFirst().body, "body");
}

void TestSMARTNotifier::instabilityNotifiesOncePerWorsening()
{
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    // This first report sets the counters that later ones are compared with: all three signs are
    // at 0 here, hence "from 0 to 10" below.
    rig.addDrive(healthy, "smart-ata-date.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.monitor->devices().size(), 1);
    QCOMPARE(rig.notifications(), 0);

    // Later the same disk shows signs while its verdict still passes.
    const QJsonDocument signs = report(showingSigns);
    rig.ctl->reports.insert(healthy.path, signs);
    QVERIFY(rig.reload());
    QVERIFY(!rig.monitor->devices().constFirst()->failed());
    QCOMPARE(rig.notifications(), 1);
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
    const NotificationMock::NotifyCall call = rig.mock.notifyCalls().constFirst();
    QCOMPARE(call.appName, QStringLiteral("Disk Health"));
    QCOMPARE(call.icon, QStringLiteral("data-information"));
    QCOMPARE(call.summary, QStringLiteral("Storage Device Problems"));
    // Each sign rose from none today, and says so.
    const QString today = WarningTexts::dayAndMonth(QDate::currentDate(), QDate::currentDate());
    // A single arg() call replaces every %1, so one date fills all three sentences.
    QCOMPARE(call.body, unstableText
                 + QStringLiteral(" Reallocated sectors rose from 0 to 10 since %1. Pending sectors rose from 0 to 10 since %1."
                                  " Sectors unreadable in the drive's own scan rose from 0 to 10 since %1.")
                       .arg(today));
    QCOMPARE(call.actions, QStringList({"1", "Manage"}));
    QCOMPARE(call.timeout, 0);
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));
    QCOMPARE(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("device"));

    // The same counters again: nothing new (a new one would replace the one shown).
    const QPointer<QObject> shown = rig.notifier->children().value(0);
    QVERIFY(rig.reload());
    // The count alone could not tell: a replaced notification would also leave exactly one. That
    // the same object is still alive proves that nothing new was made.
    QVERIFY(shown);

    // One more pending sector: the drive's notification is replaced by a new one.
    rig.ctl->reports.insert(healthy.path, withRawValue(signs, 197, 11));
    QVERIFY(rig.reload());
    QVERIFY(shown.isNull());
    QCOMPARE(rig.notifications(), 1);
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 2);
    // The old notification is closed on the daemon as well, by its id.
    QTRY_COMPARE(rig.mock.closeCalls(), QList<uint>{1});
    // The rise counted from where it began, the worsened sign alone.
    QCOMPARE(rig.mock.notifyCalls().constLast().body,
             unstableText + QStringLiteral(" Pending sectors rose from 0 to 11 since %1.").arg(today));

    // Accepted: the same counters stay quiet, a rise past them notifies.
    const QPointer<QObject> replacement = rig.notifier->children().value(0);
    // An empty text means success; otherwise acknowledge() returns the reason, as for the unknown
    // UDI at the end. The accepted level is 11 pending sectors, so reading 11 again keeps the
    // notification and 12 replaces it.
    QVERIFY(rig.monitor->acknowledge(healthy.udi).isEmpty());
    QVERIFY(rig.reload());
    QVERIFY(replacement);
    rig.ctl->reports.insert(healthy.path, withRawValue(signs, 197, 12));
    QVERIFY(rig.reload());
    QVERIFY(replacement.isNull());
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 3);
    QCOMPARE(rig.monitor->acknowledge(QStringLiteral("/org/udi/unknown")), QStringLiteral("The drive is gone"));
}

void TestSMARTNotifier::instabilityTextIsEscaped_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    // The body ends after the first sentence: the signs are in the very first report, so there is
    // no earlier count to tell a rise from.
    QTest::newRow("rich text") << QStringList()
                               << "The storage device <i>Disk &lt;b&gt;&amp;amp;</i> (/dev/sd&lt;x&gt;) "
                                  "is showing indications of instability.";
    QTest::newRow("plain text") << QStringList{QStringLiteral("body")}
                                << "The storage device Disk <b>&amp; (/dev/sd<x>) is showing indications of instability.";
}

void TestSMARTNotifier::instabilityTextIsEscaped()
{
    QFETCH(QStringList, capabilities);
    Rig rig(*m_bus, capabilities);
    QVERIFY(rig.mock.isValid());
    rig.addDrive({healthy.udi, QStringLiteral("Disk <b>&amp;"), QStringLiteral("/dev/sd<x>")}, showingSigns);
    rig.monitor->start();
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
    QTEST(rig.mock.notifyCalls().constFirst().body, "body");
}

void TestSMARTNotifier::ignoreSilencesBothForms()
{
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    // Written before the start, so both drives are ignored from their first report on.
    for (const Drive &drive : {healthy, failing}) {
        QVERIFY(Configuration(QStringLiteral("org.orvo.hubd.smart")).writeBool(QStringLiteral("Ignores"), drive.udi, true));
    }
    rig.addDrive(healthy, showingSigns);
    rig.addDrive(failing, "smart-fail2.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.monitor->devices().size(), 2);
    // A rise from 10 to 11 pending sectors, which would notify if the drive were not ignored.
    rig.ctl->reports.insert(healthy.path, withRawValue(report(showingSigns), 197, 11));
    QVERIFY(rig.reload());

    // A worsening seen while ignored is not told later either.
    for (Device *device : rig.monitor->devices()) {
        QVERIFY(device->ignore());
        device->setIgnore(false);
    }
    // The same reports are read again, now with nothing ignored. The failing verdict and the 11
    // pending sectors are both already known, so neither form appears.
    QVERIFY(rig.reload());
    QCOMPARE(rig.notifications(), 0);
}

void TestSMARTNotifier::failedDriveGetsOnlyTheFailureForm()
{
    Rig rig(*m_bus);
    QVERIFY(rig.mock.isValid());
    // Its 1975 reallocated and 8 pending sectors worsen with every read.
    rig.addDrive(failing, "smart-fail2.json");
    rig.monitor->start();
    QTRY_COMPARE(rig.mock.notifyCalls().size(), 1);
    // From 8 to 9 pending sectors: on a drive that passes, such a rise brings the instability
    // form.
    rig.ctl->reports.insert(failing.path, withRawValue(report("smart-fail2.json"), 197, 9));
    QVERIFY(rig.reload());
    QCOMPARE(rig.notifications(), 1);
    QCOMPARE(rig.mock.notifyCalls().size(), 1);
    // The one call seen is the failure form, not an instability text that came in its place.
    QCOMPARE(rig.mock.notifyCalls().constFirst().body, failingText);
}

// Runs on a core application, so the test needs no display. The generated file is included below
// because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(TestSMARTNotifier)
#include "test_smartnotifier.moc"
