// SPDX-License-Identifier: GPL-2.0-or-later
// The privileged-action layer against a stand-in helper served on a private system bus.
#include <privilegedaction.h>
#include <testbus.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Runs Privileged::Action jobs over a private system bus and checks their error, data and
// authorization status. initTestCase() puts a helper object on the bus, and its answer depends on
// the action name. The tests that run a job go through runToEnd(), except helperGoneMidCall(),
// which needs a helper in a process of its own that it can kill between start and finish. Jobs
// delete themselves after finished(), so results are copied inside the signal handler and the job
// is watched through a QPointer.
const QString helperId = QStringLiteral("org.orvo.test.helper");

// Answers by action name: echo the arguments, refuse, or never answer.
class StandInHelper : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.test.helper")
public:
    // What the latest call brought along, kept so that a test can look at it once the job has
    // ended.
    QVariantMap lastDetails;
    bool lastAllowedInteraction = false;

public Q_SLOTS:
    QVariantMap performAction(const QString &action, const QVariantMap &arguments, const QVariantMap &details)
    {
        lastDetails = details;
        lastAllowedInteraction = message().isInteractiveAuthorizationAllowed();
        if (action == QLatin1String("org.orvo.test.deny")) {
            // sendErrorReply() also marks the reply as delayed, so the return value below is not
            // sent as a second answer.
            sendErrorReply(helperId + QStringLiteral(".Error.NotAuthorized"), QStringLiteral("no"));
        } else if (action == QLatin1String("org.orvo.test.never")) {
            // The reply is declared delayed and then never sent, which leaves the caller to its
            // own time-out.
            setDelayedReply(true);
        }
        return arguments;
    }
};

} // namespace

class TestPrivilegedAction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bus.isValid());
        QDBusConnection serving = m_bus.connection();
        // The object is registered before the name, so whoever sees the name can already call it.
        // ExportAllSlots is needed because performAction() is not marked scriptable.
        QVERIFY(serving.registerObject(QStringLiteral("/"), &m_helper, QDBusConnection::ExportAllSlots));
        QVERIFY(serving.registerService(helperId));
    }

    void replyArrivesOnce()
    {
        Privileged::Action action(QStringLiteral("org.orvo.test.echo"));
        action.setHelperId(helperId);
        action.setDetails({{QStringLiteral("message"), QStringLiteral("Read it")}});
        action.addArgument(QStringLiteral("deviceName"), QStringLiteral("sda"));
        // The length is given because the data starts with a zero byte, where a C string would
        // end.
        action.addArgument(QStringLiteral("blob"), QByteArray("\x00\x01", 2));
        QCOMPARE(action.authorizationStatus(), Privileged::AuthorizationStatus::Unknown);

        QVariantMap data;
        runToEnd(action, QString(), &data);
        // A failed check inside runToEnd() returns from that function alone, so the test has to
        // ask before it goes on to use data.
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(data.value(QStringLiteral("deviceName")).toString(), QStringLiteral("sda"));
        QCOMPARE(data.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x00\x01", 2));
        QCOMPARE(m_helper.lastDetails.value(QStringLiteral("message")).toString(), QStringLiteral("Read it"));
        // Executing may ask the user to authenticate: the helper learns it from the message flag.
        QVERIFY(m_helper.lastAllowedInteraction);
        QCOMPARE(action.authorizationStatus(), Privileged::AuthorizationStatus::Authorized);
    }

    void refusalIsRemembered()
    {
        Privileged::Action action(QStringLiteral("org.orvo.test.deny"));
        action.setHelperId(helperId);
        runToEnd(action, helperId + QStringLiteral(".Error.NotAuthorized"));
        // The status belongs to the action and is still there after the job has deleted itself.
        QCOMPARE(action.authorizationStatus(), Privileged::AuthorizationStatus::Denied);
    }

    void dottedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the monitor's action") << "org.orvo.hubd.smart.smartctl" << true;
        QTest::newRow("two elements") << "a.b" << true;
        QTest::newRow("underscore, dash, digit") << "_a.b-c9" << true;
        // 2 characters of "a." plus 253 make 255, the longest name D-Bus allows; the next row is
        // one longer.
        QTest::newRow("255 characters") << QStringLiteral("a.") + QString(253, QLatin1Char('b')) << true;
        QTest::newRow("256 characters") << QStringLiteral("a.") + QString(254, QLatin1Char('b')) << false;
        QTest::newRow("one element") << "single" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("leading dot") << ".a.b" << false;
        QTest::newRow("empty element") << "a..b" << false;
        QTest::newRow("trailing dot") << "a.b." << false;
        QTest::newRow("element starting with a digit") << "a.9b" << false;
        QTest::newRow("element starting with a dash") << "a.-b" << false;
        QTest::newRow("space") << "a b.c" << false;
        // A regular expression ending in $ would also match before a final newline, so this row
        // demands a match to the very end.
        QTest::newRow("final newline") << "a.b\n" << false;
        QTest::newRow("non-ASCII letter") << QStringLiteral("\u00e4.b") << false;
    }

    void dottedNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        // Action names and helper ids follow the same rules, so each row is tried as both.
        QCOMPARE(Privileged::Action(name).isValid(), valid);
        Privileged::Action action(QStringLiteral("org.orvo.test.echo"));
        action.setHelperId(name);
        QCOMPARE(action.hasHelper(), valid);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QString>("helper");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("error");

        // The default time-out is longer than the 60 seconds runToEnd() waits. A row using it
        // passes only if the error arrives by itself, not through the time-out.
        const int minutes = Privileged::BusBackend::defaultTimeoutMs;
        QTest::newRow("missing helper") << "org.orvo.test.echo" << "org.orvo.test.absent" << minutes
                                        << "org.freedesktop.DBus.Error.ServiceUnknown";
        QTest::newRow("no helper id") << "org.orvo.test.echo" << "" << minutes << Privileged::invalidActionError;
        QTest::newRow("invalid action") << "not an action" << helperId << minutes << Privileged::invalidActionError;
        // Here the time-out is what is tested: the helper stays silent and the job has to give up
        // after 300 ms.
        QTest::newRow("no answer in time") << "org.orvo.test.never" << helperId << 300
                                           << "org.freedesktop.DBus.Error.NoReply";
    }

    void failures()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, helper);
        QFETCH(int, timeoutMs);
        QFETCH(QString, error);

        Privileged::Action action(actionName, std::make_shared<Privileged::BusBackend>(timeoutMs));
        action.setHelperId(helper);
        action.addArgument(QStringLiteral("deviceName"), QStringLiteral("sda"));
        runToEnd(action, error);
    }

    void helperGoneMidCall()
    {
        const QString silent = QStringLiteral("org.orvo.test.silent");
        QProcess *helper = m_bus.startMock(QStringLiteral(DISKHEALTH_SILENT_HELPER), silent);
        QVERIFY(helper);
        Privileged::Action action(QStringLiteral("org.orvo.test.action"));
        action.setHelperId(silent);
        QPointer<Privileged::Job> job = action.execute();
        QSignalSpy finished(job.data(), &Privileged::Job::finished);
        QString errorName;
        // Read while the signal is delivered, since the job is gone soon afterwards.
        connect(job, &Privileged::Job::finished, this, [&](Privileged::Job *j) { errorName = j->errorName(); });
        job->start();

        QDBusInterface mock(silent, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Mock"), m_bus.connection());
        // Waits until the helper has counted the call as taken. Killed any earlier, it might never
        // have received the call, and the test would cover a different failure. An error reply
        // reads as 0 and is simply polled again.
        QTRY_COMPARE_WITH_TIMEOUT(mock.call(QStringLiteral("CallsTaken")).arguments().value(0).toUInt(), 1u, 10000);
        QVERIFY(finished.isEmpty());
        helper->kill();
        // The bus answers for the vanished helper long before the five-minute time-out.
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(errorName, QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
        QTRY_VERIFY(job.isNull());
    }

private:
    // Starts the action's job and checks that it ends exactly once, with data only on success.
    void runToEnd(const Privileged::Action &action, const QString &error, QVariantMap *dataOut = nullptr)
    {
        QPointer<Privileged::Job> job = action.execute();
        QSignalSpy finished(job.data(), &Privileged::Job::finished);
        QString errorName;
        QVariantMap data;
        connect(job, &Privileged::Job::finished, this, [&](Privileged::Job *j) {
            errorName = j->errorName();
            data = j->data();
        });
        job->start();
        // The second start() must have no effect; the count of finished() below would show a
        // second run.
        job->start();
        // wait() looks for a signal emitted after it is called, so finished() has to come from the
        // event loop and not from within start().
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 5000); // deleted itself after its one finished()
        // Counted once the job is gone, when no further finished() can follow.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(errorName, error);
        if (!error.isEmpty()) {
            QVERIFY(data.isEmpty());
        }
        if (dataOut) {
            *dataOut = data;
        }
    }

    // Declared before the helper and so destroyed after it: the bus outlives the object served on
    // it.
    TestBus m_bus{TestBus::Kind::System};
    StandInHelper m_helper;
};

QTEST_GUILESS_MAIN(TestPrivilegedAction)
#include "test_privilegedaction.moc"
