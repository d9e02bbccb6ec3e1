// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth list, show, ignore and unignore against a stand-in monitor on a private session bus.
#include "deviceserverprocess.h"

#include <configuration.h>
#include <testbus.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Runs diskhealth as a child process against a monitor process on a bus of its own, and compares
// exit codes, texts, JSON and the stored ignore setting. QTest calls the slots in the order of
// their declaration, and the cases rely on it: monitorNotRunning() needs the bus name free, and
// the later cases call ensureMonitor(), which starts the monitor and sets up two drives the first
// time. Those drives are then shared, so a case that changes one has to put it back. The helpers
// at the top start the program and split its output.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The program can be replaced because diskhealthWithBytes() goes through /bin/sh; other callers
// leave the default.
Run diskhealth(const QStringList &args, const QString &program = QStringLiteral(DISKHEALTH_PROGRAM))
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(60000);
    Run run;
    // A crash becomes -1, so it cannot be taken for the 0 or 1 that the cases expect.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Runs diskhealth with one argument given as raw bytes, which QProcess could not pass unchanged.
Run diskhealthWithBytes(const QString &command, const QByteArray &argument)
{
    // Each byte becomes a backslash and three octal digits: 0x1b gives \033 and 0xff gives \377.
    // The fixed width keeps a digit that follows from being read as part of the escape, and the
    // cast to uchar keeps 0xff from being widened as a negative number.
    QByteArray octal;
    for (const char byte : argument) {
        octal += '\\' + QByteArray::number(uchar(byte), 8).rightJustified(3, '0');
    }
    // After -c and the script, sh assigns the remaining arguments from $0 on: the program, the
    // command, then the octal text, which printf turns back into bytes. exec puts diskhealth in
    // the shell's place, so its exit code is the one returned. The $(...) drops newlines at the
    // end and cannot carry a zero byte, so such arguments cannot be tested this way.
    return diskhealth({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$1\" \"$(printf \"$2\")\""),
                       QStringLiteral(DISKHEALTH_PROGRAM), command, QString::fromLatin1(octal)},
                      QStringLiteral("/bin/sh"));
}

// Expects one JSON object per line. A line that does not parse still adds an empty object, so a
// right count alone does not prove that the output is valid; the callers look at the values too.
QList<QJsonObject> jsonLines(const QString &out)
{
    QList<QJsonObject> objects;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    }
    return objects;
}

// Also the key under which the drive's ignore choice is stored in the group "Ignores", as
// ignoreAndUnignore() reads it back.
const QString failingUdi = QStringLiteral("/org/udi/disk/ata-WDC_1");

} // namespace

class TestDiskhealthBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // Has to stay ahead of the cases that call ensureMonitor(): from then on the monitor holds its
    // name until cleanupTestCase().
    void monitorNotRunning_data();
    void monitorNotRunning();
    void listText();
    void listJson();
    void show_data();
    void show();
    void unknownDrive_data();
    void unknownDrive();
    void ignoreAndUnignore();
    void controlCharactersEscaped();

private:
    // Starts the stand-in monitor with two drives, once, after the cases without it.
    bool ensureMonitor();

    // Set only when the start and every setup command succeeded.
    bool m_started = false;
    QTemporaryDir m_config;
    // Declared before m_server, so that on destruction the monitor goes first and its bus after
    // it, as in cleanupTestCase().
    std::unique_ptr<TestBus> m_bus;
    DeviceServerProcess m_server;
};

void TestDiskhealthBus::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Child processes take their environment at the start, so these variables are set before the
    // first one runs.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    // The cases compare English text word for word, so the user's own language list must not reach
    // the program.
    qputenv("LANGUAGE", "C");
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
}

void TestDiskhealthBus::cleanupTestCase()
{
    // The monitor is a client of the bus, so it is stopped while the bus is still there.
    m_server.stop();
    m_bus.reset();
}

void TestDiskhealthBus::monitorNotRunning_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("list") << QStringList{QStringLiteral("list")};
    QTest::newRow("list --json") << QStringList{QStringLiteral("list"), QStringLiteral("--json")};
    QTest::newRow("show") << QStringList{QStringLiteral("show"), QStringLiteral("/dev/sda")};
    QTest::newRow("ignore") << QStringList{QStringLiteral("ignore"), QStringLiteral("/dev/sda")};
}

// With --json, too, the error is plain text on standard error and standard output stays empty. The
// expected prefix takes only the first argument, so that row also expects "diskhealth list:".
void TestDiskhealthBus::monitorNotRunning()
{
    QFETCH(QStringList, args);
    const Run run = diskhealth(args);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    // What the bus said, then how to start the monitor, in the window's words.
    QCOMPARE(run.err, QStringLiteral("diskhealth %1: nothing owns org.orvo.hubd5 on the session bus\n"
                                     "The disk health monitor is not running: start it (systemctl --user start hubd5), "
                                     "then try again.\n")
                          .arg(args.first()));
}

bool TestDiskhealthBus::ensureMonitor()
{
    if (m_started) {
        return true;
    }
    // The chain stops at the first command that fails, and each drive is added before the commands
    // that refer to its UDI. The report is sent with a backslash and an n in place of a line
    // break; listJson() and show() expect a real line break there.
    m_started = m_server.start({QStringLiteral("--name"), QStringLiteral("org.orvo.hubd5")})
        && m_server.command({QStringLiteral("add"), QStringLiteral("/org/udi/disk/nvme-1"), QStringLiteral("Fast NVMe"),
                             QStringLiteral("/dev/nvme0n1")})
        && m_server.command({QStringLiteral("report"), QStringLiteral("/org/udi/disk/nvme-1"),
                             QStringLiteral("smartctl report\\nSMART overall-health: PASSED")})
        && m_server.command({QStringLiteral("add"), failingUdi, QStringLiteral("WDC Blue"), QStringLiteral("/dev/sdb")})
        && m_server.command({QStringLiteral("fail"), failingUdi, QStringLiteral("1")})
        && m_server.command({QStringLiteral("instabilities"), failingUdi, QStringLiteral("Reallocated sectors"),
                             QStringLiteral("Pending sectors")});
    return m_started;
}

void TestDiskhealthBus::listText()
{
    QVERIFY(ensureMonitor());
    const Run run = diskhealth({QStringLiteral("list")});
    QCOMPARE(run.exitCode, 0);
    // The failing drive comes first although it was added second. A healthy drive gets no reason
    // here; that sentence appears only in show.
    QCOMPARE(run.out, QStringLiteral("Failing: WDC Blue (/dev/sdb)\n"
                                     "  Back up its data now and replace the drive.\n"
                                     "  What is wrong:\n"
                                     "  - Reallocated sectors\n"
                                     "  - Pending sectors\n"
                                     "Healthy: Fast NVMe (/dev/nvme0n1)\n"
                                     "  Nothing to do.\n"));
}

void TestDiskhealthBus::listJson()
{
    QVERIFY(ensureMonitor());
    const Run run = diskhealth({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> drives = jsonLines(run.out);
    QCOMPARE(drives.size(), 2);
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about
    // their order in the output. A key added to the output has to be added here.
    QCOMPARE(drives.at(0).keys(), QStringList({QStringLiteral("advancedReport"), QStringLiteral("failed"), QStringLiteral("ignore"),
                                               QStringLiteral("instabilities"), QStringLiteral("objectPath"), QStringLiteral("path"),
                                               QStringLiteral("product"), QStringLiteral("udi")}));
    // Both "/" and "-" of the UDI turn into "_": /org/udi/disk/ata-WDC_1 ends up as
    // _org_udi_disk_ata_WDC_1.
    QCOMPARE(drives.at(0).value(QStringLiteral("objectPath")).toString(), QStringLiteral("/modules/smart/devices/_org_udi_disk_ata_WDC_1"));
    QCOMPARE(drives.at(0).value(QStringLiteral("failed")).toBool(), true);
    QCOMPARE(drives.at(0).value(QStringLiteral("instabilities")).toArray(),
             QJsonArray({QStringLiteral("Reallocated sectors"), QStringLiteral("Pending sectors")}));
    QCOMPARE(drives.at(1).value(QStringLiteral("udi")).toString(), QStringLiteral("/org/udi/disk/nvme-1"));
    QCOMPARE(drives.at(1).value(QStringLiteral("advancedReport")).toString(),
             QStringLiteral("smartctl report\nSMART overall-health: PASSED"));
    QCOMPARE(drives.at(1).value(QStringLiteral("ignore")).toBool(), false);
}

// Four ways to name the same drive, all of which must give the same output.
void TestDiskhealthBus::show_data()
{
    QTest::addColumn<QString>("drive");
    QTest::newRow("device file") << "/dev/nvme0n1";
    QTest::newRow("UDI") << "/org/udi/disk/nvme-1";
    QTest::newRow("object name") << "_org_udi_disk_nvme_1";
    QTest::newRow("object path") << "/modules/smart/devices/_org_udi_disk_nvme_1";
}

void TestDiskhealthBus::show()
{
    QVERIFY(ensureMonitor());
    QFETCH(QString, drive);
    const Run run = diskhealth({QStringLiteral("show"), drive});
    QCOMPARE(run.exitCode, 0);
    // The verdict and what to do before the report.
    QCOMPARE(run.out, QStringLiteral("Healthy: Fast NVMe (/dev/nvme0n1)\n"
                                     "  The drive passed its SMART self-assessment and shows no signs of trouble.\n"
                                     "  Nothing to do.\n"
                                     "\n"
                                     "smartctl report\nSMART overall-health: PASSED\n"));
}

void TestDiskhealthBus::unknownDrive_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("show") << "show";
    QTest::newRow("ignore") << "ignore";
    QTest::newRow("unignore") << "unignore";
}

// The monitor runs but was never given /dev/sdz, so the error is about the drive and carries no
// hint on starting the monitor. The exit code is 1, as the command line itself is well formed.
void TestDiskhealthBus::unknownDrive()
{
    QVERIFY(ensureMonitor());
    QFETCH(QString, command);
    const Run run = diskhealth({command, QStringLiteral("/dev/sdz")});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QStringLiteral("diskhealth %1: no published drive is /dev/sdz\n").arg(command));
}

void TestDiskhealthBus::ignoreAndUnignore()
{
    QVERIFY(ensureMonitor());
    // Named by its device file here and by its UDI for unignore below, so both forms are tried on
    // a command that changes something.
    Run run = diskhealth({QStringLiteral("ignore"), QStringLiteral("/dev/sdb")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.out.isEmpty());
    // Written through the monitor, which keeps the choice.
    QCOMPARE(Configuration(QStringLiteral("org.orvo.hubd.smart")).readBool(QStringLiteral("Ignores"), failingUdi, false), true);
    run = diskhealth({QStringLiteral("list")});
    QVERIFY2(run.out.startsWith(QStringLiteral("Failing: WDC Blue (/dev/sdb), warnings off\n")),
             qPrintable(run.out));

    // Besides being tested, this puts the shared drive back as ensureMonitor() left it.
    run = diskhealth({QStringLiteral("unignore"), failingUdi});
    QCOMPARE(run.exitCode, 0);
    // The default passed is the opposite of the value expected, here true against false, so a
    // missing entry cannot pass for a stored one.
    QCOMPARE(Configuration(QStringLiteral("org.orvo.hubd.smart")).readBool(QStringLiteral("Ignores"), failingUdi, true), false);
    // The failing drive is listed first, hence at(0). Comparing with QJsonValue(false) also fails
    // when the key is absent, which toBool() would have turned into false.
    QCOMPARE(jsonLines(diskhealth({QStringLiteral("list"), QStringLiteral("--json")}).out).at(0).value(QStringLiteral("ignore")),
             QJsonValue(false));
}

void TestDiskhealthBus::controlCharactersEscaped()
{
    // Whatever a drive reports, the terminal gets no control sequence from it; the report keeps
    // its lines. (Last, as it adds a drive that the other cases do not expect.)
    QVERIFY(ensureMonitor());
    const QString udi = QStringLiteral("/org/udi/disk/usb-evil");
    QVERIFY(m_server.command({QStringLiteral("add"), udi, QStringLiteral("Evil\x1b]0;owned\x07Stick"),
                              QStringLiteral("/dev/sd\x1b[8mx")}));
    QVERIFY(m_server.command({QStringLiteral("instabilities"), udi, QStringLiteral("worn \x1b[2J") + QChar(0x9b) + "out" + QChar(0x202e)}));
    // The backslash and n stand for a line break that show must keep, while the raw carriage
    // return has to come out as \x0d.
    QVERIFY(m_server.command({QStringLiteral("report"), udi, QStringLiteral("line one\x1b[1A\\nline\r two")}));

    const Run list = diskhealth({QStringLiteral("list")});
    QCOMPARE(list.exitCode, 0);
    // Instabilities without a "fail" command put the drive in this middle class. The text is
    // searched for, not compared whole, because the two shared drives are listed as well.
    QVERIFY2(list.out.contains(QStringLiteral("Early signs of trouble: Evil\\x1b]0;owned\\x07Stick (/dev/sd\\x1b[8mx)\n"
                                              "  Back up soon; check again.\n  What is wrong:\n"
                                              "  - worn \\x1b[2J\\u009bout\\u202e\n")),
             qPrintable(list.out));
    const Run json = diskhealth({QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY2(json.out.contains(QStringLiteral("\"worn \\u001b[2J\\u009bout\\u202e\"")), qPrintable(json.out));
    const Run show = diskhealth({QStringLiteral("show"), udi});
    QCOMPARE(show.exitCode, 0);
    QVERIFY2(show.out.endsWith(QStringLiteral("\n  - worn \\x1b[2J\\u009bout\\u202e\n\nline one\\x1b[1A\nline\\x0d two\n")),
             qPrintable(show.out));
    const Run ignore = diskhealth({QStringLiteral("ignore"), udi});
    // The drive was given by its UDI, but the answer names its device file, which therefore needs
    // escaping too.
    QCOMPARE(ignore.out, QStringLiteral("/dev/sd\\x1b[8mx is now ignored.\n"));
    QVERIFY(m_server.command({QStringLiteral("remove"), udi}));

    // Neither do the names given, nor bytes that are no text in the locale.
    const Run unknown = diskhealthWithBytes(QStringLiteral("show"), "/dev/\x1b[2J\xff");
    QCOMPARE(unknown.exitCode, 1);
    QCOMPARE(unknown.err, QStringLiteral("diskhealth show: no published drive is /dev/\\x1b[2J\\xff\n"));
}

QTEST_GUILESS_MAIN(TestDiskhealthBus)
#include "test_diskhealth_bus.moc"
