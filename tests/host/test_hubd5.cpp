// SPDX-License-Identifier: GPL-2.0-or-later
// hubd5 on a private session bus: module loading, the single bus name, shutdown on signals.
#include "testbus.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// Runs the real host program as a child process on a bus made for the tests and judges it from
// outside: by the owner of the bus name, the exit status, the lines on standard error and the log
// that the test module writes. initTestCase prepares the bus, the module folder and the log path,
// which the tests share and the hosts take over through arguments and environment. Each test keeps
// its processes in m_hosts. cleanup ends those still running and waits until the name is free,
// which init then demands before the next test.
const QString hostName = QStringLiteral("org.orvo.hubd5");

} // namespace

class TestHubd5 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loadsModulesAndSkipsBrokenOnes();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void refusesSecondInstance();
    void exitsWhenItsNameIsLost_data();
    void exitsWhenItsNameIsLost();
    void rejectsBadCommandLine_data();
    void rejectsBadCommandLine();

private:
    std::unique_ptr<QProcess> startHost(const QStringList &args);
    bool isNameOwned() const;
    QStringList logLines(qint64 pid) const;

    // Declared before m_hosts, so it is destroyed after it: no host process outlives its bus when
    // the test object goes.
    std::unique_ptr<TestBus> m_bus;
    QTemporaryDir m_moduleDir;
    QString m_logPath;
    // Holds pointers, so a QProcess stays where it is when the vector grows; refusesSecondInstance
    // keeps a reference to the first host while it adds a second.
    std::vector<std::unique_ptr<QProcess>> m_hosts;
};

void TestHubd5::initTestCase()
{
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    QVERIFY(m_moduleDir.isValid());
    // One good module, three that must be reported and skipped, and a file that is no library.
    const QList<QPair<QString, QString>> modules = {
        {QStringLiteral(TEST_MODULE), QStringLiteral("libgood.so")},
        {QStringLiteral(WRONG_VERSION_MODULE), QStringLiteral("libwrongversion.so")},
        {QStringLiteral(UNRESOLVED_MODULE), QStringLiteral("libunresolved.so")},
        {QStringLiteral(NOT_A_PLUGIN), QStringLiteral("libnotaplugin.so")},
    };
    for (const auto &module : modules) {
        // The copies get fixed names because the tests look for these names in the host's error
        // lines.
        QVERIFY2(QFile::copy(module.first, m_moduleDir.filePath(module.second)), qPrintable(module.first));
    }
    QFile readme(m_moduleDir.filePath(QStringLiteral("README.txt")));
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.write("not a module\n");
    readme.close();
    m_logPath = m_moduleDir.filePath(QStringLiteral("events.log"));
    // A child process copies the environment when it starts, so this has to be set before the
    // first startHost.
    qputenv("HUBD5_TEST_LOG", m_logPath.toLocal8Bit());
}

void TestHubd5::init()
{
    // The module only appends to the log, so lines of earlier tests would stay. The result is
    // ignored because there may be no log yet.
    QFile::remove(m_logPath);
    QVERIFY(!isNameOwned());
}

void TestHubd5::cleanup()
{
    for (auto &host : m_hosts) {
        // A failed check returns from the test at once and can leave its host running.
        if (host->state() != QProcess::NotRunning) {
            host->kill();
            host->waitForFinished(5000);
        }
    }
    m_hosts.clear();
    // The bus notices the end of a killed process on its own time, so the name is waited for, not
    // merely checked.
    QVERIFY(m_bus->waitForName(hostName, false));
}

std::unique_ptr<QProcess> TestHubd5::startHost(const QStringList &args)
{
    auto host = std::make_unique<QProcess>();
    host->setProcessChannelMode(QProcess::SeparateChannels);
    host->start(QStringLiteral(HUBD5_PATH), args);
    // The result is not looked at here: a host that did not start makes the caller's later checks
    // fail.
    host->waitForStarted(10000);
    return host;
}

bool TestHubd5::isNameOwned() const
{
    return m_bus->connection().interface()->isServiceRegistered(hostName).value();
}

QStringList TestHubd5::logLines(qint64 pid) const
{
    QFile file(m_logPath);
    QStringList lines;
    // No log yet counts as no lines, so that callers can poll until the module has written.
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    // The space belongs to the prefix: for process 12 it is "12 ", which does not match "123
    // started", while "12 started" gives "started".
    const QString prefix = QString::number(pid) + QLatin1Char(' ');
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix)) {
            lines << line.mid(prefix.size());
        }
    }
    return lines;
}

void TestHubd5::loadsModulesAndSkipsBrokenOnes()
{
    m_hosts.push_back(startHost({QStringLiteral("--plugin-dir"), m_moduleDir.path()}));
    QProcess &host = *m_hosts.back();
    QVERIFY(m_bus->waitForName(hostName));

    QDBusInterface module(hostName, QStringLiteral("/test"), QStringLiteral("org.orvo.hubd5.TestModule"),
                          m_bus->connection());
    // Asked once, without a retry: a host that answers calls before it has called the module's
    // start fails here.
    const QDBusReply<bool> started = module.call(QStringLiteral("isStarted"));
    QVERIFY2(started.isValid(), qPrintable(started.error().message()));
    QVERIFY(started.value());

    ::kill(pid_t(host.processId()), SIGTERM);
    QVERIFY(host.waitForFinished(10000));
    const QStringList errors =
        QString::fromUtf8(host.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly one line per broken module, each naming its file; the text file is not mentioned.
    QCOMPARE(errors.size(), 3);
    // One line for each of the three names and three lines in total leave no room for a line about
    // the good module or the text file.
    for (const char *name : {"libwrongversion.so", "libunresolved.so", "libnotaplugin.so"}) {
        QCOMPARE(errors.filter(QLatin1String(name)).size(), 1);
    }
    QVERIFY(errors.filter(QStringLiteral("hubd5_test_symbol_that_does_not_exist")).size() == 1);
    // The constructor of this module aborts, so a host that built it before comparing interface
    // ids would die instead of reporting the id.
    QVERIFY(errors.filter(QStringLiteral("org.orvo.hubd5.Module/0")).size() == 1);
}

void TestHubd5::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestHubd5::stopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    m_hosts.push_back(startHost({QStringLiteral("--plugin-dir"), m_moduleDir.path()}));
    QProcess &host = *m_hosts.back();
    QVERIFY(m_bus->waitForName(hostName));
    // An owned name does not prove that start has run, so the log is polled; an earlier signal
    // could find a module not yet started.
    QTRY_COMPARE_WITH_TIMEOUT(logLines(host.processId()), QStringList{QStringLiteral("started")}, 10000);
    // Saved now because processId() gives 0 once the process has ended, and the log is searched by
    // this number afterwards.
    const qint64 pid = host.processId();

    ::kill(pid_t(pid), signalNumber);
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    // Checked at once, without the wait that cleanup allows: the name must be free by the time the
    // exit is seen.
    QVERIFY(!isNameOwned());
    // The module is destroyed first, while the host still holds its name, and the name goes after.
    QCOMPARE(logLines(pid), (QStringList{QStringLiteral("started"), QStringLiteral("destroyed-owning")}));
}

void TestHubd5::refusesSecondInstance()
{
    m_hosts.push_back(startHost({QStringLiteral("--plugin-dir"), m_moduleDir.path()}));
    QProcess &first = *m_hosts.back();
    QVERIFY(m_bus->waitForName(hostName));
    const QString owner = m_bus->connection().interface()->serviceOwner(hostName).value();

    m_hosts.push_back(startHost({QStringLiteral("--plugin-dir"), m_moduleDir.path()}));
    QProcess &second = *m_hosts.back();
    // Taken before waiting, since the number is gone once the exit has been noticed.
    const qint64 secondPid = second.processId();
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    const QStringList errors =
        QString::fromUtf8(second.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Filtered, not counted in total, because the broken modules in the folder are reported too.
    QCOMPARE(errors.filter(QStringLiteral("already owned")).size(), 1);
    // The refused host built its modules but never started them.
    QCOMPARE(logLines(secondPid), QStringList{QStringLiteral("destroyed-not-owning")});

    QCOMPARE(first.state(), QProcess::Running);
    // The owner is the unique name of a connection, so equal values mean that the first host's
    // connection still holds the name.
    QCOMPARE(m_bus->connection().interface()->serviceOwner(hostName).value(), owner);
}

void TestHubd5::exitsWhenItsNameIsLost_data()
{
    QTest::addColumn<bool>("busEnds");
    QTest::addColumn<QString>("message");
    QTest::newRow("name released") << false << QStringLiteral("lost \"org.orvo.hubd5\"");
    QTest::newRow("bus gone") << true << QStringLiteral("lost the connection to the session bus");
}

// A host without its name serves nobody, and one started in its place would run beside it: it
// must exit with a failure, so that the session (Restart=on-failure) or bus activation starts
// a new one.
void TestHubd5::exitsWhenItsNameIsLost()
{
    QFETCH(bool, busEnds);
    QFETCH(QString, message);
    // A bus of its own for the host when it is to end; the test's bus stays.
    std::unique_ptr<TestBus> ownBus;
    if (busEnds) {
        ownBus = std::make_unique<TestBus>(TestBus::Kind::Session);
        QVERIFY(ownBus->isValid());
    }
    m_hosts.push_back(startHost({QStringLiteral("--plugin-dir"), m_moduleDir.path()}));
    // The host has its own copy of the environment by now. Pointing the variable back to the
    // shared bus here, ahead of the checks that may return early, keeps later tests on that bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLocal8Bit());
    QProcess &host = *m_hosts.back();
    // Refers to ownBus in the "bus gone" case, so it must not be used after the reset below.
    const TestBus &hostBus = busEnds ? *ownBus : *m_bus;
    QVERIFY(hostBus.waitForName(hostName));
    QTRY_COMPARE_WITH_TIMEOUT(logLines(host.processId()), QStringList{QStringLiteral("started")}, 10000);
    const qint64 pid = host.processId();

    if (busEnds) {
        ownBus.reset();
    } else {
        QDBusInterface module(hostName, QStringLiteral("/test"), QStringLiteral("org.orvo.hubd5.TestModule"),
                              m_bus->connection());
        // The slot runs inside the host process and uses its shared session connection, so the bus
        // takes the release as the host's own. The host must still answer this call.
        const QDBusReply<void> released = module.call(QStringLiteral("releaseHostName"));
        QVERIFY2(released.isValid(), qPrintable(released.error().message()));
    }
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 1);
    const QStringList errors =
        QString::fromUtf8(host.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Besides the lines of the broken modules, one that says why.
    QCOMPARE(errors.size(), 4);
    // The broken modules are reported while loading, so the reason for the exit has to come last.
    QVERIFY2(errors.last().contains(message), qPrintable(errors.last()));
    // The modules are torn down as on a signal.
    QCOMPARE(logLines(pid), (QStringList{QStringLiteral("started"), QStringLiteral("destroyed-not-owning")}));
}

void TestHubd5::rejectsBadCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing folder") << QStringList{QStringLiteral("--plugin-dir"), QStringLiteral("/nonexistent/modules")}
                                    << QStringLiteral("/nonexistent/modules");
    QTest::newRow("no folder given") << QStringList{QStringLiteral("--plugin-dir")} << QStringLiteral("--plugin-dir");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << QStringLiteral("--frobnicate");
}

void TestHubd5::rejectsBadCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    m_hosts.push_back(startHost(args));
    QProcess &host = *m_hosts.back();
    QVERIFY(host.waitForFinished(10000));
    // Differs from the 1 that a refused or orphaned host returns.
    QCOMPARE(host.exitCode(), 2);
    const QString errors = QString::fromUtf8(host.readAllStandardError());
    // One newline means one finished line: a usage text of several lines would fail here.
    QCOMPARE(errors.count(QLatin1Char('\n')), 1);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(!isNameOwned());
}

QTEST_GUILESS_MAIN(TestHubd5)
#include "test_hubd5.moc"
