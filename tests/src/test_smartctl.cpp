// SPDX-License-Identifier: GPL-2.0-or-later
// SMARTCtl's queue, action contents and reply handling, against a privileged backend of our own.
#include "smartctl.h"

#include <privilegedaction.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Drives SMARTCtl with jobs that the test ends by hand, checking what it asks of the helper, in
// what order, and what it passes on from a reply. A run() leads to a job from FakeBackend; when
// that job begins it enters itself in the backend's lists, and the test later calls finish() on
// it. The outcome arrives in the finished signal as path, JSON document and text. A fresh backend
// and SMARTCtl are made for each test function and data row, so started.at(0) is the first job of
// that run.
class FakeBackend;

// Does no work and never ends by itself, so a test can look at the queue while the job is still
// pending.
class FakeJob : public Privileged::Job
{
public:
    FakeJob(const Privileged::Action &action, FakeBackend *backend)
        : Job(action)
        , m_backend(backend)
    {
    }
    using Job::action;
    // Ends the job from the test; the default empty error name means success.
    void finish(const QVariantMap &data, const QString &errorName = {}) { complete(data, errorName); }

protected:
    void begin() override;

private:
    // Not owned. The backend must still exist when the job begins, the one place where this is
    // used.
    FakeBackend *m_backend;
};

class FakeBackend : public Privileged::Backend
{
public:
    // Creating a job records nothing; it enters the lists when it begins, so they show what was
    // really started.
    Privileged::Job *createJob(const Privileged::Action &action) override { return new FakeJob(action, this); }

    // Started jobs in order; a job removes nothing when it deletes itself, hence QPointer.
    QList<QPointer<FakeJob>> started;
    // Kept as copies, since a finished job is deleted and its entry in started turns null.
    QStringList startedNames;
};

void FakeJob::begin()
{
    m_backend->started.append(this);
    m_backend->startedNames.append(action().arguments().value(QStringLiteral("deviceName")).toString());
}

// Makes the constructor that takes a backend available to the tests; the behaviour is SMARTCtl's
// own.
class TestableSMARTCtl : public SMARTCtl
{
public:
    explicit TestableSMARTCtl(std::shared_ptr<Privileged::Backend> backend)
        : SMARTCtl(std::move(backend))
    {
    }
};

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
        // Empty ordinary files stand in for device nodes: only their paths matter, as no job opens
        // them.
        for (const char *name : {"sda", "sdb"}) {
            QFile node(m_dir.filePath(QLatin1String(name)));
            QVERIFY(node.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("sda")), m_dir.filePath(QStringLiteral("by-id-disk"))));
        // The rows that expect the "no data" message need debug output enabled; without it the
        // message would never appear and they would fail.
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvo.quorle.disks.debug=true"));
    }

    void init()
    {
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

        // No event loop has run since run(), so an idle queue starts its job within the call.
        QCOMPARE(m_backend->started.size(), 1);
        // A reference into the job, so it must not be used after finish(), which lets the job
        // delete itself.
        const Privileged::Action &action = m_backend->started.at(0)->action();
        QCOMPARE(action.name(), QStringLiteral("org.orvo.hubd.smart.smartctl"));
        QCOMPARE(action.helperId(), QStringLiteral("org.orvo.hubd.smart"));
        // The link is resolved for the helper, while the message keeps the path as given.
        QCOMPARE(action.arguments(), QVariantMap({{QStringLiteral("deviceName"), QStringLiteral("sda")}}));
        QCOMPARE(action.details().size(), 1);
        QCOMPARE(action.details().first().toString(), QStringLiteral("Read SMART report for storage device ") + link);

        m_backend->started.at(0)->finish(goodReply());
        // The spy waits for a new signal, so this also shows that finished comes through the event
        // loop and not from inside finish().
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).toString(), link);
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
            // Besides silencing the message, this fails the row if it never appears, so it has to
            // be set up before the reply. The path is escaped because it may contain characters
            // special to a regular expression.
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^looks like we got no data back for \"")
                                                                + QRegularExpression::escape(sda) + QStringLiteral("\" .* true$")));
        }
        QSignalSpy finished(m_ctl.get(), &AbstractSMARTCtl::finished);
        m_ctl->run(sda);
        m_ctl->run(sdb);
        m_backend->started.at(0)->finish(reply, error);
        QVERIFY(finished.wait());
        // One signal only: the job for sdb has started but is never finished here.
        QCOMPARE(finished.size(), 1);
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

QTEST_GUILESS_MAIN(TestSMARTCtl)
#include "test_smartctl.moc"
