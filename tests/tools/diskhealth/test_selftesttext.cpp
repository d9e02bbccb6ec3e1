// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of diskhealth selftest and its exit status, from selfTest records as the monitor
// publishes them; values escaped for the terminal.
#include "selftesttext.h"

#include <QTest>

namespace {

// Feeds hand-made selfTest maps to the SelfTestText functions and compares the lines and exit
// statuses they return, with no bus or drive involved. record() builds the map for the ended and
// running cases; the state in it decides between running and ended and sets the exit status, while
// the text becomes the body of the line. The started cases use a map of minutes by test type
// instead.
QVariantMap record(const char *state, const QString &text, qint64 lba = -1)
{
    return {{QStringLiteral("state"), state}, {QStringLiteral("type"), QStringLiteral("extended")},
            {QStringLiteral("percentRemaining"), -1}, {QStringLiteral("failingLba"), lba}, {QStringLiteral("text"), text}};
}

} // namespace

class TestSelfTestText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ended_data()
    {
        QTest::addColumn<QVariantMap>("selfTest");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("status");
        QTest::newRow("passed") << record("passed", "The extended test passed")
                                << QStringLiteral("/dev/sda: The extended test passed\n") << 0;
        // A test that was stopped found no fault, so the status is 0 as for a pass.
        QTest::newRow("stopped") << record("aborted", "The extended test was stopped before it ended")
                                 << QStringLiteral("/dev/sda: The extended test was stopped before it ended\n") << 0;
        // The block number is not in the text; the line gains it from failingLba.
        QTest::newRow("failed at a block")
            << record("failed", "The extended test found a read error with 60% to go", 123456789)
            << QStringLiteral("/dev/sda: The extended test found a read error with 60% to go (first bad block: 123456789)\n") << 1;
        // record() leaves failingLba at -1 here, which means no block, and the part in brackets is
        // left out.
        QTest::newRow("failed, no block") << record("failed", "The extended test found a fault")
                                          << QStringLiteral("/dev/sda: The extended test found a fault\n") << 1;
        // A newer monitor's state is no success.
        QTest::newRow("unknown state") << record("paused", "Paused") << QStringLiteral("/dev/sda: Paused\n") << 1;
        // ESC [2J would clear the screen. Only the ESC byte is replaced, by the four characters
        // \x1b; the rest is printable and stays.
        QTest::newRow("an escape in the text") << record("passed", "ok\x1b[2J")
                                               << QStringLiteral("/dev/sda: ok\\x1b[2J\n") << 0;
    }

    void ended()
    {
        QFETCH(QVariantMap, selfTest);
        QFETCH(QString, line);
        QFETCH(int, status);
        // Holds for the unknown state "paused" as well: only a known running state counts as
        // running.
        QVERIFY(!SelfTestText::isRunning(selfTest));
        QCOMPARE(SelfTestText::resultLine(QStringLiteral("/dev/sda"), selfTest), line);
        QCOMPARE(SelfTestText::exitStatus(selfTest), status);
    }

    void progress()
    {
        const QVariantMap running = record("running", "The extended test is running, 60% to go");
        QVERIFY(SelfTestText::isRunning(running));
        // The newline in the device name is escaped like any other control character. The progress
        // line itself ends without one, unlike the result and started lines.
        QCOMPARE(SelfTestText::progressLine(QStringLiteral("/dev/sda\n"), running),
                 QStringLiteral("/dev/sda\\x0a: The extended test is running, 60% to go"));
    }

    void started_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("minutes");
        QTest::addColumn<QString>("line");
        // There is no entry for conveyance, which is how a drive without an estimate looks; the
        // line then ends after "started". The 1 is there for the singular "minute".
        const QVariantMap minutes{{QStringLiteral("short"), 1}, {QStringLiteral("extended"), 523}};
        QTest::newRow("one minute") << "short" << minutes
                                    << QStringLiteral("/dev/sda: the short test started; the drive expects it to take 1 minute.\n");
        QTest::newRow("minutes") << "extended" << minutes
                                 << QStringLiteral("/dev/sda: the extended test started; the drive expects it to take 523 minutes.\n");
        QTest::newRow("no estimate") << "conveyance" << minutes << QStringLiteral("/dev/sda: the conveyance test started.\n");
    }

    void started()
    {
        QFETCH(QString, type);
        QFETCH(QVariantMap, minutes);
        QFETCH(QString, line);
        // The type is passed in separately and picks the entry: "extended" finds 523.
        QCOMPARE(SelfTestText::startedLine(QStringLiteral("/dev/sda"), type, minutes), line);
    }
};

QTEST_GUILESS_MAIN(TestSelfTestText)
#include "test_selftesttext.moc"
