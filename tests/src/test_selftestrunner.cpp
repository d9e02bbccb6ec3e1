// SPDX-License-Identifier: GPL-2.0-or-later
// SelfTestRunner's action contents and its reading of the helper's and smartctl's answers,
// against a privileged backend of our own.
#include "fakebackend.h"
#include "selftestrunner.h"

#include <privilegedaction.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Checks how a self-test request becomes a privileged action and how the reply becomes one error
// string, empty when the test started. Each test calls request() on a fresh runner, looks at the
// job the fake backend recorded, then ends that job by its index to set off the callback. Two
// tests take their cases from data tables, and Command is declared as a metatype so that a table
// column can hold it.
Q_DECLARE_METATYPE(AbstractSelfTestRunner::Command)

class TestSelfTestRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared with the runner; the test's own reference lets it end jobs after the runner is gone.
    std::shared_ptr<FakeBackend> m_backend;
    std::unique_ptr<TestableSelfTestRunner> m_runner;

    QString sda() const { return m_dir.filePath(QStringLiteral("sda")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // An empty ordinary file plays the device node, so no real disk is touched.
        QFile node(sda());
        QVERIFY(node.open(QIODevice::WriteOnly));
    }

    // Runs before each data row as well as each test, so job indexes start from 0 every time.
    void init()
    {
        m_backend = std::make_shared<FakeBackend>();
        m_runner = std::make_unique<TestableSelfTestRunner>(m_backend);
    }

    void cleanup()
    {
        m_runner.reset();
        m_backend.reset();
    }

    // The bus's "extended" is smartctl's "long"; the type and interactivity are passed on.
    void actionCarriesTheContract_data()
    {
        QTest::addColumn<AbstractSelfTestRunner::Command>("command");
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<QVariantMap>("arguments");
        const QString name = QStringLiteral("deviceName");
        const QString test = QStringLiteral("test");
        QTest::newRow("short") << AbstractSelfTestRunner::Command::Short << QString()
                               << QVariantMap{{name, QStringLiteral("sda")}, {test, QStringLiteral("short")}};
        QTest::newRow("extended") << AbstractSelfTestRunner::Command::Extended << QString()
                                  << QVariantMap{{name, QStringLiteral("sda")}, {test, QStringLiteral("long")}};
        // The only row with a type. The maps are compared whole, so the other rows also require
        // that an empty type adds no "deviceType" key at all.
        QTest::newRow("conveyance through a bridge")
            << AbstractSelfTestRunner::Command::Conveyance << QStringLiteral("usbjmicron")
            << QVariantMap{{name, QStringLiteral("sda")}, {test, QStringLiteral("conveyance")},
                           {QStringLiteral("deviceType"), QStringLiteral("usbjmicron")}};
        // Aborting goes through the same action, as one more value of "test".
        QTest::newRow("abort") << AbstractSelfTestRunner::Command::Abort << QString()
                               << QVariantMap{{name, QStringLiteral("sda")}, {test, QStringLiteral("abort")}};
    }

    void actionCarriesTheContract()
    {
        QFETCH(AbstractSelfTestRunner::Command, command);
        QFETCH(QString, deviceType);
        QFETCH(QVariantMap, arguments);
        // Tells "not answered yet" (no value) from "answered without error" (an empty string),
        // which a plain QString could not.
        std::optional<QString> answer;
        m_runner->request(sda(), command, deviceType, true, [&answer](const QString &error) { answer = error; });
        // Also guards the at(0) below, as a failed comparison leaves the function.
        QCOMPARE(m_backend->started.size(), 1);
        const Privileged::Action &action = m_backend->started.at(0)->action();
        QCOMPARE(action.name(), QStringLiteral("org.orvo.hubd.smart.selftest"));
        QCOMPARE(action.helperId(), QStringLiteral("org.orvo.hubd.smart"));
        QCOMPARE(action.arguments(), arguments);
        QVERIFY(action.isInteractiveAuthorizationAllowed());
        // The message names the full path, while the helper is given just the name "sda".
        QVERIFY(action.details().value(QStringLiteral("message")).toString().endsWith(sda()));
        // Starting the job is not yet an answer; the callback has to wait for the reply.
        QVERIFY(!answer);
        // The callback runs within end(), so the answer can be checked on the next line without an
        // event loop.
        QVERIFY(m_backend->end(0, {{QStringLiteral("exitCode"), 0}, {QStringLiteral("data"), QByteArray("{}")}}));
        QCOMPARE(answer, std::optional<QString>(QString()));
    }

    // What comes back: started, smartctl's refusals in words, polkit's and the helper's failures.
    void answers_data()
    {
        QTest::addColumn<QVariantMap>("reply");
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<QString>("expected");
        const auto reply = [](int exitCode, const QByteArray &data) {
            return QVariantMap{{QStringLiteral("exitCode"), exitCode}, {QStringLiteral("data"), data}};
        };
        // The text goes into the JSON unescaped, so a row's message must not hold double quotes or
        // backslashes.
        const auto messages = [](const char *text) {
            return QByteArray("{\"smartctl\": {\"messages\": [{\"string\": \"") + text
                + "\", \"severity\": \"error\"}]}}";
        };
        QTest::newRow("started") << reply(0, "{}") << QString() << QString();
        // Bits 3 and up speak of the drive's health: the test started all the same.
        QTest::newRow("started on a failing drive") << reply(64 | 8, "{}") << QString() << QString();
        // Status 4 is bit 2, one of the low three, and so a refusal. The row above has 64 | 8 =
        // 72, whose low three bits are clear, and counts as started.
        QTest::newRow("one already running")
            << reply(4, messages("Can't start self-test without aborting current test (90% remaining),"))
            << QString() << QStringLiteral("A self-test is already running on the drive");
        // This row and the next differ in smartctl's wording but must give the same sentence.
        QTest::newRow("conveyance not offered") << reply(4, messages("Conveyance Self-test functions not supported"))
                                                << QString() << QStringLiteral("The drive does not offer this self-test");
        QTest::newRow("no self-tests at all") << reply(4, messages("Self-test functions not supported")) << QString()
                                              << QStringLiteral("The drive does not offer this self-test");
        // A message with no wording of its own is passed on whole behind a fixed prefix.
        QTest::newRow("another message") << reply(2, messages("Smartctl open device: /dev/sda failed: No such device"))
                                         << QString()
                                         << QStringLiteral("smartctl could not do it: Smartctl open device: /dev/sda failed: No such device");
        // With no JSON to take a message from, the exit status is all that can be reported.
        QTest::newRow("no message") << reply(4, "not JSON") << QString()
                                    << QStringLiteral("smartctl could not do it (exit status 4)");
        // The helper's and the bus's errors passed on by name, for the clients to say in words.
        QTest::newRow("polkit refused") << QVariantMap() << QStringLiteral("org.orvo.hubd.smart.Error.NotAuthorized")
                                        << QStringLiteral("org.orvo.hubd.smart.Error.NotAuthorized");
        QTest::newRow("no helper") << QVariantMap() << QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
                                   << QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
    }

    // Each row sends the same quiet conveyance request, so the expected text depends on the reply
    // and the error name alone.
    void answers()
    {
        QFETCH(QVariantMap, reply);
        QFETCH(QString, errorName);
        QFETCH(QString, expected);
        std::optional<QString> answer;
        m_runner->request(sda(), AbstractSelfTestRunner::Command::Conveyance, {}, false,
                          [&answer](const QString &error) { answer = error; });
        QVERIFY(m_backend->end(0, reply, errorName));
        // Comparing with a filled optional also fails if the callback never ran.
        QCOMPARE(answer, std::optional<QString>(expected));
    }

    // Requests go side by side, and none is answered after the runner is gone.
    void sideBySideAndNoneAfterTheEnd()
    {
        // Declared outside the runner's lifetime, so a callback arriving too late would still be
        // counted and seen.
        int answers = 0;
        m_runner->request(sda(), AbstractSelfTestRunner::Command::Short, {}, false, [&answers](const QString &) { ++answers; });
        m_runner->request(sda(), AbstractSelfTestRunner::Command::Abort, {}, false, [&answers](const QString &) { ++answers; });
        // Both jobs have started though neither has ended: the second did not wait for the first.
        QCOMPARE(m_backend->started.size(), 2);
        // Ended in reverse order, to show that an answer does not depend on the earlier request.
        // Exit code 0 is enough here, even without "data".
        QVERIFY(m_backend->end(1, {{QStringLiteral("exitCode"), 0}}));
        QCOMPARE(answers, 1);
        m_runner.reset();
        // The job outlives the runner and can still be ended, but its callback must stay silent:
        // the count remains 1.
        QVERIFY(m_backend->end(0, {{QStringLiteral("exitCode"), 0}}));
        QCOMPARE(answers, 1);
    }
};

QTEST_GUILESS_MAIN(TestSelfTestRunner)
#include "test_selftestrunner.moc"
