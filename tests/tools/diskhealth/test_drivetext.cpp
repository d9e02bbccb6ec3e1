// SPDX-License-Identifier: GPL-2.0-or-later
// The order of list and the words at the head of each drive, checked against the shared words.
#include "drivetext.h"

#include <drivewords.h>

#include <QTest>

namespace {

// Checks DriveText against the shared DriveWords: how a list of drives is ordered, and the text at
// the head of a drive's entry. Rows build their drives with drive(), as a map of properties and a
// map of health, the two arguments DriveText takes for one drive. ordered() sorts a row's list and
// compares the device files; lines() checks the state first, then puts the expected text together
// from that state's word and advice. The expected words therefore follow DriveWords, while order,
// indentation and line breaks are fixed here.
struct Drive {
    QVariantMap properties;
    QVariantMap health;
};

// urgent and calm: how many urgent and other early warnings the drive has.
Drive drive(const QString &path, bool failed, const QStringList &instabilities, int urgent, bool read, int calm = 0)
{
    QVariantList warnings;
    // The urgent warnings come first: urgent 2 and calm 0 give true, true; urgent 0 and calm 1
    // give a single false.
    for (int i = 0; i < urgent + calm; ++i) {
        warnings.append(QVariantMap{{QStringLiteral("urgent"), i < urgent}});
    }
    // A drive not read has an empty report and an empty health map, so urgent and calm have no
    // effect when read is false. One that was read has the "warnings" key even with no warning in
    // it.
    return {{{QStringLiteral("path"), path},
             {QStringLiteral("product"), QStringLiteral("Disk")},
             {QStringLiteral("failed"), failed},
             {QStringLiteral("instabilities"), instabilities},
             {QStringLiteral("advancedReport"), read ? QStringLiteral("report") : QString()}},
            read ? QVariantMap{{QStringLiteral("warnings"), warnings}} : QVariantMap()};
}

} // namespace

// Test columns need their types known to Qt's meta-type system, and the macro must stand at global
// scope. QList<Drive> then needs no declaration of its own.
Q_DECLARE_METATYPE(Drive)
Q_DECLARE_METATYPE(DriveWords::State)

class TestDriveText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Given in the monitor's order, listed most urgent first, then by device file.
    void ordered_data()
    {
        QTest::addColumn<QList<Drive>>("drives");
        QTest::addColumn<QStringList>("paths");
        const QStringList reallocated{QStringLiteral("Reallocated sectors")};
        // The expected order is the given one reversed: failed, urgent warning, not read, healthy.
        // A drive not read yet thus ranks above a healthy one.
        QTest::newRow("each state") << QList<Drive>{drive("/dev/sda", false, {}, 0, true),
                                                    drive("/dev/sdb", false, {}, 0, false),
                                                    drive("/dev/nvme0n1", false, {}, 1, true),
                                                    drive("/dev/sdc", true, {}, 0, true)}
                                    << QStringList{"/dev/sdc", "/dev/nvme0n1", "/dev/sdb", "/dev/sda"};
        // Both have the same instability, so the failed flag decides. By device file alone nvme0n1
        // would stay first.
        QTest::newRow("failing before early signs") << QList<Drive>{drive("/dev/nvme0n1", false, reallocated, 0, true),
                                                                   drive("/dev/sdb", true, reallocated, 0, true)}
                                                    << QStringList{"/dev/sdb", "/dev/nvme0n1"};
        QTest::newRow("equals by device file") << QList<Drive>{drive("/dev/sdb", false, {}, 0, true),
                                                              drive("/dev/sda", false, {}, 0, true)}
                                               << QStringList{"/dev/sda", "/dev/sdb"};
        QTest::newRow("a non-urgent warning is no sign") << QList<Drive>{drive("/dev/sda", false, {}, 0, true),
                                                                        drive("/dev/nvme0n1", false, {}, 0, true, 1)}
                                                         << QStringList{"/dev/nvme0n1", "/dev/sda"};
    }

    void ordered()
    {
        QFETCH(QList<Drive>, drives);
        QFETCH(QStringList, paths);
        // Sorts the fetched copy in place, so drives must be read after this call.
        DriveText::ordered(drives);
        QStringList listed;
        for (const Drive &each : qAsConst(drives)) {
            listed << each.properties.value(QStringLiteral("path")).toString();
        }
        QCOMPARE(listed, paths);
    }

    // The head of an entry: the state's word, the advice, what is wrong; warnings off says so.
    void lines_data()
    {
        QTest::addColumn<Drive>("drive");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<DriveWords::State>("state");
        QTest::addColumn<QString>("wrong");
        // The instabilities given to drive() are the items expected under "What is wrong".
        QTest::newRow("failing") << drive("/dev/sda", true, {QStringLiteral("Pending sectors")}, 0, true) << false
                                 << DriveWords::State::Failing << QStringLiteral("  What is wrong:\n  - Pending sectors\n");
        // The early warnings are the heading's further items (HealthText's).
        QTest::newRow("early signs, warnings off") << drive("/dev/sda", false, {}, 2, true) << true
                                                   << DriveWords::State::Trouble << QStringLiteral("  What is wrong:\n");
        QTest::newRow("not read yet") << drive("/dev/sda", false, {}, 0, false) << false << DriveWords::State::Unknown
                                      << QString();
        QTest::newRow("healthy") << drive("/dev/sda", false, {}, 0, true) << false << DriveWords::State::Healthy
                                 << QString();
    }

    void lines()
    {
        QFETCH(Drive, drive);
        QFETCH(bool, ignored);
        QFETCH(DriveWords::State, state);
        QFETCH(QString, wrong);
        // Turning warnings off changes the heading but not the state: the early signs row still
        // expects Trouble.
        drive.properties.insert(QStringLiteral("ignore"), ignored);
        QCOMPARE(DriveText::state(drive.properties, drive.health), state);
        // The product and device file are written out here, so a new row must use /dev/sda.
        const QString heading = DriveWords::word(state) + QStringLiteral(": Disk (/dev/sda)")
            + (ignored ? QStringLiteral(", warnings off") : QString());
        // wrong brings its own indentation and last line break; when it is empty the text ends
        // after the advice.
        QCOMPARE(DriveText::lines(drive.properties, drive.health),
                 heading + QStringLiteral("\n  ") + DriveWords::advice(state) + QLatin1Char('\n') + wrong);
    }
};

QTEST_GUILESS_MAIN(TestDriveText)
#include "test_drivetext.moc"
