// The settings panel's application runner, with desktop entries in a private XDG data folder.
#include "servicerunner.h"

#include <testbus.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestServiceRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void canRun_data();
    void canRun();
    void everySetNameLooksUpAndSignals();
    void everyRunLaunches();

private:
    std::unique_ptr<TestBus> m_bus;
    QTemporaryDir m_dir;
    QString m_mark;
};

void TestServiceRunner::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // GLib reads the data dirs once, so they are set before its first use.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("data/applications")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
    // GIO announces launches on the session bus; keep that off the user's bus.
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());

    m_mark = m_dir.filePath(QStringLiteral("mark"));
    const QString script = m_dir.filePath(QStringLiteral("leave-mark"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(m_mark).toUtf8());
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));

    const auto writeEntry = [this](const QString &id, const QString &body) {
        QFile entry(m_dir.filePath(QStringLiteral("data/applications/") + id));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\n" + body.toUtf8());
    };
    writeEntry(QStringLiteral("smart.desktop"), QStringLiteral("Name=Drive Health\nExec=%1\n").arg(script));
    writeEntry(QStringLiteral("gone.desktop"), QStringLiteral("Name=Gone\nExec=/nonexistent/gone\n"));
}

void TestServiceRunner::canRun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("canRun");

    QTest::newRow("installed") << "smart" << true;
    QTest::newRow("program missing") << "gone" << false;
    QTest::newRow("unknown") << "missing" << false;
    QTest::newRow("empty") << "" << false;
}

void TestServiceRunner::canRun()
{
    QFETCH(QString, name);
    ServiceRunner runner;
    QVERIFY(!runner.canRun());
    runner.setName(name);
    QCOMPARE(runner.name(), name);
    QTEST(runner.canRun(), "canRun");

    // The last name counts, also when it names nothing.
    runner.setName(QString());
    QVERIFY(!runner.canRun());
}

void TestServiceRunner::everySetNameLooksUpAndSignals()
{
    ServiceRunner runner;
    QStringList order;
    connect(&runner, &ServiceRunner::nameChanged, this, [&] { order << QStringLiteral("name"); });
    connect(&runner, &ServiceRunner::canRunChanged, this, [&] { order << QStringLiteral("canRun"); });
    runner.setName(QStringLiteral("smart"));
    runner.setName(QStringLiteral("smart"));
    QCOMPARE(order, QStringList({"name", "canRun", "name", "canRun"}));

    // The same name again is looked up again, so an entry installed in between is found.
    runner.setName(QStringLiteral("later"));
    QVERIFY(!runner.canRun());
    QFile entry(m_dir.filePath(QStringLiteral("data/applications/later.desktop")));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Later\nExec=sh\n");
    entry.close();
    // GIO learns of the new entry through a file monitor, which the event loop serves.
    QTRY_VERIFY_WITH_TIMEOUT((runner.setName(QStringLiteral("later")), runner.canRun()), 10000);
}

void TestServiceRunner::everyRunLaunches()
{
    ServiceRunner runner;
    runner.setName(QStringLiteral("smart"));
    QVERIFY(runner.canRun());
    runner.run();
    runner.run();

    const auto starts = [this] {
        QFile file(m_mark);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(starts(), 2, 20000);

    // Nothing to launch: nothing happens, and nothing breaks.
    runner.setName(QStringLiteral("missing"));
    runner.run();
    QTest::qWait(200);
    QCOMPARE(starts(), 2);
}

QTEST_GUILESS_MAIN(TestServiceRunner)
#include "test_servicerunner.moc"
