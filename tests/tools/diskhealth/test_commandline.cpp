// SPDX-License-Identifier: GPL-2.0-or-later
// The command line every diskhealth command shares: its help, and one style of usage error.
#include <QProcess>
#include <QTest>

namespace {

// Runs the diskhealth program as a child process and checks its exit code, standard output and
// standard error for help requests and for wrong command lines. The diskhealth() helper does the
// running and returns a Run; the test slots feed it argument lists, mostly from their _data
// tables. Help has to exit 0 and leave standard error empty, while a usage error has to exit 2 and
// leave standard output empty. The cases share no state, so each can be run alone or moved.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// No bus is needed: help and usage errors come before the monitor is asked anything.
Run diskhealth(const QStringList &args)
{
    QProcess process;
    // DISKHEALTH_PROGRAM has to expand to a string literal, as QStringLiteral takes nothing else.
    // No shell comes between, so an empty argument or an escape byte reaches the program as the
    // row gives it.
    process.start(QStringLiteral(DISKHEALTH_PROGRAM), args);
    process.waitForFinished(60000);
    Run run;
    // A crash becomes -1, which no case expects, so it cannot pass for the 0 of help or the 2 of a
    // usage error.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void help_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("usage");
        QTest::newRow("diskhealth --help") << QStringList{"--help"} << QByteArray("Usage: diskhealth COMMAND");
        QTest::newRow("diskhealth help") << QStringList{"help"} << QByteArray("Usage: diskhealth COMMAND");
        // One row per command: "judge --help" must print text that starts with "Usage: diskhealth
        // judge". A new command needs its name added here to be covered.
        for (const char *command : {"judge", "scan", "list", "show", "ignore", "unignore", "selftest"}) {
            QTest::addRow("%s --help", command) << QStringList{command, "--help"}
                                                << QByteArray("Usage: diskhealth ") + command;
        }
        // Help wins even after a drive has been given: the row expects exit code 0 and nothing
        // said about /dev/sda.
        QTest::newRow("-h after a drive") << QStringList{"show", "/dev/sda", "-h"} << QByteArray("Usage: diskhealth show");
    }

    void help()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, usage);
        const Run run = diskhealth(args);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        QVERIFY2(run.out.startsWith(usage), run.out);
        QVERIFY2(run.out.contains("\nExit status:"), run.out);
        // Only the general help is exempt from the checks below. The row {"show", "/dev/sda",
        // "-h"} starts with a command, so it is held to them although its help option comes last.
        if (args.first() != QLatin1String("help") && args.first() != QLatin1String("--help")) {
            QVERIFY2(run.out.contains("\nOptions:\n") && run.out.contains("\n  -h, --help  show this help\n"), run.out);
            // The exit status list must close the text, with the line for 2 as its last; anything
            // a command's help prints after it fails here.
            QVERIFY2(run.out.contains("\n  0  ") && run.out.endsWith("\n  2  usage error\n"), run.out);
        }
    }

    // Each row holds the whole of standard error: one line with the reason, then a pointer to the
    // help. Both name the command once it is known; "lsit" is none, so its row expects plain
    // "diskhealth:" and "diskhealth --help".
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("unknown command") << QStringList{"lsit"}
                                         << QByteArray("diskhealth: unknown command 'lsit'\nTry 'diskhealth --help'.\n");
        // list and scan may know --json, but an option in front of the command is still refused,
        // and the command after it is not looked at for the hint.
        QTest::newRow("option before the command")
            << QStringList{"--json", "list"} << QByteArray("diskhealth: unknown option '--json'\nTry 'diskhealth --help'.\n");
        QTest::newRow("only the end of options") << QStringList{"--"}
                                                 << QByteArray("diskhealth: no COMMAND given\nTry 'diskhealth --help'.\n");
        QTest::newRow("list with an argument")
            << QStringList{"list", "/dev/sda"}
            << QByteArray("diskhealth list: unexpected argument '/dev/sda'\nTry 'diskhealth list --help'.\n");
        QTest::newRow("list with an unknown option")
            << QStringList{"list", "--xml"} << QByteArray("diskhealth list: unknown option '--xml'\nTry 'diskhealth list --help'.\n");
        QTest::newRow("scan with an argument")
            << QStringList{"scan", "--json", "sda"}
            << QByteArray("diskhealth scan: unexpected argument 'sda'\nTry 'diskhealth scan --help'.\n");
        QTest::newRow("a value for a flag")
            << QStringList{"scan", "--json=yes"}
            << QByteArray("diskhealth scan: option '--json' takes no value\nTry 'diskhealth scan --help'.\n");
        // The message names the first letter alone, -j, and not the group -jq as typed.
        QTest::newRow("grouped short options")
            << QStringList{"judge", "-jq", "smart-ata.json"}
            << QByteArray("diskhealth judge: unknown option '-j'\nTry 'diskhealth judge --help'.\n");
        QTest::newRow("show without a drive") << QStringList{"show"}
                                              << QByteArray("diskhealth show: no DRIVE given\nTry 'diskhealth show --help'.\n");
        // An empty DRIVE counts as none given, so the message is the same as in the row before.
        QTest::newRow("show with an empty drive")
            << QStringList{"show", ""} << QByteArray("diskhealth show: no DRIVE given\nTry 'diskhealth show --help'.\n");
        QTest::newRow("show with two drives")
            << QStringList{"show", "a", "b"} << QByteArray("diskhealth show: unexpected argument 'b'\nTry 'diskhealth show --help'.\n");
        QTest::newRow("ignore with an option")
            << QStringList{"ignore", "--all"} << QByteArray("diskhealth ignore: unknown option '--all'\nTry 'diskhealth ignore --help'.\n");
        QTest::newRow("unignore without a drive")
            << QStringList{"unignore"} << QByteArray("diskhealth unignore: no DRIVE given\nTry 'diskhealth unignore --help'.\n");
        QTest::newRow("selftest without a drive")
            << QStringList{"selftest", "--wait"}
            << QByteArray("diskhealth selftest: no DRIVE given\nTry 'diskhealth selftest --help'.\n");
        QTest::newRow("selftest of an unknown type")
            << QStringList{"selftest", "/dev/sda", "--type", "lengthy"}
            << QByteArray("diskhealth selftest: unknown test type 'lengthy' (short, extended, long or conveyance)\nTry 'diskhealth selftest --help'.\n");
        // The type itself is a known one; what is refused is the combination. The value is joined
        // with "=" here and a separate argument in the row before.
        QTest::newRow("selftest aborting a type")
            << QStringList{"selftest", "/dev/sda", "--abort", "--type=short"}
            << QByteArray("diskhealth selftest: --abort takes no --type\nTry 'diskhealth selftest --help'.\n");
        QTest::newRow("selftest with a type missing")
            << QStringList{"selftest", "/dev/sda", "--type"}
            << QByteArray("diskhealth selftest: option '--type' needs a value\nTry 'diskhealth selftest --help'.\n");
        QTest::newRow("selftest with two drives")
            << QStringList{"selftest", "/dev/sda", "/dev/sdb"}
            << QByteArray("diskhealth selftest: unexpected argument '/dev/sdb'\nTry 'diskhealth selftest --help'.\n");
        // The argument holds a real escape byte, while the expected text has a doubled backslash:
        // the four visible characters \x1b.
        QTest::newRow("an escape sequence in an option")
            << QStringList{"list", "--\x1b[2J"}
            << QByteArray("diskhealth list: unknown option '--\\x1b[2J'\nTry 'diskhealth list --help'.\n");
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        const Run run = diskhealth(args);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        // Compared whole, so a stray warning on standard error fails the case as well.
        QCOMPARE(run.err, err);
    }

    // Without arguments the full usage text goes to standard error with exit code 2, unlike a lone
    // "--", which gets the two-line error.
    void withoutCommand()
    {
        const Run run = diskhealth({});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.startsWith("Usage: diskhealth COMMAND"), run.err);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
