// Desktop-entry lookup and detached launches, with entries in a private XDG data folder.
#include <launcher.h>

#include <testbus.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestLauncher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void find_data();
    void find();
    void launchesDetached();
    void nullServiceLaunchesNothing();

private:
    void writeEntry(const QString &id, const QString &body);

    std::unique_ptr<TestBus> m_bus;
    QTemporaryDir m_dir;
    QString m_mark;
};

void TestLauncher::writeEntry(const QString &id, const QString &body)
{
    QFile file(m_dir.filePath(QStringLiteral("data/applications/") + id));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\n" + body.toUtf8());
}

void TestLauncher::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // GLib reads the data dirs once, so they are set before its first use.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("data/applications")));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("home")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
    // GIO announces launches on the session bus; keep that off the user's bus.
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());

    m_mark = m_dir.filePath(QStringLiteral("mark"));
    const QString script = m_dir.filePath(QStringLiteral("leave-mark"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\necho \"$PPID $#\" >> '%1'\n").arg(m_mark).toUtf8());
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));

    writeEntry(QStringLiteral("smart.desktop"),
               QStringLiteral("Type=Application\nName=Drive Health\nName[de]=Laufwerke\nExec=%1 %u\n").arg(script));
    writeEntry(QStringLiteral("gone.desktop"),
               QStringLiteral("Type=Application\nName=Gone\nExec=sh\nTryExec=/nonexistent/gone\n"));
    writeEntry(QStringLiteral("hidden.desktop"), QStringLiteral("Type=Application\nName=Hidden\nExec=sh\nHidden=true\n"));
    writeEntry(QStringLiteral("link.desktop"), QStringLiteral("Type=Link\nName=Link\nURL=https://example.org/\n"));
    writeEntry(QStringLiteral("shell.desktop"), QStringLiteral("Type=Application\nName=Shell\nExec=sh -c true\n"));
    writeEntry(QStringLiteral("noexec.desktop"), QStringLiteral("Type=Application\nName=Nothing\n"));
}

void TestLauncher::find_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("storageId");

    QTest::newRow("storage id") << "smart" << true << true << "smart.desktop";
    QTest::newRow("entry file name") << "smart.desktop" << true << true << "smart.desktop";
    QTest::newRow("program in PATH") << "shell" << true << true << "shell.desktop";
    QTest::newRow("unknown") << "missing" << false << false << QString();
    QTest::newRow("empty") << "" << false << false << QString();
    QTest::newRow("hidden") << "hidden" << false << false << QString();
    QTest::newRow("not an application") << "link" << false << false << QString();
    QTest::newRow("TryExec missing") << "gone" << false << false << QString();
    QTest::newRow("no command") << "noexec" << true << false << "noexec.desktop";
}

void TestLauncher::find()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(bool, valid);

    const Launcher::ServicePtr service = Launcher::Service::find(name);
    QCOMPARE(bool(service), found);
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

    const auto markLines = [this] {
        QFile file(m_mark);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(markLines(), 2, 20000);
    QFile mark(m_mark);
    QVERIFY(mark.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = mark.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // Not our child, and started with no files.
        QVERIFY2(fields.value(0).toLongLong() != qint64(getpid()), line.constData());
        QCOMPARE(fields.value(1), QByteArray("0"));
    }
}

void TestLauncher::nullServiceLaunchesNothing()
{
    Launcher::launch(nullptr);
    Launcher::launch(Launcher::Service::find(QStringLiteral("missing")));
}

QTEST_GUILESS_MAIN(TestLauncher)
#include "test_launcher.moc"
