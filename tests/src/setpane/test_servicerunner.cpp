// SPDX-License-Identifier: GPL-2.0-or-later
// The settings panel's application runner, with desktop entries in a private XDG data folder.
#include "servicerunner.h"

#include <desktopentries.h>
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
    DesktopEntries m_entries; // before GIO's first use
    std::unique_ptr<TestBus> m_bus;
};

void TestServiceRunner::initTestCase()
{
    QVERIFY(m_entries.isValid());
    // GIO announces launches on the session bus; keep that off the user's bus.
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    QVERIFY(m_entries.write(QStringLiteral("smart.desktop"),
                            QStringLiteral("Type=Application\nName=Drive Health\nExec=%1\n").arg(m_entries.markingProgram())));
    QVERIFY(m_entries.write(QStringLiteral("gone.desktop"), QStringLiteral("Type=Application\nName=Gone\nExec=/nonexistent/gone\n")));
    // GIO hands out an entry without Exec (one for D-Bus activation needs none): only the
    // launcher's check finds that it runs nothing.
    QVERIFY(m_entries.write(QStringLiteral("noexec.desktop"), QStringLiteral("Type=Application\nName=Nothing\n")));
}

void TestServiceRunner::canRun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("canRun");

    QTest::newRow("installed") << "smart" << true;
    QTest::newRow("program missing") << "gone" << false;
    QTest::newRow("no program") << "noexec" << false;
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
    QVERIFY(m_entries.write(QStringLiteral("later.desktop"), QStringLiteral("Type=Application\nName=Later\nExec=sh\n")));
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

    QTRY_COMPARE_WITH_TIMEOUT(m_entries.marks().size(), 2, 20000);

    // Nothing to launch: nothing happens, and nothing breaks.
    runner.setName(QStringLiteral("missing"));
    runner.run();
    QTest::qWait(200);
    QCOMPARE(m_entries.marks().size(), 2);
}

QTEST_GUILESS_MAIN(TestServiceRunner)
#include "test_servicerunner.moc"
