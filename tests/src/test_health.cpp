// SPDX-License-Identifier: GPL-2.0-or-later
// The drives' health objects: their values from real reports, their change notifications, and
// their methods and lifetime over a private bus.
#include "device.h"
#include "earlywarnings.h"
#include "health.h"
#include "healthpublisher.h"

#include <testbus.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QTest>

#include <memory>

namespace {

// Target interface of the method calls below. It is also the key under which the property reads
// and the managed-object listing look up a drive's values, so one wrong character here makes the
// listing come back with empty udi values instead of an error.
const QString healthInterface = QStringLiteral("org.orvo.hubd.smart.Health");
// Error name expected whenever the actions refuse a request or the drive leaves. The reason
// travels separately, in the error message, so the tests compare the two apart.
const QString failedError = QStringLiteral("org.orvo.hubd.smart.Error.Failed");

// Reads a smartctl report from the test data directory; the path is joined at compile time from
// the macro's string literal. An unreadable file gives a warning and an empty object, so a caller
// that depends on the content has to notice emptiness itself, as valuesFromReports does.
QJsonObject reportFrom(const QString &name)
{
    QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot read" << file.fileName();
        return {};
    }
    // Text that does not parse gives a null document, and its object is empty, so a damaged report
    // looks to the caller just like a missing one.
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Stands in for the real sentence maker. Its result depends only on the warning's id and value and
// the trend's kind, so a test can work out the expected sentence by calling it again with the same
// arguments. A warning with id "x" and value 5 starts "x is 5, ", followed by the name of the
// trend's kind.
QString stubText(const EarlyWarnings::Warning &warning, const Trends::Trend &trend = {},
                 std::optional<qint64> accepted = {}, const QDate &today = {})
{
    // Ignoring the accepted value and the date keeps the sentence the same on whatever day the
    // tests run, and lets callers leave both arguments out when they compute the expected text.
    Q_UNUSED(accepted)
    Q_UNUSED(today)
    return QStringLiteral("%1 is %2, %3").arg(warning.id).arg(warning.value).arg(Trends::kindName(trend.kind));
}

// Answers as the test says: refresh calls are kept until finished, acknowledgements answered at once.
class FakeActions : public HealthActions
{
public:
    // One kept request. The done callback is empty when the caller wants no reply, so test it
    // before calling it. Self-test requests reuse the struct, with the type or "abort" appended to
    // udi after a space.
    struct Refresh {
        QString udi;
        bool interactive;
        Done done;
    };

    // Only records the request; the D-Bus caller stays unanswered until the test itself calls
    // done. That gap is what lets the tests look at the waiting state, or remove the drive in the
    // middle of a call.
    void refresh(const QString &udi, bool interactive, Done done) override
    {
        refreshes.append({udi, interactive, std::move(done)});
    }
    QString acknowledge(const QString &udi) override
    {
        // The method's name goes in front of the udi so that one list can show which of the two
        // methods was called, how often and for which drive.
        acknowledged << QStringLiteral("Acknowledge ") + udi;
        // An empty string means success here; other text is the reason that is expected to reach
        // the caller as the error message.
        return acknowledgeError;
    }
    QString forgetAccepted(const QString &udi) override
    {
        acknowledged << QStringLiteral("ForgetAccepted ") + udi;
        return acknowledgeError;
    }
    // Gives the same counters for whichever drive asks. A test sets them before the call to what
    // should be in force afterwards, since the acknowledging methods here store nothing
    // themselves.
    QHash<QString, qint64> accepted(const QString &) override { return acceptedCounters; }
    // Self-test requests are kept as refreshes are, the type in words ("extended", "abort").
    void startSelfTest(const QString &udi, SelfTests::Type type, bool interactive, Done done) override
    {
        selfTestRequests.append({udi + QLatin1Char(' ') + SelfTests::typeName(type), interactive, std::move(done)});
    }
    void abortSelfTest(const QString &udi, bool interactive, Done done) override
    {
        selfTestRequests.append({udi + QLatin1String(" abort"), interactive, std::move(done)});
    }
    // Fills in the answer even when it also returns an error, so the failing case checks that the
    // error wins over data that is present.
    QString history(const QString &udi, OrvoDBusHistory &answer) override
    {
        historyAsked << udi;
        answer = historyAnswer;
        return historyError;
    }

    // Requests in order of arrival. The object is shared by the whole test class, so each test
    // takes out or clears what it caused; a leftover entry would satisfy the next test's wait for
    // a non-empty list too early.
    QList<Refresh> refreshes;
    QList<Refresh> selfTestRequests;
    QHash<QString, qint64> acceptedCounters;
    QStringList acknowledged;
    // Stays in force until it is cleared, so acknowledge() resets it straight after its call,
    // before any check can end the function.
    QString acknowledgeError;
    QStringList historyAsked;
    OrvoDBusHistory historyAnswer;
    QString historyError;
};

// The elements and attributes of an introspection document, comments and layout left out.
QStringList elementsOf(const QString &xml)
{
    QStringList result;
    QXmlStreamReader reader(xml);
    // atEnd() also turns true after a parse error, so the loop ends on malformed input and returns
    // the elements read up to there.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            QStringList attributes;
            // Attributes keep their order in the document, so two documents that list the same
            // attributes in a different order compare as different.
            for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                attributes << attribute.name().toString() + QLatin1Char('=') + attribute.value().toString();
            }
            result << reader.name().toString() + QLatin1Char(' ') + attributes.join(QLatin1Char(' '));
        } else if (reader.isEndElement()) {
            result << QLatin1Char('/') + reader.name().toString();
        }
    }
    return result;
}

// The part of the elements that belongs to one interface.
QStringList interfaceIn(const QStringList &elements, const QString &interface)
{
    // Matches a whole entry, so the interface element must carry its name and no other attribute
    // to be found. An interface that is absent gives an empty list.
    const int start = elements.indexOf(QStringLiteral("interface name=") + interface);
    if (start < 0) {
        return {};
    }
    // Interfaces do not nest in introspection data, so the first closing entry after the start
    // belongs to this one. The added 1 keeps that closing entry: with the start at 4 and the end
    // at 20, 17 entries are taken.
    return elements.mid(start, elements.indexOf(QStringLiteral("/interface"), start) - start + 1);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, each one once per row of its
// _data function where it has one. The bus, the fake actions and the publisher live across all of
// them, so a test that publishes a drive has to remove it again; publishedWithTheDriveRecords
// compares the complete list of objects and would see a leftover.
class TestHealth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void valuesFromReports_data();
    void valuesFromReports();
    void warningsWithTextAndAccepted();
    void notifiesOnlyRealChanges();

    void introspectionAsDocumented();
    void refreshAnswersWithTheOutcome_data();
    void refreshAnswersWithTheOutcome();
    void refreshOfADriveThatLeaves();
    void refreshCallsHeldWithinBounds();
    void acknowledge_data();
    void acknowledge();
    void publishedWithTheDriveRecords();
    void warningsWithTheirTrends();
    void historyOnTheBus_data();
    void historyOnTheBus();

    void selfTestLogAndSigns();
    void selfTestFromReports_data();
    void selfTestFromReports();
    void selfTestMinutesAndSleep();
    void selfTestMethods_data();
    void selfTestMethods();

private:
    // Builds a call without arguments to a drive's health object and waits for its reply. Tests
    // that must act between the call and its reply build the message themselves and use asyncCall
    // instead.
    QDBusMessage call(const QString &objectName, const QString &method, bool interactive = false);
    // Sends the message from the client's connection and spins the event loop, where the objects
    // answer, until the reply is in.
    QDBusMessage send(const QDBusMessage &message);

    // Serves as the configuration directory for the run, which keeps the tests away from the
    // settings of the user who runs them. It is deleted together with the test object.
    QTemporaryDir m_config;
    std::unique_ptr<TestBus> m_bus;
    // QDBusConnection has no default constructor, so this begins as an unconnected placeholder and
    // initTestCase assigns the real connection.
    QDBusConnection m_client{QString()};
    // Declared before the publisher, which is constructed with it, so that it is destroyed after
    // the publisher.
    FakeActions m_actions;
    std::unique_ptr<HealthPublisher> m_publisher;
};

void TestHealth::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before the publisher is created, so that code looking up the configuration directory
    // from then on finds the temporary one.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    // The bus has to exist before the first use of QDBusConnection::sessionBus(), because Qt
    // connects at that first use and hands out the same connection from then on.
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    m_client = m_bus->connection();
    QVERIFY(m_client.isConnected());
    // The health objects are published on the session connection, while the tests call them
    // through m_client. Both ends run in this one process and thread, which is why waiting for a
    // reply must keep the event loop turning.
    m_publisher = std::make_unique<HealthPublisher>(QDBusConnection::sessionBus(), m_actions, &stubText);
}

void TestHealth::cleanupTestCase()
{
    // The publisher goes first, while the bus its objects are published on is still there.
    m_publisher.reset();
    m_bus.reset();
}

QDBusMessage TestHealth::call(const QString &objectName, const QString &method, bool interactive)
{
    // The call is addressed to the connection's unique name, so the tests need no well-known
    // service name to be registered. The object's path is the health root followed by the device's
    // object name.
    QDBusMessage message = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                                          HealthPublisher::rootPath() + QLatin1Char('/') + objectName,
                                                          healthInterface, method);
    // Sets the flag in the message header by which a caller permits a password prompt; the service
    // side passes it on as the interactive argument of the actions.
    message.setInteractiveAuthorizationAllowed(interactive);
    return send(message);
}

QDBusMessage TestHealth::send(const QDBusMessage &message)
{
    // A blocking call would stop this thread, and the object that should answer lives in the same
    // thread, so no reply could come before the timeout. The asynchronous call together with
    // qWaitFor lets the object run.
    QDBusPendingCall pending = m_client.asyncCall(message);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 20000)) {
        qWarning("no reply");
    }
    // After a timeout the call is still unfinished and Qt returns a message of the invalid type,
    // so a caller's check for a reply or an error message fails rather than passing by chance.
    return pending.reply();
}

void TestHealth::valuesFromReports_data()
{
    // A row must stream its values in exactly this order and with these types. Qt Test does not
    // convert an int literal to a qint64 column, hence the explicit qint64 in the rows; plain
    // string literals are accepted for QString columns.
    QTest::addColumn<QString>("report");
    // Members set in the report's top level before it is read.
    QTest::addColumn<QJsonObject>("members");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<int>("temperature");
    // In these rows -1000 stands for a temperature or threshold that is not known, since -1 would
    // be a possible temperature. Capacity and hours use -1 for unknown.
    QTest::addColumn<int>("temperatureWarning");
    QTest::addColumn<qint64>("powerOnHours");
    QTest::addColumn<int>("attributeCount");
    QTest::addColumn<QVariantMap>("firstAttribute");
    QTest::addColumn<int>("selfTestCount");
    QTest::addColumn<QVariantMap>("firstSelfTest");

    QTest::newRow("ATA") << "smart-ata.json" << QJsonObject() << "hdd" << "9RK1XXXX" << "81.00A81"
                         << qint64(14000519643136) << 32 << -1000 << qint64(1730) << 18
                         << QVariantMap{{"id", 1}, {"name", "Raw_Read_Error_Rate"}, {"value", 100}, {"worst", 100},
                                        {"thresh", 1}, {"raw", qlonglong(0)}, {"rawString", "0"}, {"flags", 11},
                                        {"prefailure", true}, {"whenFailed", ""}}
                         << 21
                         << QVariantMap{{"type", "Short offline"}, {"status", "Completed without error"},
                                        {"passed", true}, {"lifetimeHours", qlonglong(1708)}, {"test", "short"},
                                        {"state", "passed"}};
    // The health log's members by name, as the report's object keeps them.
    QTest::newRow("NVMe") << "smart-nvme.json" << QJsonObject() << "nvme" << "BTNH93710FS91P0B" << "002C"
                          << qint64(1024209543168) << 36 << -1000 << qint64(2401) << 17
                          << QVariantMap{{"name", "available_spare"}, {"value", qlonglong(100)}} << 0 << QVariantMap();
    // smartctl 7.3 and later give the controller's thresholds (WCTEMP, CCTEMP).
    QTest::newRow("NVMe with its thresholds")
        << "smart-nvme.json"
        << QJsonObject{{"nvme_composite_temperature_threshold", QJsonObject{{"warning", 70}, {"critical", 80}}}}
        << "nvme" << "BTNH93710FS91P0B" << "002C" << qint64(1024209543168) << 36 << 70 << qint64(2401) << 17
        << QVariantMap{{"name", "available_spare"}, {"value", qlonglong(100)}} << 0 << QVariantMap();
    // The trip temperature is where the drive stops itself, no warning threshold.
    QTest::newRow("SCSI") << "smart-scsi.json" << QJsonObject() << "scsi" << "Z1Z5DWJK0000XXXXXXXX" << ""
                          << qint64(4000787030016) << 34 << -1000 << qint64(43549) << 13
                          << QVariantMap{{"name", "grown_defect_list"}, {"value", qlonglong(56)}} << 0 << QVariantMap();
    // A health check alone: every fact unknown, none of them a zero.
    QTest::newRow("nothing known") << "smart-pass.json" << QJsonObject() << "unknown" << "" << "" << qint64(-1)
                                   << -1000 << -1000 << qint64(-1)
                                   << 0 << QVariantMap() << 0 << QVariantMap();
}

// Feeds one report through the assessment into a health object that is not on the bus, then reads
// back each value through its getter. No D-Bus is involved, so a failure here points at the
// reading of reports and not at the publishing.
void TestHealth::valuesFromReports()
{
    QFETCH(QString, report);
    QFETCH(QJsonObject, members);
    QJsonObject json = reportFrom(report);
    QVERIFY(!json.isEmpty());
    // Inserting replaces a member of the same name, so a row can vary a stored report without
    // needing a file of its own. The threshold row adds warning 70 and critical 80 this way and
    // expects 70.
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        json.insert(it.key(), it.value());
    }
    Device device(QStringLiteral("/org/udi/values"), QStringLiteral("Disk"), QStringLiteral("/dev/sda"));
    DriveHealth health(device, m_actions, &stubText);
    // A new object reports its last read as -1 until the first update, so a client can tell a
    // drive not yet read from one read long ago.
    QCOMPARE(health.lastRead(), qint64(-1));
    health.update(json, EarlyWarnings::assess(json), {}, QDateTime::fromSecsSinceEpoch(1700000000));

    QCOMPARE(health.objectName(), device.objectName());
    QCOMPARE(health.udi(), device.udi());
    QCOMPARE(health.path(), QStringLiteral("/dev/sda"));
    QTEST(health.kind(), "kind");
    QTEST(health.serial(), "serial");
    QTEST(health.firmware(), "firmware");
    QTEST(health.capacity(), "capacity");
    QTEST(health.temperature(), "temperature");
    QTEST(health.temperatureWarning(), "temperatureWarning");
    QTEST(health.powerOnHours(), "powerOnHours");
    QCOMPARE(health.lastRead(), qint64(1700000000));
    QTEST(int(health.attributes().size()), "attributeCount");
    QFETCH(QVariantMap, firstAttribute);
    // value(0) on an empty list gives an empty map, so rows that expect no attributes or
    // self-tests pass an empty map and need no branch of their own.
    QCOMPARE(health.attributes().value(0), firstAttribute);
    QTEST(int(health.selfTests().size()), "selfTestCount");
    QFETCH(QVariantMap, firstSelfTest);
    QCOMPARE(health.selfTests().value(0), firstSelfTest);
    // The checks above look only at the first record of each list; this covers the rest, where an
    // entry that could not be read would otherwise be counted without having any content.
    for (const QVariantMap &record : health.attributes() + health.selfTests()) {
        QVERIFY2(!record.isEmpty(), "an empty record");
    }
}

// Each warning with its sentence from the function given and the accepted value of its id; an id
// with none accepted says -1.
void TestHealth::warningsWithTextAndAccepted()
{
    const QJsonObject json = reportFrom(QStringLiteral("smart-fail2.json"));
    const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(json);
    // Two warnings are needed: the first gets an accepted value and the others show what a warning
    // without one says.
    QVERIFY(assessment.warnings.size() >= 2);
    Device device(QStringLiteral("/org/udi/warnings"), QStringLiteral("Disk"), QStringLiteral("/dev/sdb"));
    DriveHealth health(device, m_actions, &stubText);
    const EarlyWarnings::Warning &first = assessment.warnings.first();
    // The accepted value is one below the current one, so a record that mixed up the two fields
    // would be caught. For a current value of 12 the record must say value 12 and accepted 11.
    health.update(json, assessment, {{first.id, first.value - 1}}, QDateTime::currentDateTime());

    const QList<QVariantMap> warnings = health.warnings();
    QCOMPARE(warnings.size(), assessment.warnings.size());
    // The records are compared by position, so their order must be the order of the assessment's
    // warnings as well.
    for (int i = 0; i < warnings.size(); ++i) {
        const EarlyWarnings::Warning &warning = assessment.warnings.at(i);
        const QVariantMap &record = warnings.at(i);
        QCOMPARE(record.value(QStringLiteral("id")).toString(), warning.id);
        QCOMPARE(record.value(QStringLiteral("value")), QVariant(qlonglong(warning.value)));
        QCOMPARE(record.value(QStringLiteral("threshold")), QVariant(qlonglong(warning.threshold)));
        QCOMPARE(record.value(QStringLiteral("urgent")), QVariant(warning.urgent));
        QCOMPARE(record.value(QStringLiteral("member")).toString(), warning.member);
        QCOMPARE(record.value(QStringLiteral("text")).toString(), stubText(warning));
        QCOMPARE(record.value(QStringLiteral("accepted")), QVariant(qlonglong(i == 0 ? warning.value - 1 : -1)));
    }
}

// Reading the same report again changes nothing and says nothing; a new temperature, a new
// threshold and newly accepted values each notify their own property alone.
void TestHealth::notifiesOnlyRealChanges()
{
    const QJsonObject json = reportFrom(QStringLiteral("smart-fail2.json"));
    EarlyWarnings::Assessment assessment = EarlyWarnings::assess(json);
    Device device(QStringLiteral("/org/udi/changes"), QStringLiteral("Disk"), QStringLiteral("/dev/sdc"));
    DriveHealth health(device, m_actions, &stubText);
    const QDateTime readTime = QDateTime::fromSecsSinceEpoch(1700000000);
    // Done before the spies exist, so the changes from empty to the first report are not counted.
    health.update(json, assessment, {}, readTime);

    // A QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    QStringList names;
    const QMetaObject *meta = health.metaObject();
    // Starting at propertyOffset leaves out what QObject itself declares, such as objectName.
    // Going through the meta-object means that a property added later with a notify signal is
    // watched without a change here.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        if (meta->property(i).hasNotifySignal()) {
            spies.push_back(std::make_unique<QSignalSpy>(&health, meta->property(i).notifySignal()));
            names << QString::fromLatin1(meta->property(i).name());
        }
    }
    // Returns "name*count" for each property that notified since the last call and clears those
    // spies, so every step below sees its own signals only. The count matters: a property that
    // notified twice would read "temperature*2" and fail.
    const auto notified = [&] {
        QStringList result;
        for (size_t i = 0; i < spies.size(); ++i) {
            if (!spies[i]->isEmpty()) {
                result << names.at(int(i)) + QLatin1Char('*') + QString::number(spies[i]->size());
                spies[i]->clear();
            }
        }
        return result;
    };

    // Neither the same report with the same read time nor an empty set of accepted values over an
    // empty one may emit anything.
    health.update(json, assessment, {}, readTime);
    health.setAccepted({});
    QCOMPARE(notified(), QStringList());

    // Only the assessment is altered and the JSON stays as it was, so this also shows that the
    // temperature comes from the assessment.
    assessment.temperature.current = 41;
    health.update(json, assessment, {}, readTime);
    QCOMPARE(notified(), QStringList{QStringLiteral("temperature*1")});
    QCOMPARE(health.temperature(), 41);
    assessment.temperature.warning = 70;
    health.update(json, assessment, {}, readTime);
    QCOMPARE(notified(), QStringList{QStringLiteral("temperatureWarning*1")});

    // The accepted value is part of each warning's record and no property of its own, so accepting
    // one shows up as a change of the warnings.
    health.setAccepted({{assessment.warnings.first().id, assessment.warnings.first().value}});
    QCOMPARE(notified(), QStringList{QStringLiteral("warnings*1")});
    // The accepted map must be passed again: an update with an empty one would put the warning
    // back to "not accepted" and notify warnings too. With it, only the read time, 60 seconds
    // later, is new.
    health.update(json, assessment, {{assessment.warnings.first().id, assessment.warnings.first().value}},
                  readTime.addSecs(60));
    QCOMPARE(notified(), QStringList{QStringLiteral("lastRead*1")});
}

// What the bus shows of the interface is what the installed introspection data documents.
void TestHealth::introspectionAsDocumented()
{
    Device device(QStringLiteral("/org/udi/introspected"), QStringLiteral("Disk"), QStringLiteral("/dev/sdd"));
    QVERIFY(m_publisher->add(device));
    const QDBusMessage reply = send(QDBusMessage::createMethodCall(
        QDBusConnection::sessionBus().baseService(), HealthPublisher::rootPath() + QLatin1Char('/') + device.objectName(),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    // Removed as soon as the reply is in, before the comparisons, because a failing check returns
    // from the function at once and would leave the object on the bus for later tests.
    m_publisher->remove(device);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);

    QFile documented(QStringLiteral(DISKHEALTH_HEALTH_XML));
    QVERIFY(documented.open(QIODevice::ReadOnly));
    const QStringList expected = interfaceIn(elementsOf(QString::fromUtf8(documented.readAll())), healthInterface);
    // interfaceIn returns an empty list for an interface it cannot find, and two empty lists would
    // compare equal. Asking for a certain size first keeps the comparison from passing with
    // nothing in it.
    QVERIFY(expected.size() > 10);
    QCOMPARE(interfaceIn(elementsOf(reply.arguments().value(0).toString()), healthInterface), expected);
}

void TestHealth::refreshAnswersWithTheOutcome_data()
{
    QTest::addColumn<bool>("interactive");
    // An empty error means the actions succeeded and the call must return normally; other text
    // must come back word for word as the message of the Failed error.
    QTest::addColumn<QString>("error");
    QTest::newRow("published") << false << QString();
    QTest::newRow("published, password allowed") << true << QString();
    QTest::newRow("refused by the helper") << false << QStringLiteral("Not authorised to read the drive");
}

// The reply waits for the outcome the actions give, and carries its reason; the values stay as
// they were when the read failed.
void TestHealth::refreshAnswersWithTheOutcome()
{
    QFETCH(bool, interactive);
    QFETCH(QString, error);
    Device device(QStringLiteral("/org/udi/refresh"), QStringLiteral("Disk"), QStringLiteral("/dev/sde"));
    QVERIFY(m_publisher->add(device));
    const QJsonObject json = reportFrom(QStringLiteral("smart-ata.json"));
    DriveHealth *health = m_publisher->health(device.udi());
    QVERIFY(health);
    health->update(json, EarlyWarnings::assess(json), {}, QDateTime::fromSecsSinceEpoch(1700000000));

    // Built by hand because the test has to look at the call while it is still waiting; call()
    // would come back only after the reply or its timeout.
    QDBusMessage message = QDBusMessage::createMethodCall(
        QDBusConnection::sessionBus().baseService(), HealthPublisher::rootPath() + QLatin1Char('/') + device.objectName(),
        healthInterface, QStringLiteral("Refresh"));
    message.setInteractiveAuthorizationAllowed(interactive);
    QDBusPendingCall pending = m_client.asyncCall(message);
    // Waits for the request to travel over the bus and reach the actions. Only after that is there
    // a done callback for the test to answer with.
    QVERIFY(QTest::qWaitFor([&] { return !m_actions.refreshes.isEmpty(); }, 20000));
    const FakeActions::Refresh refresh = m_actions.refreshes.takeFirst();
    QCOMPARE(refresh.udi, device.udi());
    QCOMPARE(refresh.interactive, interactive);
    // Turns the event loop for a moment so that a reply sent too early would have time to arrive
    // and be seen by the next check.
    QTest::qWait(50);
    QVERIFY(!pending.isFinished());

    refresh.done(error);
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 20000));
    const QDBusMessage reply = pending.reply();
    QCOMPARE(reply.type(), error.isEmpty() ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage);
    if (!error.isEmpty()) {
        QCOMPARE(reply.errorName(), failedError);
        QCOMPARE(reply.errorMessage(), error);
    }
    // The fake publishes no new report, so the values must be those of the update above in every
    // row: the reply alone does not touch them, whatever the outcome.
    QCOMPARE(health->lastRead(), qint64(1700000000));
    QCOMPARE(health->serial(), QStringLiteral("9RK1XXXX"));
    m_publisher->remove(device);
}

// A drive that leaves while its Refresh is outstanding answers it with an error at once, and the
// late outcome is dropped; a call after it left reaches no object.
void TestHealth::refreshOfADriveThatLeaves()
{
    Device device(QStringLiteral("/org/udi/leaving"), QStringLiteral("Disk"), QStringLiteral("/dev/sdf"));
    QVERIFY(m_publisher->add(device));
    QDBusPendingCall pending = m_client.asyncCall(QDBusMessage::createMethodCall(
        QDBusConnection::sessionBus().baseService(), HealthPublisher::rootPath() + QLatin1Char('/') + device.objectName(),
        healthInterface, QStringLiteral("Refresh")));
    // The request must have arrived before the drive is removed. Otherwise the call could find no
    // object and get UnknownObject, and not the answer this test is about.
    QVERIFY(QTest::qWaitFor([&] { return !m_actions.refreshes.isEmpty(); }, 20000));
    const FakeActions::Refresh refresh = m_actions.refreshes.takeFirst();

    // Removing the drive has to answer the outstanding call itself; the done callback has not been
    // called at this point.
    m_publisher->remove(device);
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 20000));
    QCOMPARE(pending.reply().errorName(), failedError);
    QCOMPARE(pending.reply().errorMessage(), QStringLiteral("The drive is gone"));
    refresh.done(QString()); // neither a second reply nor a crash

    // The object path is gone, so Qt's D-Bus layer answers on its own, and the check that follows
    // confirms that nothing reached the actions.
    const QDBusMessage afterwards = call(device.objectName(), QStringLiteral("Refresh"));
    QCOMPARE(afterwards.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    QVERIFY(m_actions.refreshes.isEmpty());
}

// A call that expects no reply is held nowhere; of those that do, one per connection waits and
// at most maxWaitingRefreshes in all, the rest refused at once; an answered call frees its place.
void TestHealth::refreshCallsHeldWithinBounds()
{
    Device device(QStringLiteral("/org/udi/bounded"), QStringLiteral("Disk"), QStringLiteral("/dev/sdj"));
    QVERIFY(m_publisher->add(device));
    // Whatever fails, the tests after this one find no object and no request of this one.
    const auto cleanup = qScopeGuard([this, &device] {
        m_publisher->remove(device);
        m_actions.refreshes.clear();
        // connectToBus returns the existing connection when a name is already in use, so the names
        // are released here for whoever connects under them next.
        for (int i = 0; i < DriveHealth::maxWaitingRefreshes; ++i) {
            QDBusConnection::disconnectFromBus(QStringLiteral("refresher-%1").arg(i));
        }
    });
    const auto refresh = [&] {
        return QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                              HealthPublisher::rootPath() + QLatin1Char('/') + device.objectName(),
                                              healthInterface, QStringLiteral("Refresh"));
    };
    // Compares for equality, not for "at least": if more requests than expected are already there,
    // the wait runs out and fails.
    const auto waitForRefreshes = [&](int count) {
        return QTest::qWaitFor([&] { return m_actions.refreshes.size() == count; }, 20000);
    };

    // No reply expected: the read is asked for, and nothing waits for it.
    for (int i = 0; i < 3; ++i) {
        // QDBusConnection::send marks the message as expecting no reply, in contrast to asyncCall.
        // That mark decides whether the object has to keep the call.
        QVERIFY(m_client.send(refresh()));
    }
    QVERIFY(waitForRefreshes(3));
    for (const FakeActions::Refresh &asked : qAsConst(m_actions.refreshes)) {
        QVERIFY(!asked.done);
    }
    m_actions.refreshes.clear();

    // One waiting call per connection: a second one is refused at once, the first still waits.
    QDBusPendingCall first = m_client.asyncCall(refresh());
    QVERIFY(waitForRefreshes(1));
    const QDBusMessage second = send(refresh());
    QCOMPARE(second.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
    // The refused call must not have started a read, so the actions still hold just the first
    // request.
    QCOMPARE(m_actions.refreshes.size(), 1);
    QVERIFY(!first.isFinished());

    // As many connections as there are places: the one past them is refused; a call that
    // expects no reply still gets through.
    std::vector<QDBusConnection> others;
    // Starts with the first call because m_client already occupies a place, which leaves
    // maxWaitingRefreshes - 1 for the other connections.
    std::vector<QDBusPendingCall> waiting{first};
    for (int i = 0; i < DriveHealth::maxWaitingRefreshes; ++i) {
        others.push_back(QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("refresher-%1").arg(i)));
        QVERIFY(others.back().isConnected());
    }
    // Stops one short so that the last connection stays without a waiting call. If the limit were
    // 4, the first call and connections 0 to 2 would fill it, and connection 3 would be left for
    // the next check.
    for (int i = 0; i + 1 < DriveHealth::maxWaitingRefreshes; ++i) {
        waiting.push_back(others.at(i).asyncCall(refresh()));
    }
    QVERIFY(waitForRefreshes(DriveHealth::maxWaitingRefreshes));
    // This connection has nothing waiting, so the refusal can only come from the overall limit and
    // not from the limit of one per connection.
    QDBusPendingCall refused = others.back().asyncCall(refresh());
    QVERIFY(QTest::qWaitFor([&] { return refused.isFinished(); }, 20000));
    QCOMPARE(refused.reply().errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
    // Sent by the connection just refused: the limits count waiting calls, and this one waits for
    // nothing.
    QVERIFY(others.back().send(refresh()));
    QVERIFY(waitForRefreshes(DriveHealth::maxWaitingRefreshes + 1));
    QVERIFY(!m_actions.refreshes.last().done);

    // Answered, every call is forgotten: all places are free again.
    for (const FakeActions::Refresh &asked : qAsConst(m_actions.refreshes)) {
        // Skips the entry that came from the call without a reply, as it has no callback to run.
        if (asked.done) {
            asked.done(QString());
        }
    }
    m_actions.refreshes.clear();
    for (QDBusPendingCall &call : waiting) {
        QVERIFY(QTest::qWaitFor([&] { return call.isFinished(); }, 20000));
        QCOMPARE(call.reply().type(), QDBusMessage::ReplyMessage);
    }
    waiting.clear();
    // Every one of these connections calls now, the one refused before included. All the calls
    // getting through shows that answering freed each place, per connection as well as overall.
    for (const QDBusConnection &connection : others) {
        waiting.push_back(connection.asyncCall(refresh()));
    }
    QVERIFY(waitForRefreshes(DriveHealth::maxWaitingRefreshes));
    // Ends all waiting calls together. The scope guard removes the same device once more when the
    // function returns, so remove() has to cope with a record that has already left.
    m_publisher->remove(device);
    for (QDBusPendingCall &call : waiting) {
        QVERIFY(QTest::qWaitFor([&] { return call.isFinished(); }, 20000));
        QCOMPARE(call.reply().errorMessage(), QStringLiteral("The drive is gone"));
    }
}

// Acknowledge and ForgetAccepted: the accepted values the actions give afterwards show at once.
void TestHealth::acknowledge_data()
{
    QTest::addColumn<QString>("method");
    // True where the method should leave the value accepted, false where it should clear it. It
    // picks the state before the call as well as the counters the actions report afterwards.
    QTest::addColumn<bool>("accepts");
    QTest::addColumn<QString>("error");
    QTest::newRow("accepted") << "Acknowledge" << true << QString();
    QTest::newRow("not accepted") << "Acknowledge" << true << QStringLiteral("Cannot write the accepted values");
    QTest::newRow("forgotten") << "ForgetAccepted" << false << QString();
    QTest::newRow("not forgotten") << "ForgetAccepted" << false << QStringLiteral("Cannot write the accepted values");
}

void TestHealth::acknowledge()
{
    QFETCH(QString, method);
    QFETCH(bool, accepts);
    QFETCH(QString, error);
    Device device(QStringLiteral("/org/udi/acknowledge"), QStringLiteral("Disk"), QStringLiteral("/dev/sdg"));
    QVERIFY(m_publisher->add(device));
    const QJsonObject json = reportFrom(QStringLiteral("smart-fail2.json"));
    const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(json);
    DriveHealth *const health = m_publisher->health(device.udi());
    const qint64 value = assessment.warnings.first().value;
    // Before the call the other way round: nothing accepted for Acknowledge, the value for ForgetAccepted.
    const QHash<QString, qint64> acceptedAfter{{assessment.warnings.first().id, value}};
    // Starts from the opposite of what the method should bring about, so that a call without any
    // effect cannot look like success.
    health->update(json, assessment, accepts ? QHash<QString, qint64>() : acceptedAfter, QDateTime::currentDateTime());
    m_actions.acknowledged.clear();
    m_actions.acknowledgeError = error;
    // Set even in the rows that fail. After an error the object must keep its old counters
    // although the actions would offer new ones.
    m_actions.acceptedCounters = accepts ? acceptedAfter : QHash<QString, qint64>();
    const QDBusMessage reply = call(device.objectName(), method);
    m_actions.acknowledgeError.clear();
    // Taken, the accepted counters show at once; refused, nothing changes.
    const qint64 shown = health->warnings().first().value(QStringLiteral("accepted")).toLongLong();
    // The value is expected when accepting succeeded or forgetting failed. The four rows give:
    // Acknowledge without error, the value; Acknowledge with error, unknown; ForgetAccepted
    // without error, unknown; ForgetAccepted with error, the value.
    QCOMPARE(shown, (error.isEmpty() == accepts) ? value : DriveHealth::unknownNumber);
    m_publisher->remove(device);

    // Exactly one entry is allowed, which also rules out that the method was run twice or the
    // other one was called along with it.
    QCOMPARE(m_actions.acknowledged, QStringList{method + QLatin1Char(' ') + device.udi()});
    QCOMPARE(reply.type(), error.isEmpty() ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error.isEmpty() ? QString() : failedError);
    QCOMPARE(reply.errorMessage(), error);
}

// A warning's record carries its trend: since, previous (left out when there is none) and the
// trend's name, and the sentence is made with the trend and the accepted value; a client reading
// the property over the bus gets "previous" as (xx).
void TestHealth::warningsWithTheirTrends()
{
    Device device(QStringLiteral("/org/udi/trends"), QStringLiteral("Disk"), QStringLiteral("/dev/sdj"));
    QVERIFY(m_publisher->add(device));
    const QJsonObject json = reportFrom(QStringLiteral("smart-fail2.json"));
    const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(json);
    QVERIFY(assessment.warnings.size() >= 2);
    const EarlyWarnings::Warning &rising = assessment.warnings.at(0);
    Trends::Trend trend;
    // Each time below differs, and the two points lie 3 and 5 under the current value, so a record
    // that swapped any of them would fail.
    trend.kind = Trends::Kind::Rising;
    trend.since = 1700000000;
    trend.stableSince = 1700600000;
    trend.previous = Trends::Point{1700500000, rising.value - 3};
    trend.riseStart = Trends::Point{1700400000, rising.value - 5};
    DriveHealth *const health = m_publisher->health(device.udi());
    // The trends are keyed by warning id and only the first warning gets one; the second shows the
    // fallback.
    health->update(json, assessment, {}, QDateTime::fromSecsSinceEpoch(1701000000), {{rising.id, trend}});

    const QList<QVariantMap> records = health->warnings();
    QCOMPARE(records.at(0).value(QStringLiteral("trend")).toString(), QStringLiteral("rising"));
    QCOMPARE(records.at(0).value(QStringLiteral("since")), QVariant(qlonglong(1700000000)));
    QCOMPARE(records.at(0).value(QStringLiteral("stableSince")), QVariant(qlonglong(1700600000)));
    QCOMPARE(records.at(0).value(QStringLiteral("text")).toString(), stubText(rising, trend));
    // Without a trend: new, since unknown, no previous, no rise.
    QCOMPARE(records.at(1).value(QStringLiteral("trend")).toString(), QStringLiteral("new"));
    QCOMPARE(records.at(1).value(QStringLiteral("since")), QVariant(qlonglong(-1)));
    QCOMPARE(records.at(1).value(QStringLiteral("stableSince")), QVariant(qlonglong(-1)));
    QVERIFY(!records.at(1).contains(QStringLiteral("previous")));
    QVERIFY(!records.at(1).contains(QStringLiteral("riseStart")));

    // Read through the standard Properties interface, as a client would, because the getter used
    // above does not show how the nested points are marshalled.
    QDBusMessage get = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                                      HealthPublisher::rootPath() + QLatin1Char('/') + device.objectName(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << healthInterface << QStringLiteral("warnings");
    const QDBusMessage reply = send(get);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The reply holds a D-Bus variant whose nested containers arrive still packed. Unpacking turns
    // them into plain lists and maps, so a point becomes a list of its time and its value.
    const QVariantList shown = OrvoDBus::unpacked(reply.arguments().value(0).value<QDBusVariant>().variant()).toList();
    QCOMPARE(shown.size(), records.size());
    QCOMPARE(shown.at(0).toMap().value(QStringLiteral("previous")),
             QVariant(QVariantList{qlonglong(1700500000), qlonglong(rising.value - 3)}));
    QCOMPARE(shown.at(0).toMap().value(QStringLiteral("riseStart")),
             QVariant(QVariantList{qlonglong(1700400000), qlonglong(rising.value - 5)}));
    QCOMPARE(shown.at(0).toMap().value(QStringLiteral("trend")).toString(), QStringLiteral("rising"));
    m_publisher->remove(device);
}

void TestHealth::historyOnTheBus_data()
{
    QTest::addColumn<QString>("error");
    QTest::newRow("answered") << QString();
    QTest::newRow("cannot be read") << QStringLiteral("The history of the drive cannot be read");
}

// History() answers a{sa(xx)} as the monitor gives it, or Failed with why.
void TestHealth::historyOnTheBus()
{
    QFETCH(QString, error);
    Device device(QStringLiteral("/org/udi/history"), QStringLiteral("Disk"), QStringLiteral("/dev/sdk"));
    QVERIFY(m_publisher->add(device));
    m_actions.historyAsked.clear();
    m_actions.historyError = error;
    // Two keys with lists of different length, so both the map and the arrays inside it have to
    // survive the trip. The answer is set in the failing row too, where it must not be delivered.
    m_actions.historyAnswer = {{QStringLiteral("ata-197"), {{1700000000, 2}, {1700086400, 11}}},
                               {QStringLiteral("seen"), {{1699920000, 1}}}};
    const QDBusMessage reply = call(device.objectName(), QStringLiteral("History"));
    // Cleared before the checks, as a failing check would return and leave the error in force for
    // the next user of the shared actions.
    m_actions.historyError.clear();
    m_publisher->remove(device);

    QCOMPARE(m_actions.historyAsked, QStringList{device.udi()});
    if (!error.isEmpty()) {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), failedError);
        QCOMPARE(reply.errorMessage(), error);
        return;
    }
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // A dictionary from string to an array of pairs of 64-bit integers. Checking the signature
    // apart from the content makes a change of the wire format visible even if the values still
    // convert.
    QCOMPARE(reply.signature(), QStringLiteral("a{sa(xx)}"));
    QCOMPARE(qdbus_cast<OrvoDBusHistory>(reply.arguments().value(0)), m_actions.historyAnswer);
}

// Each record gets its object under the health root at its own leaf name, listed by the object
// manager there, and loses it on removal; a second add of the same record keeps the object.
void TestHealth::publishedWithTheDriveRecords()
{
    Device first(QStringLiteral("/org/udi/first"), QStringLiteral("One"), QStringLiteral("/dev/sdh"));
    Device second(QStringLiteral("/org/udi/second"), QStringLiteral("Two"), QStringLiteral("/dev/sdi"));
    // Asks the object manager for all objects under the health root and gives "path udi" for each.
    // Pairing the two shows that each path carries the values of its own drive and not those of a
    // neighbour.
    const auto listed = [this] {
        const QDBusMessage reply = send(QDBusMessage::createMethodCall(
            QDBusConnection::sessionBus().baseService(), HealthPublisher::rootPath(),
            QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects")));
        QStringList paths;
        const auto objects = qdbus_cast<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>(reply.arguments().value(0));
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            paths << it.key().path() + QLatin1Char(' ') + it.value().value(healthInterface).value(QStringLiteral("udi")).toString();
        }
        return paths;
    };
    const QString root = HealthPublisher::rootPath() + QLatin1Char('/');

    QVERIFY(m_publisher->add(first));
    DriveHealth *const firstHealth = m_publisher->health(first.udi());
    QVERIFY(m_publisher->add(second));
    QVERIFY(m_publisher->add(first));
    // The same pointer must come back: a repeated add that built a new object would lose the
    // values read so far and leave holders of the old pointer with a dangling one.
    QCOMPARE(m_publisher->health(first.udi()), firstHealth);
    QCOMPARE(listed(), QStringList({root + QStringLiteral("_org_udi_first /org/udi/first"),
                                    root + QStringLiteral("_org_udi_second /org/udi/second")}));

    m_publisher->remove(first);
    // Looking up a removed drive gives null, so callers holding only a udi can tell that the drive
    // has left.
    QVERIFY(!m_publisher->health(first.udi()));
    QCOMPARE(listed(), QStringList{root + QStringLiteral("_org_udi_second /org/udi/second")});
    m_publisher->remove(second);
    // Ends with nothing published, which holds only if earlier tests have removed their drives as
    // well.
    QCOMPARE(listed(), QStringList());
}


namespace {

QJsonObject parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Builds the complete map expected of the selfTest property. All six keys are present in each
// state, with -1 for a percentage or sector that is not known and an empty string for a type or
// finding that is not known.
QVariantMap selfTest(const char *state, const char *type, int percent, qint64 lba, const QString &text,
                     const char *finding = "")
{
    return {{"state", state}, {"type", type}, {"percentRemaining", percent}, {"failingLba", qlonglong(lba)},
            {"finding", finding}, {"text", text}};
}

// ATA's status and standard log, NVMe's current operation and log, as smartctl writes them.
const char ataRunning[] = R"({"device": {"protocol": "ATA"}, "ata_smart_data": {"self_test": {"status": {"value": 249, "string": "in progress, 90% remaining", "remaining_percent": 90}}}})";
// The drive's status says a test failed but not which one; the type, the 60 percent remaining and
// the sector come from the log's entry.
const char ataFailed[] = R"({"device": {"protocol": "ATA"}, "ata_smart_data": {"self_test": {"status": {"value": 119, "passed": false}}},
    "ata_smart_self_test_log": {"standard": {"table": [{"type": {"value": 2, "string": "Extended offline"},
        "status": {"value": 119, "string": "Completed: read failure", "remaining_percent": 60, "passed": false},
        "lifetime_hours": 900, "lba": 123456789}]}}})";
// The type is given by number only, without a string, so the name "conveyance" has to come from
// the value 3.
const char ataAborted[] = R"({"device": {"protocol": "ATA"}, "ata_smart_data": {"self_test": {"status": {"value": 16}}},
    "ata_smart_self_test_log": {"standard": {"table": [{"type": {"value": 3}, "status": {"value": 16, "string": "Aborted by host", "remaining_percent": 70}}]}}})";
// The log's newest entry still "in progress" while the drive says no test runs: cut off by a reset.
const char ataCutOff[] = R"({"device": {"protocol": "ATA"}, "ata_smart_data": {"self_test": {"status": {"value": 0}}},
    "ata_smart_self_test_log": {"standard": {"table": [{"type": {"value": 1, "string": "Short offline"},
        "status": {"value": 249, "string": "Self-test routine in progress", "remaining_percent": 90}, "lifetime_hours": 40}]}}})";
// Captive mode: the offline types with the high bit set (129 short, 130 extended, 131 conveyance).
const char ataCaptive[] = R"({"device": {"protocol": "ATA"}, "ata_smart_data": {"self_test": {"status": {"value": 0}}},
    "ata_smart_self_test_log": {"standard": {"table": [{"type": {"value": %1, "string": "Captive"},
        "status": {"value": 0, "string": "Completed without error", "passed": true}, "lifetime_hours": 41}]}}})";
// NVMe counts what is done and the property shows what remains, so 37 percent complete has to come
// out as 63 to go. Unlike the ATA status, the running operation also names its type.
const char nvmeRunning[] = R"({"device": {"protocol": "NVMe"}, "nvme_self_test_log": {
    "current_self_test_operation": {"value": 2, "string": "Extended self-test in progress"}, "current_self_test_completion_percent": 37, "table": []}})";
const char nvmePassed[] = R"({"device": {"protocol": "NVMe"}, "nvme_self_test_log": {"current_self_test_operation": {"value": 0},
    "table": [{"self_test_code": {"value": 1, "string": "Short"}, "self_test_result": {"value": 0, "string": "Completed without error"}, "power_on_hours": 30}]}})";
// No operation is running, so the newest log entry decides. It has numbers and no strings, and a
// sector but no remaining percentage.
const char nvmeFailed[] = R"({"device": {"protocol": "NVMe"}, "nvme_self_test_log": {"current_self_test_operation": {"value": 0},
    "table": [{"self_test_code": {"value": 2}, "self_test_result": {"value": 7}, "power_on_hours": 31, "lba": 2048}]}})";
// Differs from the failed report in the result's value, 1 and not 7, and in having no sector:
// stopped by someone is not the same as having found a fault.
const char nvmeAborted[] = R"({"device": {"protocol": "NVMe"}, "nvme_self_test_log": {"current_self_test_operation": {"value": 0},
    "table": [{"self_test_code": {"value": 2}, "self_test_result": {"value": 1}}]}})";

} // namespace

void TestHealth::selfTestFromReports_data()
{
    QTest::addColumn<QJsonObject>("report");
    QTest::addColumn<QVariantMap>("expected");
    // Real reports: one in progress (ATA gives no type while it runs), one whose last test passed,
    // one with no log, and one whose newest entry is an abort.
    QTest::newRow("real, running") << reportFrom("smart-ata.json")
                                   << selfTest("running", "", 10, -1, "A self-test is running, 10% to go");
    // Once a test has passed, nothing remains and nothing failed, so the percentage and the sector
    // are both unknown.
    QTest::newRow("real, passed") << reportFrom("smart-ata-full.json")
                                  << selfTest("passed", "short", -1, -1, "The short test passed");
    QTest::newRow("real, none") << reportFrom("smart-ata2.json")
                                << selfTest("none", "", -1, -1, "No self-test has run on the drive");
    QTest::newRow("real, aborted") << reportFrom("smart-megaraid1.json")
                                   << selfTest("aborted", "short", 90, -1, "The short test was stopped before it ended");
    // The log of this report holds a failed extended test in third place, yet the state follows
    // the newest entry, which passed.
    QTest::newRow("real, old failures") << reportFrom("smart-fail2.json")
                                        << selfTest("passed", "short", -1, -1, "The short test passed");
    QTest::newRow("ATA running") << parsed(ataRunning) << selfTest("running", "", 90, -1, "A self-test is running, 90% to go");
    QTest::newRow("ATA failed") << parsed(ataFailed)
                                << selfTest("failed", "extended", 60, 123456789,
                                            "The extended test found a read error with 60% to go", "read");
    QTest::newRow("ATA aborted") << parsed(ataAborted)
                                 << selfTest("aborted", "conveyance", 70, -1, "The conveyance test was stopped before it ended");
    QTest::newRow("ATA cut off by a reset") << parsed(ataCutOff)
                                            << selfTest("aborted", "short", 90, -1, "The short test was stopped before it ended");
    // The three codes are 128 above the offline types 1, 2 and 3 and must give the same names. The
    // code is filled into the template's placeholder before the text is parsed.
    for (const auto &[code, type] : {std::pair{129, "short"}, std::pair{130, "extended"}, std::pair{131, "conveyance"}}) {
        QTest::addRow("ATA captive %d", code)
            << parsed(QString::fromLatin1(ataCaptive).arg(code).toLatin1())
            << selfTest("passed", type, -1, -1, QStringLiteral("The %1 test passed").arg(QLatin1String(type)));
    }
    QTest::newRow("NVMe running") << parsed(nvmeRunning)
                                  << selfTest("running", "extended", 63, -1, "The extended test is running, 63% to go");
    QTest::newRow("NVMe passed") << parsed(nvmePassed) << selfTest("passed", "short", -1, -1, "The short test passed");
    // The 2048 is the entry's sector. With no remaining percentage and no kind of error known, the
    // sentence speaks of a fault and leaves out both.
    QTest::newRow("NVMe failed") << parsed(nvmeFailed)
                                 << selfTest("failed", "extended", -1, 2048, "The extended test found a fault");
    QTest::newRow("NVMe aborted") << parsed(nvmeAborted)
                                  << selfTest("aborted", "extended", -1, -1, "The extended test was stopped before it ended");
    // A report without any self-test log counts as no test run; it is not an error.
    QTest::newRow("NVMe without a log") << reportFrom("smart-nvme.json")
                                        << selfTest("none", "", -1, -1, "No self-test has run on the drive");
}

// Each logged test by its bus names too, a failed one with what it found and where; smartctl's
// own signs by their ids. smart-fail2.json: exit status 216 (failing, a prefailure attribute at
// its threshold, errors logged, failed self-tests logged), its third entry a failed extended test.
void TestHealth::selfTestLogAndSigns()
{
    Device device(QStringLiteral("/org/udi/selftestlog"), QStringLiteral("Disk"), QStringLiteral("/dev/sda"));
    DriveHealth health(device, m_actions, &stubText);
    const QJsonObject failing = reportFrom(QStringLiteral("smart-fail2.json"));
    health.update(failing, EarlyWarnings::assess(failing), {}, QDateTime::currentDateTimeUtc());
    // The exit status is a bit mask: 216 is 8 + 16 + 64 + 128, in the order of the conditions
    // named above. Three of them become signs; the failing state has no id in this list.
    QCOMPARE(health.signs(), (QStringList{"attributes-failing", "error-log", "self-test-log"}));
    QCOMPARE(health.selfTests().value(2),
             (QVariantMap{{"type", "Extended offline"}, {"status", "Completed: read failure"}, {"passed", false},
                          {"lifetimeHours", qlonglong(4)}, {"test", "extended"}, {"state", "failed"},
                          {"percentRemaining", 90}, {"failingLba", qlonglong(104870168)}, {"finding", "read"}}));
    const QJsonObject nvme = parsed(nvmeFailed);
    // The same object takes a second report, so this also shows that signs from the previous one
    // are dropped. The new report has no exit status and therefore no signs, though its log holds
    // a failed test.
    health.update(nvme, EarlyWarnings::assess(nvme), {}, QDateTime::currentDateTimeUtc());
    QCOMPARE(health.signs(), QStringList());
    // Log records leave out what the report does not give, here the type and status texts, the
    // percentage and the finding. The selfTest property differs in this: it keeps all its keys and
    // fills in -1 or an empty string.
    QCOMPARE(health.selfTests().value(0), (QVariantMap{{"lifetimeHours", qlonglong(31)}, {"passed", false}, {"test", "extended"},
                                                       {"state", "failed"}, {"failingLba", qlonglong(2048)}}));
}

void TestHealth::selfTestFromReports()
{
    QFETCH(QJsonObject, report);
    QFETCH(QVariantMap, expected);
    Device device(QStringLiteral("/org/udi/selftest"), QStringLiteral("Disk"), QStringLiteral("/dev/sda"));
    DriveHealth health(device, m_actions, &stubText);
    // Before any report the state is already "none", so a client reading early finds a valid state
    // and not a missing key.
    QCOMPARE(health.selfTest().value("state"), QVariant("none"));
    health.update(report, EarlyWarnings::assess(report), {}, QDateTime::currentDateTimeUtc());
    // Compares the whole map, so an additional or missing key fails just as a wrong value does.
    QCOMPARE(health.selfTest(), expected);
}

// The drive's estimates from the report; asleep until the next report, which keeps lastRead
// meanwhile; both notify on real changes only.
void TestHealth::selfTestMinutesAndSleep()
{
    Device device(QStringLiteral("/org/udi/minutes"), QStringLiteral("Disk"), QStringLiteral("/dev/sda"));
    DriveHealth health(device, m_actions, &stubText);
    // Connected before the first update, so the counts below include the change from no estimates
    // to the first ones.
    QSignalSpy minutesChanged(&health, &DriveHealth::selfTestMinutesChanged);
    QSignalSpy asleepChanged(&health, &DriveHealth::asleepChanged);
    const QJsonObject report = reportFrom("smart-megaraid0.json");
    health.update(report, EarlyWarnings::assess(report), {}, QDateTime::fromSecsSinceEpoch(1700000000));
    QCOMPARE(health.selfTestMinutes(), (QMap<QString, int>{{"short", 2}, {"extended", 523}, {"conveyance", 5}}));
    QCOMPARE(minutesChanged.count(), 1);
    QVERIFY(!health.isAsleep());
    QCOMPARE(asleepChanged.count(), 0);

    // Set twice on purpose: the second call changes nothing and must not notify.
    health.setAsleep(true);
    health.setAsleep(true);
    QVERIFY(health.isAsleep());
    QCOMPARE(asleepChanged.count(), 1);
    QCOMPARE(health.lastRead(), qint64(1700000000));
    health.update(report, EarlyWarnings::assess(report), {}, QDateTime::fromSecsSinceEpoch(1700003600));
    QVERIFY(!health.isAsleep());
    // Two changes in all, falling asleep and waking through the new report. The estimates were the
    // same in both reports, so their count stays at 1.
    QCOMPARE(asleepChanged.count(), 2);
    QCOMPARE(minutesChanged.count(), 1);

    // Over the bus with their types: a{si} and b.
    Device published(QStringLiteral("/org/udi/minutes-bus"), QStringLiteral("Disk"), QStringLiteral("/dev/sdh"));
    QVERIFY(m_publisher->add(published));
    m_publisher->health(published.udi())->update(report, EarlyWarnings::assess(report), {}, QDateTime::currentDateTimeUtc());
    QDBusMessage get = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                                      HealthPublisher::rootPath() + QLatin1Char('/') + published.objectName(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    get << healthInterface;
    const QDBusMessage all = send(get);
    QCOMPARE(all.type(), QDBusMessage::ReplyMessage);
    const QVariantMap properties = qdbus_cast<QVariantMap>(all.arguments().value(0));
    // A nested map arrives as a QDBusArgument that is not yet unpacked, and its signature can be
    // read from it directly. A plain boolean needs no unpacking, so asleep is compared by value.
    QCOMPARE(properties.value("selfTestMinutes").value<QDBusArgument>().currentSignature(), QStringLiteral("a{si}"));
    QCOMPARE(properties.value("selfTest").value<QDBusArgument>().currentSignature(), QStringLiteral("a{sv}"));
    QCOMPARE(properties.value("asleep"), QVariant(false));
    m_publisher->remove(published);
}

void TestHealth::selfTestMethods_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("request"); // what reaches the actions, empty for nothing
    QTest::addColumn<QString>("error");
    QTest::newRow("short") << "StartSelfTest" << "short" << "short" << QString();
    QTest::newRow("extended, refused") << "StartSelfTest" << "extended" << "extended"
                                       << QStringLiteral("Not authorised to run self-tests on the drive");
    // Whether the drive offers a test is for the actions to decide, so this request still reaches
    // them and the refusal comes back as their error.
    QTest::newRow("conveyance, not offered") << "StartSelfTest" << "conveyance" << "conveyance"
                                             << QStringLiteral("The drive does not offer this self-test");
    QTest::newRow("abort") << "AbortSelfTest" << QString() << "abort" << QString();
    // Refused by the object itself, so the row expects no request. The interface's word for this
    // test is "extended".
    QTest::newRow("unknown type") << "StartSelfTest" << "long" << QString() << QString();
}

// The reply waits for the actions' outcome and carries its reason; a type the interface does not
// name is refused at once. A started ATA test, which its report shows without a type, is shown
// with the type started.
void TestHealth::selfTestMethods()
{
    QFETCH(QString, method);
    QFETCH(QString, argument);
    QFETCH(QString, request);
    QFETCH(QString, error);
    Device device(QStringLiteral("/org/udi/selftest-bus"), QStringLiteral("Disk"), QStringLiteral("/dev/sdg"));
    QVERIFY(m_publisher->add(device));
    DriveHealth *health = m_publisher->health(device.udi());
    const QJsonObject idle = reportFrom("smart-ata2.json");
    // Puts the drive into a known state with no test on record, so that the type shown later can
    // only come from the call made here.
    health->update(idle, EarlyWarnings::assess(idle), {}, QDateTime::currentDateTimeUtc());

    QDBusMessage message = QDBusMessage::createMethodCall(
        QDBusConnection::sessionBus().baseService(), HealthPublisher::rootPath() + QLatin1Char('/') + device.objectName(),
        healthInterface, method);
    // AbortSelfTest takes no arguments, and a message with one would not match its signature.
    if (method == QLatin1String("StartSelfTest")) {
        message << argument;
    }
    message.setInteractiveAuthorizationAllowed(true);
    QDBusPendingCall pending = m_client.asyncCall(message);
    if (request.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 20000));
        // A wrong argument has its own error name, which lets a client tell its own mistake from a
        // refusal by the drive or the helper.
        QCOMPARE(pending.reply().errorName(), QStringLiteral("org.orvo.hubd.smart.Error.InvalidArgument"));
        QVERIFY(m_actions.selfTestRequests.isEmpty());
        m_publisher->remove(device);
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return !m_actions.selfTestRequests.isEmpty(); }, 20000));
    const FakeActions::Refresh asked = m_actions.selfTestRequests.takeFirst();
    QCOMPARE(asked.udi, device.udi() + QLatin1Char(' ') + request);
    QVERIFY(asked.interactive);
    // Gives a premature reply time to show up, as in the refresh test; the call has to wait for
    // the actions' outcome.
    QTest::qWait(50);
    QVERIFY(!pending.isFinished());
    asked.done(error);
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 20000));
    QCOMPARE(pending.reply().type(), error.isEmpty() ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage);
    if (!error.isEmpty()) {
        QCOMPARE(pending.reply().errorName(), failedError);
        QCOMPARE(pending.reply().errorMessage(), error);
    }
    // Only the row that starts a short test comes here, since the other StartSelfTest rows carry
    // an error or have returned above. That is why the sentence below can name the short test.
    if (method == QLatin1String("StartSelfTest") && error.isEmpty()) {
        const QJsonObject running = parsed(ataRunning);
        health->update(running, EarlyWarnings::assess(running), {}, QDateTime::currentDateTimeUtc());
        QCOMPARE(health->selfTest().value("type"), QVariant(argument));
        QCOMPARE(health->selfTest().value("text").toString(), QStringLiteral("The short test is running, 90% to go"));
        // Once it ended, the type is the log's.
        health->update(idle, EarlyWarnings::assess(idle), {}, QDateTime::currentDateTimeUtc());
        // A second running report after an idle one belongs to a test that was not started through
        // this object. The remembered type must have been dropped, or the old "short" would be
        // shown for a test whose type is unknown.
        health->update(running, EarlyWarnings::assess(running), {}, QDateTime::currentDateTimeUtc());
        QCOMPARE(health->selfTest().value("type"), QVariant(""));
    }
    m_publisher->remove(device);
}

// The guiless main creates a QCoreApplication, which provides the event loop the D-Bus traffic
// needs without requiring a display.
QTEST_GUILESS_MAIN(TestHealth)
#include "test_health.moc"
