// The root helper, activated on a private system bus, with polkit mocked and a stand-in smartctl.
#include "smartctl.h"

#include <privilegedaction.h>
#include <testbus.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString helperName = QStringLiteral("org.orvo.hubd.smart");
const QString smartctlAction = QStringLiteral("org.orvo.hubd.smart.smartctl");
const QString errorPrefix = QStringLiteral("org.orvo.hubd.smart.Error.");
const QString fixture = QStringLiteral(DISKHEALTH_TEST_DATA "/smart-ata.json");

class TestableSMARTCtl : public SMARTCtl
{
public:
    TestableSMARTCtl()
        : SMARTCtl(std::make_shared<Privileged::BusBackend>())
    {
    }
};

struct Outcome {
    QString errorName;
    QVariantMap data;
};

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
        && (!permissions || file.setPermissions(permissions));
}

} // namespace

// QSKIP returns from the function it is written in, so this has to be a macro.
#define REQUIRE_NODES()                                                                                               \
    if (!m_haveNodes)                                                                                                  \
    QSKIP("needs root to make device nodes with mknod")

class TestHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_devDir = m_dir.filePath(QStringLiteral("dev"));
        QVERIFY(QDir().mkpath(m_devDir));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("services"))));
        QVERIFY(writeFile(dev(QStringLiteral("regular")), "not a device"));
        // Block and character nodes need root (CI runs as root); tests that use them skip otherwise.
        m_haveNodes = geteuid() == 0 && makeNode(QStringLiteral("sdx"), S_IFBLK) && makeNode(QStringLiteral("hang"), S_IFBLK)
            && makeNode(QStringLiteral("chr"), S_IFCHR)
            && QFile::link(dev(QStringLiteral("sdx")), dev(QStringLiteral("link")));

        // The stand-in smartctl records its argument vector, one run per line, and hangs for "hang".
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "printf '%s\\037' \"$@\" >> '%1'\n"
                                   "printf '\\n' >> '%1'\n"
                                   "for last in \"$@\"; do :; done\n"
                                   "case \"$last\" in */hang) echo $$ >> '%2'; exec sleep 600 ;; esac\n"
                                   "case \"$*\" in *--json*) cat '%3'; exit 4 ;; esac\n"
                                   "echo \"text report of $last\"\n"
                                   "exit 4\n")
                                   .arg(argvLog(), pidFile(), fixture);
        const QString smartctl = m_dir.filePath(QStringLiteral("smartctl"));
        QVERIFY(writeFile(smartctl, script.toUtf8(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Activation as the system bus would do it; the private bus is session-type, so the helper
        // learns the bus address from the activation environment.
        const QString service = QStringLiteral(
                                    "[D-BUS Service]\n"
                                    "Name=org.orvo.hubd.smart\n"
                                    "Exec=/bin/sh -c 'DBUS_SYSTEM_BUS_ADDRESS=\"$DBUS_STARTER_ADDRESS\" exec %1 "
                                    "--smartctl %2 --dev-dir %3 --smartctl-timeout 5 --idle-exit 2'\n")
                                    .arg(QStringLiteral(DISKHEALTH_HELPER), smartctl, m_devDir);
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("services/org.orvo.hubd.smart.service")), service.toUtf8()));

        m_bus = std::make_unique<TestBus>(TestBus::Kind::System, QStringList{m_dir.filePath(QStringLiteral("services"))});
        QVERIFY(m_bus->isValid());
        QVERIFY(m_bus->startMock(QStringLiteral("polkitd"), QStringLiteral("org.freedesktop.PolicyKit1")));

        m_monitor.setProcessChannelMode(QProcess::MergedChannels);
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--address"), m_bus->address(),
                         QStringLiteral("interface='org.freedesktop.PolicyKit1.Authority'")});
        QVERIFY(m_monitor.waitForStarted());
        // dbus-monitor gets and drops a name of its own once it listens.
        QTRY_VERIFY_WITH_TIMEOUT((m_monitorOutput += m_monitor.readAll()).contains("NameLost"), 10000);
    }

    void cleanupTestCase()
    {
        QFile pids(pidFile());
        if (pids.open(QIODevice::ReadOnly)) {
            for (const QByteArray &pid : pids.readAll().split('\n')) {
                if (pid.toInt() > 0) {
                    ::kill(pid.toInt(), SIGKILL);
                }
            }
        }
        m_monitor.kill();
        m_monitor.waitForFinished();
    }

    void init()
    {
        QFile::remove(argvLog());
        setAllowed(true);
    }

    void authorisedReadHasAllKeys()
    {
        REQUIRE_NODES();
        const Outcome outcome = call(QStringLiteral("sdx"));
        QCOMPARE(outcome.errorName, QString());

        QFile report(fixture);
        QVERIFY(report.open(QIODevice::ReadOnly));
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).userType(), int(QMetaType::Int));
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), 4);
        QCOMPARE(outcome.data.value(QStringLiteral("data")).userType(), int(QMetaType::QByteArray));
        QCOMPARE(outcome.data.value(QStringLiteral("data")).toByteArray(), report.readAll());
        QCOMPARE(outcome.data.value(QStringLiteral("cliData")).userType(), int(QMetaType::QString));
        QCOMPARE(outcome.data.value(QStringLiteral("cliData")).toString(),
                 QStringLiteral("text report of %1\n").arg(dev(QStringLiteral("sdx"))));

        // smartctl got an argument vector, with the validated node as the only outside part.
        const QString node = dev(QStringLiteral("sdx"));
        QCOMPARE(smartctlRuns(), (QList<QStringList>{{QStringLiteral("--all"), QStringLiteral("--json=c"), node},
                                                      {QStringLiteral("--all"), node}}));

        // polkit was asked about the caller, interactively, with the helper's own message.
        QTRY_VERIFY((m_monitorOutput += m_monitor.readAll()).contains("CheckAuthorization"));
        const QString asked = QString::fromUtf8(m_monitorOutput);
        QVERIFY(asked.contains(QStringLiteral("string \"system-bus-name\"")));
        QVERIFY(asked.contains(QStringLiteral("string \"%1\"").arg(QDBusConnection::systemBus().baseService())));
        QVERIFY(asked.contains(QStringLiteral("string \"%1\"").arg(smartctlAction)));
        QVERIFY(asked.contains(QStringLiteral("string \"polkit.message\"")));
        QVERIFY(asked.contains(QStringLiteral("string \"Read SMART report for storage device %1\"").arg(node)));
        QVERIFY(!asked.contains(QStringLiteral("caller's text")));
        QVERIFY(asked.contains(QStringLiteral("uint32 1")));
    }

    void unauthorisedNeverRuns()
    {
        REQUIRE_NODES();
        setAllowed(false);
        const Outcome outcome = call(QStringLiteral("sdx"));
        QCOMPARE(outcome.errorName, errorPrefix + QStringLiteral("NotAuthorized"));
        QVERIFY(outcome.data.isEmpty());
        QVERIFY(!QFile::exists(argvLog()));
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("deviceName");
        QTest::addColumn<bool>("needsNodes");
        QTest::addColumn<QString>("error");

        const QString invalid = errorPrefix + QStringLiteral("InvalidArgument");
        const auto row = [&](const char *tag, const QVariant &name, bool needsNodes = false) {
            QTest::newRow(tag) << smartctlAction << name << needsNodes << invalid;
        };
        row("empty", QString());
        row("absent", QVariant());
        row("not a string", 5);
        row("path", QStringLiteral("../dev/sdx"));
        row("absolute path", dev(QStringLiteral("sdx")));
        row("dot", QStringLiteral("."));
        row("dot dot", QStringLiteral(".."));
        row("option", QStringLiteral("-sdx"));
        row("long option", QStringLiteral("--scan"));
        row("control character", QStringLiteral("sd\nx"));
        row("too long", QString(256, QLatin1Char('a')));
        row("no such node", QStringLiteral("sdq"));
        row("regular file", QStringLiteral("regular"));
        row("symbolic link to a block device", QStringLiteral("link"), true);
        row("character device", QStringLiteral("chr"), true);
        QTest::newRow("unknown action") << QStringLiteral("org.orvo.hubd.smart.other") << QVariant(QStringLiteral("sdx"))
                                        << false << errorPrefix + QStringLiteral("UnknownAction");
    }

    void refusedRequests()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, deviceName);
        QFETCH(bool, needsNodes);
        QFETCH(QString, error);
        if (needsNodes) {
            REQUIRE_NODES();
        }
        const Outcome outcome = call(deviceName, action);
        QCOMPARE(outcome.errorName, error);
        QVERIFY(outcome.data.isEmpty());
        QVERIFY(!QFile::exists(argvLog()));
    }

    void hangingSmartctlIsBoundedAndQueueGoesOn()
    {
        REQUIRE_NODES();
        TestableSMARTCtl ctl;
        QSignalSpy finished(&ctl, &AbstractSMARTCtl::finished);
        ctl.run(dev(QStringLiteral("hang")));
        ctl.run(dev(QStringLiteral("sdx")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);

        QCOMPARE(finished.at(0).at(0).toString(), dev(QStringLiteral("hang")));
        QVERIFY(finished.at(0).at(1).value<QJsonDocument>().isEmpty());
        QVERIFY(finished.at(0).at(2).toString().isEmpty());
        QCOMPARE(finished.at(1).at(0).toString(), dev(QStringLiteral("sdx")));
        const QJsonDocument document = finished.at(1).at(1).value<QJsonDocument>();
        QVERIFY(document.object().contains(QStringLiteral("smart_status")));
        QVERIFY(!finished.at(1).at(2).toString().isEmpty());
    }

    void slowCallDoesNotHoldUpOthers()
    {
        REQUIRE_NODES();
        QPointer<Privileged::Job> slow = start(QStringLiteral("hang"));
        QSignalSpy slowFinished(slow.data(), &Privileged::Job::finished);
        QString slowError;
        connect(slow, &Privileged::Job::finished, this, [&](Privileged::Job *job) { slowError = job->errorName(); });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argvLog()), 30000);

        const Outcome quick = call(QStringLiteral("sdx"));
        QCOMPARE(quick.errorName, QString());
        QVERIFY(slowFinished.isEmpty());
        QVERIFY(slowFinished.wait(60000));
        QCOMPARE(slowError, errorPrefix + QStringLiteral("Failed"));
    }

    void helperKilledMidCallEndsTheJob()
    {
        REQUIRE_NODES();
        QPointer<Privileged::Job> job = start(QStringLiteral("hang"));
        QSignalSpy finished(job.data(), &Privileged::Job::finished);
        QVariantMap data{{QStringLiteral("unset"), true}};
        connect(job, &Privileged::Job::finished, this, [&](Privileged::Job *j) { data = j->data(); });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argvLog()), 30000);

        const uint pid = m_bus->connection().interface()->servicePid(helperName);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.size(), 1);
        QVERIFY(data.isEmpty());
    }

    void exitsWhenIdleAndComesBack()
    {
        // Any answered call activates the helper; an unknown action needs no device node.
        QCOMPARE(call(QStringLiteral("sdx"), QStringLiteral("org.orvo.hubd.smart.other")).errorName,
                 errorPrefix + QStringLiteral("UnknownAction"));
        QVERIFY(m_bus->waitForName(helperName, false, 30000));
        QCOMPARE(call(QStringLiteral("sdx"), QStringLiteral("org.orvo.hubd.smart.other")).errorName,
                 errorPrefix + QStringLiteral("UnknownAction"));
    }

    void callsDeliveredAtTheIdleExitAreAnswered()
    {
        // Hold the helper still past its idle time and queue calls for it: when it goes on, its
        // idle exit and the calls meet. Each call must be answered, by it or by a new helper.
        const auto unknownAction = QStringLiteral("org.orvo.hubd.smart.other");
        QCOMPARE(call(QStringLiteral("sdx"), unknownAction).errorName, errorPrefix + QStringLiteral("UnknownAction"));
        const uint pid = m_bus->connection().interface()->servicePid(helperName);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QTest::qWait(2500); // past the idle time of 2 s

        QStringList answers;
        constexpr int calls = 20;
        for (int i = 0; i < calls; ++i) {
            connect(start(QStringLiteral("sdx"), unknownAction), &Privileged::Job::finished, this,
                    [&](Privileged::Job *job) { answers << job->errorName(); });
        }
        QTest::qWait(200); // the calls reach the bus and are routed to the stopped helper
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), calls, 60000);
        answers.removeAll(errorPrefix + QStringLiteral("UnknownAction"));
        QVERIFY2(answers.isEmpty(), qPrintable(answers.join(QLatin1String(", "))));
        QVERIFY(m_bus->waitForName(helperName, false, 30000)); // and it did exit
    }

private:
    QString dev(const QString &name) const { return m_devDir + QLatin1Char('/') + name; }
    QString argvLog() const { return m_dir.filePath(QStringLiteral("argv.log")); }
    QString pidFile() const { return m_dir.filePath(QStringLiteral("pids")); }

    bool makeNode(const QString &name, mode_t type) const
    {
        return mknod(QFile::encodeName(dev(name)).constData(), type | 0600, makedev(7, 250)) == 0;
    }

    void setAllowed(bool allowed)
    {
        QDBusInterface mock(QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                            QStringLiteral("org.freedesktop.DBus.Mock"), m_bus->connection());
        const QDBusMessage reply =
            mock.call(QStringLiteral("SetAllowed"), allowed ? QStringList{smartctlAction} : QStringList());
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    QPointer<Privileged::Job> start(const QVariant &deviceName, const QString &actionName = smartctlAction)
    {
        Privileged::Action action(actionName);
        action.setHelperId(helperName);
        // The helper must ignore this and show its own text.
        action.setDetails({{QStringLiteral("message"), QStringLiteral("caller's text")}});
        if (deviceName.isValid()) {
            action.addArgument(QStringLiteral("deviceName"), deviceName);
        }
        QPointer<Privileged::Job> job = action.execute();
        job->start();
        return job;
    }

    Outcome call(const QVariant &deviceName, const QString &actionName = smartctlAction)
    {
        Outcome outcome{QStringLiteral("not finished"), {}};
        QPointer<Privileged::Job> job = start(deviceName, actionName);
        QSignalSpy finished(job.data(), &Privileged::Job::finished);
        connect(job, &Privileged::Job::finished, this, [&](Privileged::Job *j) {
            outcome = {j->errorName(), j->data()};
        });
        finished.wait(60000);
        return outcome;
    }

    QList<QStringList> smartctlRuns() const
    {
        QFile log(argvLog());
        QList<QStringList> runs;
        if (!log.open(QIODevice::ReadOnly)) {
            return runs;
        }
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (!line.isEmpty()) {
                QStringList run = QString::fromUtf8(line).split(QChar(0x1f));
                run.removeLast(); // every argument ends with the separator
                runs << run;
            }
        }
        return runs;
    }

    QTemporaryDir m_dir;
    QString m_devDir;
    bool m_haveNodes = false;
    std::unique_ptr<TestBus> m_bus;
    QProcess m_monitor;
    QByteArray m_monitorOutput;
};

QTEST_GUILESS_MAIN(TestHelper)
#include "test_helper.moc"
