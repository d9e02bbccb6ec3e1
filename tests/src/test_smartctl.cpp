// SPDX-License-Identifier: GPL-2.0-or-later
// SMARTCtl's queue, action contents, reply handling and retries, against a privileged backend of our
// own and on a clock the test moves by hand.
#include "fakebackend.h"
#include "logcapture.h"
#include "smartctl.h"
#include "virtualclock.h"

#include <privilegedaction.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 day = 24 * 60 * 60 * 1000;

VirtualClock *theClock = nullptr;

QStringList retryLinesOf(const QStringList &lines)
{
    return lines.filter(QStringLiteral("trying again in"));
}

// The full reply, with JSON as raw bytes under data and the readable text under cliData.
// replies_data derives its damaged replies from it.
QVariantMap goodReply()
{
    return {{QStringLiteral("exitCode"), 0},
            {QStringLiteral("data"), QByteArray(R"({"smart_status":{"passed":true},"device":{"name":"/dev/sda"}})")},
            {QStringLiteral("cliData"), QStringLiteral("SMART overall-health self-assessment test result: PASSED")}};
}

} // namespace

class TestSMARTCtl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const char *name : {"sda", "sdb"}) {
            QFile node(m_dir.filePath(QLatin1String(name)));
            QVERIFY(node.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("sda")), m_dir.filePath(QStringLiteral("by-id-disk"))));
    }

    void init()
    {
        // A log capture switches the debug lines off when it ends; the "no data" line is expected.
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvo.quorle.disks.debug=true"));
        m_backend = std::make_shared<FakeBackend>();
        m_ctl = std::make_unique<TestableSMARTCtl>(m_backend);
    }

    // SMARTCtl goes first, while the test still holds the backend that its jobs point to.
    void cleanup()
    {
        m_ctl.reset();
        m_backend.reset();
    }

    void actionCarriesTheContract()
    {
        const QString link = m_dir.filePath(QStringLiteral("by-id-disk"));
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        m_ctl->run(link);

        QCOMPARE(m_backend->started.size(), 1);
        const Privileged::Action &action = m_backend->started.at(0)->action();
        QCOMPARE(action.name(), QStringLiteral("org.orvo.hubd.smart.smartctl"));
        QCOMPARE(action.helperId(), QStringLiteral("org.orvo.hubd.smart"));
        // The link is resolved for the helper, while the message keeps the path as given.
        QCOMPARE(action.arguments(), QVariantMap({{QStringLiteral("deviceName"), QStringLiteral("sda")}}));
        QCOMPARE(action.details().size(), 1);
        QCOMPARE(action.details().first().toString(), QStringLiteral("Read SMART report for storage device ") + link);
        // Nobody asked for this read: it must not bring up a password prompt.
        QVERIFY(!action.isInteractiveAuthorizationAllowed());

        m_backend->started.at(0)->finish(goodReply());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), link);
    }

    // The read's options become the action's arguments, and only when set.
    void optionsAsArguments_data()
    {
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<bool>("noWakeUp");
        QTest::addColumn<QVariantMap>("arguments");
        const QVariantMap plain{{QStringLiteral("deviceName"), QStringLiteral("sda")}};
        QVariantMap typed = plain;
        typed.insert(QStringLiteral("deviceType"), QStringLiteral("sat,12"));
        QVariantMap quiet = plain;
        quiet.insert(QStringLiteral("noWakeUp"), true);
        QVariantMap both = typed;
        both.insert(QStringLiteral("noWakeUp"), true);
        QTest::newRow("none") << QString() << false << plain;
        QTest::newRow("type") << QStringLiteral("sat,12") << false << typed;
        QTest::newRow("no wake-up") << QString() << true << quiet;
        QTest::newRow("both") << QStringLiteral("sat,12") << true << both;
    }

    void optionsAsArguments()
    {
        QFETCH(QString, deviceType);
        QFETCH(bool, noWakeUp);
        QFETCH(QVariantMap, arguments);
        m_ctl->run(m_dir.filePath(QStringLiteral("sda")), {deviceType, noWakeUp});
        QCOMPARE(m_backend->started.size(), 1);
        QCOMPARE(m_backend->started.at(0)->action().arguments(), arguments);
        // A read the user asks for carries them too.
        QVERIFY(m_backend->end(0, goodReply()));
        m_ctl->runForUser(m_dir.filePath(QStringLiteral("sda")), true, {deviceType, noWakeUp});
        QCOMPARE(m_backend->started.size(), 2);
        QCOMPARE(m_backend->started.at(1)->action().arguments(), arguments);
    }

    // The reply's type is kept per path until the next read of it ends; a drive asleep is
    // answered at once without a document and retried by nobody here.
    void typeAndSleepFromTheReply()
    {
        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        m_ctl->run(sda);
        QVariantMap typed = goodReply();
        typed.insert(QStringLiteral("deviceType"), QStringLiteral("sat"));
        QVERIFY(m_backend->end(0, typed));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!finished.at(0).at(1).value<QJsonDocument>().isNull());
        QCOMPARE(m_ctl->deviceType(sda), QStringLiteral("sat"));
        QVERIFY(!m_ctl->isAsleep(sda));

        LogCapture log;
        m_ctl->run(sda, {QStringLiteral("sat"), true});
        QVERIFY(m_backend->end(1, {{QStringLiteral("exitCode"), 2},
                                   {QStringLiteral("data"), QByteArray("Device is in STANDBY mode, exit(2)\n")},
                                   {QStringLiteral("cliData"), QString()},
                                   {QStringLiteral("deviceType"), QStringLiteral("sat")},
                                   {QStringLiteral("asleep"), true}}));
        QCOMPARE(finished.size(), 2);
        QVERIFY(finished.at(1).at(1).value<QJsonDocument>().isNull());
        QVERIFY(m_ctl->isAsleep(sda));
        QVERIFY(m_ctl->failureReason(sda).isEmpty());
        QVERIFY(!log.lines().filter(QStringLiteral("is asleep")).isEmpty());
        theClock->advance(day);
        QCOMPARE(m_backend->started.size(), 2);

        m_ctl->run(sda);
        QVERIFY(m_backend->end(2, goodReply()));
        QVERIFY(!m_ctl->isAsleep(sda));
        QVERIFY(m_ctl->deviceType(sda).isEmpty());
    }

    // A path that does not exist is not dropped: a job is still started, with an empty device
    // name.
    void missingPathGivesEmptyName()
    {
        m_ctl->run(m_dir.filePath(QStringLiteral("gone")));
        QCOMPARE(m_backend->startedNames, QStringList{QString()});
    }

    void queueRunsOneAtATimeInOrder()
    {
        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        const QString sdb = m_dir.filePath(QStringLiteral("sdb"));
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        m_ctl->run(sda);
        m_ctl->run(sdb);
        // The repeated path is not merged with the first request; it gets a job of its own.
        m_ctl->run(sda);
        QCOMPARE(m_backend->started.size(), 1);

        // When each finished arrives, the next queued request has already been started.
        QList<int> startedAtFinish;
        // Expected 2, 3, 3: the first finish finds the second job started, the second finds the
        // third, and the last has nothing left to start. The size never drops, as deleted jobs
        // leave null entries behind.
        connect(m_ctl.get(), &AbstractSMARTCtl::finished, this,
                [&] { startedAtFinish << m_backend->started.size(); });
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(m_backend->started.size(), i + 1);
            m_backend->started.at(i)->finish(goodReply());
            QTRY_COMPARE(finished.size(), i + 1);
        }
        QCOMPARE(m_backend->startedNames, (QStringList{QStringLiteral("sda"), QStringLiteral("sdb"), QStringLiteral("sda")}));
        QCOMPARE(startedAtFinish, (QList<int>{2, 3, 3}));
        QCOMPARE(finished.at(0).at(0).toString(), sda);
        QCOMPARE(finished.at(1).at(0).toString(), sdb);
        QCOMPARE(finished.at(2).at(0).toString(), sda);
    }

    void runFromFinishedWhenIdleStartsAtOnce()
    {
        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        const QString sdb = m_dir.filePath(QStringLiteral("sdb"));
        // The queue must already count as idle when finished goes out; otherwise the new request
        // would wait behind a job that is over. The path check keeps the handler from asking again
        // for sdb.
        connect(m_ctl.get(), &AbstractSMARTCtl::finished, this, [&](const QString &path) {
            if (path == sda) {
                m_ctl->run(sdb);
            }
        });
        m_ctl->run(sda);
        m_backend->started.at(0)->finish(goodReply());
        QTRY_COMPARE(m_backend->started.size(), 2);
        QCOMPARE(m_backend->startedNames.at(1), QStringLiteral("sdb"));
    }

    void replies_data()
    {
        QTest::addColumn<QVariantMap>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("documentEmpty");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("logsNoData");

        const QVariantMap good = goodReply();
        QVariantMap noData = good;
        noData.remove(QStringLiteral("data"));
        // A non-zero exit code does not suppress the text, which is still expected in the signal.
        noData.insert(QStringLiteral("exitCode"), 4);
        QVariantMap notJson = good;
        notJson.insert(QStringLiteral("data"), QByteArray("smartctl: this is not JSON"));
        QVariantMap noText = good;
        noText.remove(QStringLiteral("cliData"));

        QTest::newRow("complete") << good << QString() << false << good.value(QStringLiteral("cliData")).toString() << false;
        QTest::newRow("no data") << noData << QString() << true << good.value(QStringLiteral("cliData")).toString() << true;
        // Bytes did arrive, so the "no data" message is not expected, although the document ends
        // up empty.
        QTest::newRow("not JSON") << notJson << QString() << true << good.value(QStringLiteral("cliData")).toString() << false;
        QTest::newRow("no text") << noText << QString() << false << QString() << false;
        // The payload is complete, yet the error name wins: neither document nor text is passed
        // on.
        QTest::newRow("refused") << good << QStringLiteral("org.orvo.hubd.smart.Error.NotAuthorized") << true << QString() << true;
        QTest::newRow("empty") << QVariantMap() << QString() << true << QString() << true;
    }

    void replies()
    {
        QFETCH(QVariantMap, reply);
        QFETCH(QString, error);
        QFETCH(bool, documentEmpty);
        QFETCH(QString, text);
        QFETCH(bool, logsNoData);

        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        const QString sdb = m_dir.filePath(QStringLiteral("sdb"));
        if (logsNoData) {
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^looks like we got no data back for \"")
                                                                + QRegularExpression::escape(sda) + QStringLiteral("\" .* true$")));
        }
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        m_ctl->run(sda);
        m_ctl->run(sdb);
        m_backend->started.at(0)->finish(reply, error);
        QTRY_COMPARE(finished.size(), 1);
        // Whatever the reply, the queue goes on.
        QCOMPARE(m_backend->startedNames, (QStringList{QStringLiteral("sda"), QStringLiteral("sdb")}));
        const auto document = finished.at(0).at(1).value<QJsonDocument>();
        QCOMPARE(document.isEmpty(), documentEmpty);
        if (!documentEmpty) {
            QCOMPARE(document.object().value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString(),
                     QStringLiteral("/dev/sda"));
        }
        QCOMPARE(finished.at(0).at(2).toString(), text);
    }

    // A read that failed for a passing reason is tried again after each delay in turn, each retry
    // logged; once the last fails too, or at once for a failure that would come back the same, it
    // is answered without a report.
    void retries_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("retried");
        for (const char *name : {"ServiceUnknown", "NameHasNoOwner", "Disconnected", "NoReply"}) {
            QTest::newRow(name) << QStringLiteral("org.freedesktop.DBus.Error.") + QLatin1String(name) << true;
        }
        for (const auto &[name, retried] : {std::pair{"LimitsExceeded", true}, std::pair{"Failed", true},
                                            std::pair{"NotAuthorized", false}, std::pair{"InvalidArgument", false},
                                            std::pair{"UnknownAction", false}}) {
            QTest::newRow(name) << QStringLiteral("org.orvo.hubd.smart.Error.") + QLatin1String(name) << retried;
        }
    }

    void retries()
    {
        QFETCH(QString, error);
        QFETCH(bool, retried);
        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        LogCapture log;
        m_ctl->run(sda);

        const QString retryLine = QStringLiteral("reading \"%1\" failed with \"%2\" \"\" - trying again in %3 ms");
        QStringList expectedLines;
        // The default schedule, as documented: 30 s, 2 min, 10 min, 1 h.
        using namespace std::chrono_literals;
        const SMARTCtl::RetryDelays delays = retried ? SMARTCtl::RetryDelays{30s, 2min, 10min, 1h} : SMARTCtl::RetryDelays();
        for (const std::chrono::milliseconds delay : delays) {
            const int tries = m_backend->started.size();
            QVERIFY(m_backend->end(tries - 1, {}, error));
            expectedLines << retryLine.arg(sda, error).arg(delay.count());
            QCOMPARE(retryLinesOf(log.lines()), expectedLines);
            theClock->advance(delay.count() - 1);
            QCOMPARE(m_backend->started.size(), tries);
            QCOMPARE(finished.size(), 0);
            theClock->advance(1);
            QCOMPARE(m_backend->started.size(), tries + 1);
        }
        QVERIFY(m_backend->end(delays.size(), {}, error));
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.at(0).at(1).value<QJsonDocument>().isNull());
        QCOMPARE(m_backend->started.size(), delays.size() + 1);
        // Past the last retry the daily read takes over: nothing is left waiting.
        theClock->advance(day);
        QCOMPARE(m_backend->started.size(), delays.size() + 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(retryLinesOf(log.lines()), expectedLines);
    }

    // While one drive waits for its retry, the others are read; the retry that then succeeds gives
    // the report.
    void othersReadWhileOneWaits()
    {
        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        const QString sdb = m_dir.filePath(QStringLiteral("sdb"));
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        m_ctl->run(sda);
        m_ctl->run(sdb);
        QVERIFY(m_backend->end(0, {}, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));
        QCOMPARE(m_backend->startedNames, (QStringList{QStringLiteral("sda"), QStringLiteral("sdb")}));
        QVERIFY(m_backend->end(1, goodReply()));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), sdb);

        theClock->advance(SMARTCtl::defaultRetryDelays().first().count());
        QCOMPARE(m_backend->startedNames.value(2), QStringLiteral("sda"));
        QVERIFY(m_backend->end(2, goodReply()));
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished.at(1).at(0).toString(), sda);
        QVERIFY(!finished.at(1).at(1).value<QJsonDocument>().isNull());
    }

    // A new run() of a path whose read waits for a retry (or is under way, to fail for a passing
    // reason) takes over: the older read is answered without a report, once, and is not retried.
    void newRunOfAWaitingPath_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("waiting for its retry") << "waiting";
        QTest::newRow("retry queued behind another read") << "queued";
        QTest::newRow("under way") << "under way";
    }

    void newRunOfAWaitingPath()
    {
        QFETCH(QString, stage);
        const QString temporary = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        const QString sdb = m_dir.filePath(QStringLiteral("sdb"));
        const qint64 firstDelay = SMARTCtl::defaultRetryDelays().first().count();
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        m_ctl->run(sda);
        if (stage == QLatin1String("under way")) {
            m_ctl->run(sda);
            QVERIFY(m_backend->end(0, {}, temporary));
        } else {
            QVERIFY(m_backend->end(0, {}, temporary));
            if (stage == QLatin1String("queued")) {
                m_ctl->run(sdb);
                theClock->advance(firstDelay); // the retry is due, and waits behind sdb
            }
            QCOMPARE(finished.size(), 0);
            m_ctl->run(sda);
        }
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), sda);
        QVERIFY(finished.at(0).at(1).value<QJsonDocument>().isNull());

        // What is left is the new read alone.
        for (int i = 1; i < m_backend->started.size(); ++i) {
            QVERIFY(m_backend->end(i, goodReply()));
        }
        theClock->advance(day);
        QCOMPARE(m_backend->startedNames.count(QStringLiteral("sda")), 2);
        QTRY_COMPARE(finished.size(), stage == QLatin1String("queued") ? 3 : 2);
        QCOMPARE(finished.last().at(0).toString(), sda);
        QVERIFY(!finished.last().at(1).value<QJsonDocument>().isNull());
    }

    // A read the user asks for joins what is asked already, may prompt only when asked to, is not
    // retried, and says why it failed.
    void readForUser_data()
    {
        QTest::addColumn<QString>("stage"); // of a read of the path asked for before, if any
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<bool>("prompts"); // whether the read that runs may prompt
        QTest::newRow("alone, quiet") << "none" << false << false;
        QTest::newRow("alone, interactive") << "none" << true << true;
        QTest::newRow("joins one queued") << "queued" << true << true;
        QTest::newRow("joins one under way") << "under way" << true << false;
        QTest::newRow("pulls a waiting retry forward") << "waiting" << true << true;
    }

    void readForUser()
    {
        QFETCH(QString, stage);
        QFETCH(bool, interactive);
        QFETCH(bool, prompts);
        const QString temporary = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        const QString sdb = m_dir.filePath(QStringLiteral("sdb"));
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        if (stage == QLatin1String("none") || stage == QLatin1String("queued")) {
            m_ctl->run(sdb); // keeps the helper busy: what is asked next waits in the queue
        }
        if (stage != QLatin1String("none")) {
            m_ctl->run(sda);
        }
        if (stage == QLatin1String("waiting")) {
            QVERIFY(m_backend->end(0, {}, temporary));
        }
        m_ctl->runForUser(sda, interactive);
        if (m_backend->startedNames.last() == QLatin1String("sdb")) {
            QVERIFY(m_backend->end(0, goodReply()));
        }
        QCOMPARE(m_backend->startedNames.last(), QStringLiteral("sda"));
        QCOMPARE(m_backend->startedNames.count(QStringLiteral("sda")), stage == QLatin1String("waiting") ? 2 : 1);
        QCOMPARE(m_backend->started.last()->action().isInteractiveAuthorizationAllowed(), prompts);

        // It fails for a reason that may pass: one answer at once, with the reason, and no retry.
        QVERIFY(m_backend->end(m_backend->started.size() - 1, {}, temporary));
        QCOMPARE(finished.last().at(0).toString(), sda);
        QVERIFY(finished.last().at(1).value<QJsonDocument>().isNull());
        const auto ofSda = std::count_if(finished.cbegin(), finished.cend(),
                                         [&](const QList<QVariant> &answer) { return answer.at(0).toString() == sda; });
        QCOMPARE(ofSda, 1);
        QCOMPARE(m_ctl->failureReason(sda), temporary);
        QCOMPARE(m_ctl->failureError(sda), temporary);
        theClock->advance(day);
        QCOMPARE(m_backend->startedNames.count(QStringLiteral("sda")), stage == QLatin1String("waiting") ? 2 : 1);

        // The next read that succeeds clears the reason.
        m_ctl->run(sda);
        QVERIFY(m_backend->end(m_backend->started.size() - 1, goodReply()));
        QVERIFY(m_ctl->failureReason(sda).isEmpty());
        QVERIFY(m_ctl->failureError(sda).isEmpty());
    }

    // A user's read joining a read with the standby check turns the check off: a queued or waiting
    // read goes without it, and one under way that finds the drive asleep is read again at once,
    // awake and as interactive as the user asked, answered once, after that.
    void userWakesAJoinedRead_data()
    {
        QTest::addColumn<QString>("stage"); // of the read with the standby check
        QTest::addColumn<bool>("userNoWakeUp");
        QTest::addColumn<bool>("foundAsleep"); // what the first read of sda finds
        QTest::addColumn<QString>("reads"); // each read of sda: "check" or "awake", and "?" where it may prompt
        QTest::newRow("queued") << "queued" << false << false << "awake?";
        QTest::newRow("waiting for its retry") << "waiting" << false << false << "check awake?";
        QTest::newRow("under way, found asleep") << "under way" << false << true << "check awake?";
        QTest::newRow("under way, found awake") << "under way" << false << false << "check";
        QTest::newRow("under way, the user lets it sleep") << "under way" << true << true << "check";
    }

    void userWakesAJoinedRead()
    {
        QFETCH(QString, stage);
        QFETCH(bool, userNoWakeUp);
        QFETCH(bool, foundAsleep);
        QFETCH(QString, reads);
        const QString sda = m_dir.filePath(QStringLiteral("sda"));
        const QString sdb = m_dir.filePath(QStringLiteral("sdb"));
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        if (stage == QLatin1String("queued")) {
            m_ctl->run(sdb);
        }
        m_ctl->run(sda, {QString(), true});
        if (stage == QLatin1String("waiting")) {
            QVERIFY(m_backend->end(0, {}, QStringLiteral("org.freedesktop.DBus.Error.NoReply")));
        }
        m_ctl->runForUser(sda, true, {QString(), userNoWakeUp});
        if (stage == QLatin1String("queued")) {
            QVERIFY(m_backend->end(0, goodReply()));
            finished.clear();
        }
        QVariantMap asleep{{QStringLiteral("exitCode"), 2}, {QStringLiteral("asleep"), true},
                           {QStringLiteral("data"), QByteArray("Device is in STANDBY mode, exit(2)\n")}};
        QVERIFY(m_backend->end(m_backend->started.size() - 1, foundAsleep ? asleep : goodReply()));
        // A second read of the drive, if one started: the first one's job is gone by now.
        if (m_backend->startedNames.last() == QLatin1String("sda") && !m_backend->started.last().isNull()) {
            QCOMPARE(finished.size(), 0); // the first read of the drive is no answer
            QVERIFY(m_backend->end(m_backend->started.size() - 1, goodReply()));
        }
        QStringList seen;
        for (int i = 0; i < m_backend->started.size(); ++i) {
            if (m_backend->startedNames.at(i) == QLatin1String("sda")) {
                seen << QString::fromLatin1(m_backend->startedArguments.at(i).contains(QStringLiteral("noWakeUp")) ? "check" : "awake")
                        + QLatin1String(m_backend->startedInteractive.at(i) ? "?" : "");
            }
        }
        QCOMPARE(seen.join(QLatin1Char(' ')), reads);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(m_ctl->isAsleep(sda), foundAsleep && reads == QLatin1String("check"));
        QCOMPARE(finished.at(0).at(1).value<QJsonDocument>().isNull(), m_ctl->isAsleep(sda));
    }

    void noRetryAfterDestruction()
    {
        m_ctl->run(m_dir.filePath(QStringLiteral("sda")));
        QVERIFY(m_backend->end(0, {}, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));
        m_ctl.reset();
        theClock->advance(day);
        QCOMPARE(m_backend->started.size(), 1);
    }

    // Destroys SMARTCtl with one job running and one request queued. The late reply must reach
    // nobody, the job must still delete itself, and the queued request must never start.
    void noFinishedAfterDestruction()
    {
        m_ctl->run(m_dir.filePath(QStringLiteral("sda")));
        m_ctl->run(m_dir.filePath(QStringLiteral("sdb")));
        // Taken before the reset so that the job's own deletion can be observed afterwards.
        QPointer<FakeJob> job = m_backend->started.at(0);
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        m_ctl.reset();
        job->finish(goodReply());
        QTRY_VERIFY(job.isNull());
        QCOMPARE(finished.size(), 0);
        QCOMPARE(m_backend->started.size(), 1);
    }

private:
    // Shared by all tests of the class, while the two members below are replaced for each run.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeBackend> m_backend;
    std::unique_ptr<TestableSMARTCtl> m_ctl;
};

int main(int argc, char **argv)
{
    // Installed before the application exists; the main thread's data owns it from then on.
    theClock = new VirtualClock;
    QCoreApplication::setEventDispatcher(theClock);
    QCoreApplication app(argc, argv);
    TestSMARTCtl test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_smartctl.moc"
