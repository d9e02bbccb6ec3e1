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
#include <QTest>

namespace {

// Sends actions through Privileged::Action to a helper object registered on the test's own bus,
// and compares each job's error, data and temporary flag with what that helper was asked to
// answer. The action's name chooses the answer, so one object serves the echoed, failing and
// unanswered calls. runToEnd() carries most cases from execute() to the job's deletion;
// helperGoneMidCall() takes a helper in a process of its own, which it can kill. initTestCase()
// has to register the helper before the first action runs.
const QString helperId = QStringLiteral("org.orvo.test.helper");

// Answers by action name: echo the arguments, never answer, or fail with the error of
// "org.orvo.test.error.NAME": the helper's own NAME, or NAME itself when it is dotted.
class StandInHelper : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.test.helper")
public:
    // Both are written while a call is served in this thread's event loop, so a test may read them
    // once its job has finished.
    QVariantMap lastDetails;
    bool lastAllowedInteraction = false;

public Q_SLOTS:
    QVariantMap performAction(const QString &action, const QVariantMap &arguments, const QVariantMap &details)
    {
        lastDetails = details;
        // QDBusContext has the message only while the slot serves the call, so the flag is copied
        // here for the test to read later.
        lastAllowedInteraction = message().isInteractiveAuthorizationAllowed();
        const QString errorAction = QStringLiteral("org.orvo.test.error.");
        // For org.orvo.test.error.NotAuthorized the rest is NotAuthorized, sent as
        // org.orvo.test.helper.Error.NotAuthorized; a rest with a dot, such as
        // org.orvo.other.Error.Failed, is sent unchanged.
        if (action.startsWith(errorAction)) {
            const QString name = action.mid(errorAction.size());
            // After an error reply QtDBus ignores the slot's return value, so the return below
            // makes no second reply.
            sendErrorReply(name.contains(QLatin1Char('.')) ? name : helperId + QStringLiteral(".Error.") + name,
                           QStringLiteral("no"));
        } else if (action == QLatin1String("org.orvo.test.never")) {
            // Keeps QtDBus from replying on return; nothing replies later either, so the caller
            // waits for its own time-out.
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
        // The object comes before the name, so a caller that finds the name on the bus also finds
        // the object.
        QVERIFY(serving.registerObject(QStringLiteral("/"), &m_helper, QDBusConnection::ExportAllSlots));
        QVERIFY(serving.registerService(helperId));
    }

    void replyArrivesOnce()
    {
        Privileged::Action action(QStringLiteral("org.orvo.test.echo"));
        action.setHelperId(helperId);
        action.setDetails({{QStringLiteral("message"), QStringLiteral("Read it")}});
        action.addArgument(QStringLiteral("deviceName"), QStringLiteral("sda"));
        // The length is needed: the data begins with a zero byte, where a plain C string would
        // end.
        action.addArgument(QStringLiteral("blob"), QByteArray("\x00\x01", 2));
        QCOMPARE(action.authorizationStatus(), Privileged::AuthorizationStatus::Unknown);

        QVariantMap data;
        runToEnd(action, QString(), &data);
        // A failed check inside runToEnd() only returns from runToEnd(), so the test has to stop
        // itself before it looks at data.
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(data.value(QStringLiteral("deviceName")).toString(), QStringLiteral("sda"));
        QCOMPARE(data.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x00\x01", 2));
        QCOMPARE(m_helper.lastDetails.value(QStringLiteral("message")).toString(), QStringLiteral("Read it"));
        QCOMPARE(action.authorizationStatus(), Privileged::AuthorizationStatus::Authorized);
    }

    // The helper may have the user authenticate only when the message says so, and the message
    // says so only for an action that allows it.
    void interactiveAuthorizationFollowsTheAction_data()
    {
        QTest::addColumn<int>("setting"); // -1: left as it is
        QTest::addColumn<bool>("allowed");
        QTest::newRow("by default") << -1 << false;
        QTest::newRow("not allowed") << 0 << false;
        QTest::newRow("allowed") << 1 << true;
    }

    void interactiveAuthorizationFollowsTheAction()
    {
        QFETCH(int, setting);
        QFETCH(bool, allowed);
        Privileged::Action action(QStringLiteral("org.orvo.test.echo"));
        action.setHelperId(helperId);
        // At -1 the setter is not called at all, which leaves the action's own default to be
        // checked.
        if (setting >= 0) {
            action.setInteractiveAuthorizationAllowed(setting == 1);
        }
        QCOMPARE(action.isInteractiveAuthorizationAllowed(), allowed);
        // Set to the opposite of what is expected, so the last comparison holds only if the call
        // reached the helper and wrote the flag.
        m_helper.lastAllowedInteraction = !allowed;
        runToEnd(action, QString());
        QCOMPARE(m_helper.lastAllowedInteraction, allowed);
    }

    void refusalIsRemembered()
    {
        Privileged::Action action(QStringLiteral("org.orvo.test.error.NotAuthorized"));
        action.setHelperId(helperId);
        runToEnd(action, helperId + QStringLiteral(".Error.NotAuthorized"));
        // The job has deleted itself by now, so the refusal must have been kept outside the job.
        QCOMPARE(action.authorizationStatus(), Privileged::AuthorizationStatus::Denied);
    }

    void dottedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the monitor's action") << "org.orvo.hubd.smart.smartctl" << true;
        QTest::newRow("two elements") << "a.b" << true;
        QTest::newRow("underscore, dash, digit") << "_a.b-c9" << true;
        // The limit is 255 characters, as for D-Bus names: 2 for "a." and 253 more are accepted,
        // one more is not.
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
        // A regular expression ending in $ also matches before a final newline; this row catches a
        // check made that way.
        QTest::newRow("final newline") << "a.b\n" << false;
        QTest::newRow("non-ASCII letter") << QStringLiteral("\u00e4.b") << false;
    }

    void dottedNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        // One rule holds for both names: a bad action name makes the action invalid, and a bad
        // helper id leaves it without a helper.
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
        QTest::addColumn<bool>("temporary");

        // Milliseconds, for the rows whose answer does not depend on the time-out.
        const int minutes = Privileged::BusBackend::defaultTimeoutMs;
        QTest::newRow("missing helper") << "org.orvo.test.echo" << "org.orvo.test.absent" << minutes
                                        << "org.freedesktop.DBus.Error.ServiceUnknown" << true;
        QTest::newRow("no helper id") << "org.orvo.test.echo" << "" << minutes << Privileged::invalidActionError << false;
        QTest::newRow("invalid action") << "not an action" << helperId << minutes << Privileged::invalidActionError
                                        << false;
        // The helper stays silent here, so the short 300 ms time-out is what ends the call.
        QTest::newRow("no answer in time") << "org.orvo.test.never" << helperId << 300
                                           << "org.freedesktop.DBus.Error.NoReply" << true;
        // The helper's own errors: busy or unable just now, or a refusal that a new call would meet again.
        for (const auto &[name, temporary] : {std::pair{"LimitsExceeded", true}, std::pair{"Failed", true},
                                              std::pair{"NotAuthorized", false}, std::pair{"InvalidArgument", false},
                                              std::pair{"UnknownAction", false}, std::pair{"Unheardof", false}}) {
            QTest::newRow(name) << QStringLiteral("org.orvo.test.error.") + QLatin1String(name) << helperId << minutes
                                << helperId + QStringLiteral(".Error.") + QLatin1String(name) << temporary;
        }
        // Another helper's Failed is no error this helper names.
        QTest::newRow("another helper's Failed") << "org.orvo.test.error.org.orvo.other.Error.Failed" << helperId
                                                 << minutes << "org.orvo.other.Error.Failed" << false;
    }

    void failures()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, helper);
        QFETCH(int, timeoutMs);
        QFETCH(QString, error);
        QFETCH(bool, temporary);

        // Each row has a backend of its own, so the 300 ms of one row does not reach the others.
        Privileged::Action action(actionName, std::make_shared<Privileged::BusBackend>(timeoutMs));
        action.setHelperId(helper);
        action.addArgument(QStringLiteral("deviceName"), QStringLiteral("sda"));
        runToEnd(action, error, nullptr, temporary);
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
        bool temporary = false;
        // The values are copied inside the slot because the job deletes itself after finished().
        connect(job, &Privileged::Job::finished, this, [&](Privileged::Job *j) {
            errorName = j->errorName();
            temporary = j->isTemporaryFailure();
        });
        job->start();

        QDBusInterface mock(silent, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Mock"), m_bus.connection());
        // The helper must have the call before it is killed, or the test would meet a missing
        // service instead. A poll without a usable number counts as 0 and is tried again.
        QTRY_COMPARE_WITH_TIMEOUT(mock.call(QStringLiteral("CallsTaken")).arguments().value(0).toUInt(), 1u, 10000);
        QVERIFY(finished.isEmpty());
        // A kill leaves the process no chance to answer or to give up its name first.
        helper->kill();
        // The bus answers for the vanished helper long before the five-minute time-out.
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.size(), 1);
        // A time-out gives this same error name; only the 60-second limit on the wait above tells
        // the two apart.
        QCOMPARE(errorName, QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
        QVERIFY(temporary);
        QTRY_VERIFY(job.isNull());
    }

private:
    // Starts the action's job and checks that it ends exactly once, with data only on success.
    void runToEnd(const Privileged::Action &action, const QString &error, QVariantMap *dataOut = nullptr,
                  bool temporary = false)
    {
        QPointer<Privileged::Job> job = action.execute();
        QSignalSpy finished(job.data(), &Privileged::Job::finished);
        QString errorName;
        QVariantMap data;
        bool temporaryFailure = false;
        // Connected before start(), so the result is caught however soon the job ends.
        connect(job, &Privileged::Job::finished, this, [&](Privileged::Job *j) {
            errorName = j->errorName();
            data = j->data();
            temporaryFailure = j->isTemporaryFailure();
        });
        job->start();
        // The second start() must change nothing: the count below would show a second finished().
        job->start();
        // wait() counts only signals that arrive while it runs, so even a job refused for an
        // invalid action has to finish from the event loop, not inside start().
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 5000); // deleted itself after its one finished()
        // Counted after the job is gone, when no further signal can come from it.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(errorName, error);
        QCOMPARE(temporaryFailure, temporary);
        if (!error.isEmpty()) {
            QVERIFY(data.isEmpty());
        }
        // Reached only when the checks above passed, so the caller's map stays untouched after a
        // failure.
        if (dataOut) {
            *dataOut = data;
        }
    }

    // Declared before the helper, so it is built first and destroyed after it.
    TestBus m_bus{TestBus::Kind::System};
    StandInHelper m_helper;
};

QTEST_GUILESS_MAIN(TestPrivilegedAction)
#include "test_privilegedaction.moc"
