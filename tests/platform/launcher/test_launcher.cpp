// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop-entry lookup and detached launches, with entries in a private XDG data folder.
#include <launcher.h>

#include <desktopentries.h>
#include <testbus.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

class TestLauncher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void opensGioOnFirstLookup();
    void find_data();
    void find();
    void launchesDetached();
    void launchesWithArguments_data();
    void launchesWithArguments();
    void activatesOverDBusWithoutArguments();
    void nullServiceLaunchesNothing();
    void startsWithDefaultSignals();

private:
    void writeEntry(const QString &id, const QString &body) { QVERIFY(m_entries.write(id, body)); }
    // The argument count and arguments of the one start marked.
    QByteArray lastStart() const
    {
        const QByteArray line = m_entries.marks().value(0);
        return line.mid(line.indexOf(' ') + 1);
    }
    QString vanishingProgram() const { return m_services.filePath(QStringLiteral("vanishing")); }
    QString signalsFile() const { return QFileInfo(m_entries.markingProgram()).dir().filePath(QStringLiteral("signals")); }

    DesktopEntries m_entries; // before GIO's first use
    QTemporaryDir m_services; // the bus's activation files
    std::unique_ptr<TestBus> m_bus;
};

void TestLauncher::initTestCase()
{
    QVERIFY(m_entries.isValid());
    const QString script = m_entries.markingProgram();
    // GIO announces launches on the session bus, and activates D-Bus entries there: keep that off
    // the user's bus. The activation file starts the marking program as a desktop's bus would
    // start a GApplication, with the argument that tells it so.
    QVERIFY(m_services.isValid());
    QFile activation(m_services.filePath(QStringLiteral("org.example.Disks.service")));
    QVERIFY(activation.open(QIODevice::WriteOnly));
    activation.write(QStringLiteral("[D-BUS Service]\nName=org.example.Disks\nExec=%1 --gapplication-service\n").arg(script).toUtf8());
    activation.close();
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session, QStringList{m_services.path()});
    QVERIFY(m_bus->isValid());

    writeEntry(QStringLiteral("smart.desktop"),
               QStringLiteral("Type=Application\nName=Drive Health\nName[de]=Laufwerke\nExec=%1 %u\n").arg(script));
    writeEntry(QStringLiteral("gone.desktop"),
               QStringLiteral("Type=Application\nName=Gone\nExec=sh\nTryExec=/nonexistent/gone\n"));
    writeEntry(QStringLiteral("hidden.desktop"), QStringLiteral("Type=Application\nName=Hidden\nExec=sh\nHidden=true\n"));
    writeEntry(QStringLiteral("link.desktop"), QStringLiteral("Type=Link\nName=Link\nURL=https://example.org/\n"));
    writeEntry(QStringLiteral("shell.desktop"), QStringLiteral("Type=Application\nName=Shell\nExec=sh -c true\n"));
    writeEntry(QStringLiteral("noexec.desktop"), QStringLiteral("Type=Application\nName=Nothing\n"));
    // As Debian's GNOME Disks: started over D-Bus by desktops, with a program for arguments.
    writeEntry(QStringLiteral("org.example.Disks.desktop"),
               QStringLiteral("Type=Application\nName=Disks\nDBusActivatable=true\nExec=%1\n").arg(script));
    writeEntry(QStringLiteral("org.example.BusOnly.desktop"), QStringLiteral("Type=Application\nName=Bus only\nDBusActivatable=true\n"));
    // Its program goes after the lookup, as when its package is removed while the window is open.
    QFile vanishing(vanishingProgram());
    QVERIFY(vanishing.open(QIODevice::WriteOnly));
    vanishing.write("#!/bin/sh\n");
    vanishing.close();
    QVERIFY(vanishing.setPermissions(vanishing.permissions() | QFileDevice::ExeOwner));
    writeEntry(QStringLiteral("vanished.desktop"), QStringLiteral("Type=Application\nName=Vanished\nExec=%1\n").arg(vanishingProgram()));
    writeEntry(QStringLiteral("signals.desktop"),
               QStringLiteral("Type=Application\nName=Signals\nExec=sh -c \"grep ^Sig /proc/self/status > %1.new && mv %1.new %1\"\n")
                   .arg(signalsFile()));
}

// A process that never launches anything does not carry GIO.
void TestLauncher::opensGioOnFirstLookup()
{
    // Looks for the library among the files mapped into this process. An unreadable file counts as
    // "not mapped", which the check after the lookup would expose.
    const auto gioMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libgio-2.0.so");
    };
    QVERIFY(!gioMapped());
    QVERIFY(Launcher::Service::find(QStringLiteral("smart")));
    QVERIFY(gioMapped());
}

void TestLauncher::find_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("storageId");

    // The name is given without its suffix, and the service still reports the full
    // "smart.desktop".
    QTest::newRow("storage id") << "smart" << true << true << "smart.desktop";
    QTest::newRow("entry file name") << "smart.desktop" << true << true << "smart.desktop";
    QTest::newRow("program in PATH") << "shell" << true << true << "shell.desktop";
    QTest::newRow("unknown") << "missing" << false << false << QString();
    QTest::newRow("empty") << "" << false << false << QString();
    QTest::newRow("hidden") << "hidden" << false << false << QString();
    QTest::newRow("not an application") << "link" << false << false << QString();
    QTest::newRow("TryExec missing") << "gone" << false << false << QString();
    // An entry without a command is found but not valid, unlike the rows above, where find()
    // returns null.
    QTest::newRow("no command") << "noexec" << true << false << "noexec.desktop";
}

void TestLauncher::find()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(bool, valid);

    const Launcher::ServicePtr service = Launcher::Service::find(name);
    QCOMPARE(bool(service), found);
    // The storage id is compared only for services that were found; the empty value in the other
    // rows just fills the column.
    if (service) {
        QCOMPARE(service->isValid(), valid);
        QTEST(service->storageId(), "storageId");
    }
}

void TestLauncher::launchesDetached()
{
    const Launcher::ServicePtr service = Launcher::Service::find(QStringLiteral("smart"));
    QVERIFY(service);
    QCOMPARE(service->name(), QStringLiteral("Drive Health"));
    Launcher::launch(service);
    Launcher::launch(service);

    // The marks come from separate processes that finish at a time of their own, so the test polls
    // for up to 20 seconds. Two launches of one service must leave two marks.
    QTRY_COMPARE_WITH_TIMEOUT(m_entries.marks().size(), 2, 20000);
    const QByteArrayList lines = m_entries.marks();
    for (const QByteArray &line : lines) {
        // value() returns an empty field for a line that is too short, which then fails the
        // comparison with "0" instead of reading out of range.
        const QList<QByteArray> fields = line.split(' ');
        // Not our child, and started with no files.
        QVERIFY2(fields.value(0).toLongLong() != qint64(getpid()), line.constData());
        QCOMPARE(fields.value(1), QByteArray("0"));
    }
}

// Arguments reach the program one by one, never through a shell, also for an entry that desktops
// start over D-Bus (whose activation cannot carry them); where no program can take them, or it
// cannot be run, the caller learns so.
void TestLauncher::launchesWithArguments_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("mark");

    QTest::newRow("program") << "smart" << int(Launcher::Result::Started) << QByteArray("2 --block-device /dev/sdb");
    QTest::newRow("D-Bus activatable") << "org.example.Disks" << int(Launcher::Result::Started)
                                       << QByteArray("2 --block-device /dev/sdb");
    QTest::newRow("D-Bus only") << "org.example.BusOnly" << int(Launcher::Result::NoProgram) << QByteArray();
    QTest::newRow("program missing") << "vanished" << int(Launcher::Result::Failed) << QByteArray();
    QTest::newRow("no entry") << "missing" << int(Launcher::Result::NoService) << QByteArray();
}

void TestLauncher::launchesWithArguments()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, mark);
    m_entries.clearMarks();
    const Launcher::ServicePtr service = Launcher::Service::find(name);
    if (name == QLatin1String("vanished")) {
        QVERIFY(service);
        QVERIFY(QFile::remove(vanishingProgram()));
    }
    QString reason;
    const Launcher::Result result = Launcher::launch(service, {QStringLiteral("--block-device"), QStringLiteral("/dev/sdb")}, &reason);
    QTEST(int(result), "result");
    QCOMPARE(reason.isEmpty(), result != Launcher::Result::Failed);
    if (mark.isEmpty()) {
        QTest::qWait(200);
        QCOMPARE(m_entries.marks(), QByteArrayList());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_entries.marks().size(), 1, 20000);
    QCOMPARE(lastStart(), mark);

    // One argument each, whatever a shell would make of them.
    m_entries.clearMarks();
    QCOMPARE(Launcher::launch(Launcher::Service::find(name), {QStringLiteral("a b"), QStringLiteral("$(echo c)")}),
             Launcher::Result::Started);
    QTRY_COMPARE_WITH_TIMEOUT(m_entries.marks().size(), 1, 20000);
    QCOMPARE(lastStart(), QByteArray("2 a b $(echo c)"));
}

// Without arguments a D-Bus activatable entry is started as desktops start it: over the bus.
void TestLauncher::activatesOverDBusWithoutArguments()
{
    m_entries.clearMarks();
    QCOMPARE(Launcher::launch(Launcher::Service::find(QStringLiteral("org.example.Disks")), {}), Launcher::Result::Started);
    QTRY_COMPARE_WITH_TIMEOUT(m_entries.marks().size(), 1, 20000);
    QCOMPARE(lastStart(), QByteArray("1 --gapplication-service"));
}

void TestLauncher::nullServiceLaunchesNothing()
{
    // Both a null pointer and the result of a failed lookup have to be accepted; the test passes
    // when the two calls return.
    Launcher::launch(nullptr);
    Launcher::launch(Launcher::Service::find(QStringLiteral("missing")));
}

// Launched from a thread that blocks every signal (as GLib's own threads do) in a process that
// ignores SIGTERM, the application still starts with none blocked or ignored: SIGTERM ends it.
void TestLauncher::startsWithDefaultSignals()
{
    const Launcher::ServicePtr service = Launcher::Service::find(QStringLiteral("signals"));
    QVERIFY(service);
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    sigaction(SIGTERM, &ignore, &previous);
    Launcher::launch(service);
    sigaction(SIGTERM, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    QFile report(signalsFile());
    QTRY_VERIFY_WITH_TIMEOUT(report.exists(), 20000);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QByteArray status = report.readAll();
    QVERIFY2(status.contains("SigBlk:\t0000000000000000\n"), status.constData());
    QVERIFY2(status.contains("SigIgn:\t0000000000000000\n"), status.constData());
}

QTEST_GUILESS_MAIN(TestLauncher)
#include "test_launcher.moc"
