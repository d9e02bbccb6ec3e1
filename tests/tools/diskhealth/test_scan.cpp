// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth scan over simulated drives: the listing, --json, and its usage errors.
#include "testbed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts the diskhealth program as a child process and compares its exit status and its two output
// streams with what the simulated drives should give. initTestCase sets the environment and loads
// the fixtures once, and the cases then share that one testbed. Qt Test runs the cases in the
// order they are declared, which matters: the last one adds a disk, so the counts of eight volumes
// hold only before it. Environment variables set here reach the child because it inherits them.
struct Result {
    int status;
    QByteArray out;
    QByteArray err;
};

// Runs diskhealth in this process's simulated world (UMOCKDEV_DIR and the preload are inherited).
Result scan(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(DISKHEALTH_PROGRAM), QStringList{QStringLiteral("scan")} + args);
    // A program that does not start or hangs for a minute yields status -1 and no output, which
    // matches none of the expected results. The QProcess destructor kills a child still running.
    if (!process.waitForFinished(60000)) {
        return {-1, {}, {}};
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class TestScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Set before the first scan, so that the child looks for its configuration in an empty
        // temporary directory and not in that of the user running the test.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        m_testbed = std::make_unique<Testbed>();
        // These give the eight volumes counted below: the SATA and NVMe disks come with a
        // partition each (4), and the empty, USB, RAID and encrypted ones are one volume each (4).
        // scsi-device adds none, as it is no block device.
        for (const char *fixture : {"sata-ssd", "nvme", "empty-disk", "usb-stick", "raid-member", "encrypted", "scsi-device"}) {
            QVERIFY(m_testbed->load(QString::fromLatin1(fixture)));
        }
    }

    void json()
    {
        const Result result = scan({QStringLiteral("--json")});
        QCOMPARE(result.status, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());

        QHash<QString, QJsonObject> byPath;
        // Each line is a JSON document of its own. trimmed() removes the final newline, which
        // would otherwise leave an empty last entry that does not parse.
        const QList<QByteArray> lines = result.out.trimmed().split('\n');
        for (const QByteArray &line : lines) {
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            // The five are path, udi, product, usage and qualifies. A field added to the output
            // has to be counted here.
            QCOMPARE(object.keys().size(), 5);
            byPath.insert(object.value(QLatin1String("path")).toString(), object);
        }
        QCOMPARE(byPath.size(), 8); // every block device, nothing else

        const QJsonObject ssd = byPath.value(QStringLiteral("/dev/sda"));
        QCOMPARE(ssd.value(QLatin1String("udi")).toString(), QStringLiteral("wwn-0x5002538e40a1b2c3"));
        QCOMPARE(ssd.value(QLatin1String("product")).toString(), QStringLiteral("Samsung SSD 860 EVO 500GB"));
        QCOMPARE(ssd.value(QLatin1String("usage")).toString(), QStringLiteral("partitiontable"));
        QCOMPARE(byPath.value(QStringLiteral("/dev/sdd")).value(QLatin1String("product")).toString(),
                 QStringLiteral("SanDisk Cruzer Blade"));

        const QHash<QString, QString> usages{{"/dev/sda", "partitiontable"}, {"/dev/sda1", "filesystem"},
                                             {"/dev/nvme0n1", "partitiontable"}, {"/dev/nvme0n1p1", "filesystem"},
                                             {"/dev/sdc", "unused"}, {"/dev/sdd", "filesystem"},
                                             {"/dev/sde", "raid"}, {"/dev/sdf", "encrypted"}};
        for (auto it = usages.cbegin(); it != usages.cend(); ++it) {
            // A path that was not listed gives an empty object, whose usage then differs from the
            // expected one.
            const QJsonObject volume = byPath.value(it.key());
            QCOMPARE(volume.value(QLatin1String("usage")).toString(), it.value());
            // Only a disk with a partition table qualifies. Its partitions do not, nor does a
            // whole disk used directly, such as /dev/sdd with its file system.
            const bool whole = it.value() == QLatin1String("partitiontable");
            QVERIFY2(volume.value(QLatin1String("qualifies")).toBool() == whole, qPrintable(it.key()));
        }
    }

    // A row a line where the terminal is wide enough; the UDIs under their rows where it is not.
    void text()
    {
        // The child writes to a pipe, which has no width of its own, so COLUMNS sets it.
        qputenv("COLUMNS", "200");
        Result result = scan({});
        QCOMPARE(result.status, 0);
        QList<QByteArray> lines = result.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 9); // heading and eight volumes
        // The space after the name keeps /dev/sda1 from matching.
        const auto sda = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &l) { return l.startsWith("/dev/sda "); });
        QVERIFY(sda != lines.cend());
        QVERIFY(sda->contains("partitiontable"));
        QVERIFY(sda->contains(" yes "));
        QVERIFY(sda->contains("Samsung SSD 860 EVO 500GB  wwn-0x5002538e40a1b2c3"));

        qputenv("COLUMNS", "80");
        result = scan({});
        // Cleared before the checks, since a failing one leaves the function at once.
        // controlCharactersEscaped needs it unset: it expects the UDI on a line of its own, which
        // a width of 200 would not give.
        qunsetenv("COLUMNS");
        lines = result.out.trimmed().split('\n');
        // Twice the nine lines of the wide listing: the heading and the eight volumes take two
        // lines each.
        QCOMPARE(lines.size(), 18);
        for (const QByteArray &line : qAsConst(lines)) {
            QVERIFY2(line.size() <= 80, line.constData());
        }
        const auto wide = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &l) { return l.startsWith("/dev/sda "); });
        // The row must not be the last line, or reading the one after it would go past the end of
        // the list.
        QVERIFY(wide != lines.cend() && wide + 1 != lines.cend());
        QCOMPARE(*(wide + 1), QByteArray("    wwn-0x5002538e40a1b2c3"));
    }

    void usageErrors()
    {
        const Result result = scan({QStringLiteral("--jsno")});
        QCOMPARE(result.status, 2);
        QVERIFY(result.out.isEmpty());
        // The whole message is compared, with nothing on standard output, so that a mistyped
        // option cannot be taken for an empty listing. The status 2 sets it apart from success.
        QCOMPARE(result.err, QByteArray("diskhealth scan: unknown option '--jsno'\nTry 'diskhealth scan --help'.\n"));
        QCOMPARE(scan({QStringLiteral("--help")}).status, 0);
    }

    // A device's own name, as udev decodes it, reaches the terminal without its control
    // characters. (Last: the other cases count the volumes.)
    void controlCharactersEscaped()
    {
        // The doubled backslashes put udev's own notation into the record, \x1b as four
        // characters. The program has to decode it first, which yields an escape, a bell and
        // U+009B (the bytes c2 9b), a control character beyond ASCII.
        QVERIFY(m_testbed->add(QStringLiteral("P: /devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host9/target9:0:0/9:0:0:0/block/sdx\n"
                                              "N: sdx\n"
                                              "E: DEVNAME=/dev/sdx\n"
                                              "E: DEVTYPE=disk\n"
                                              "E: SUBSYSTEM=block\n"
                                              "E: ID_BUS=usb\n"
                                              "E: ID_SERIAL=Evil_1\n"
                                              "E: ID_MODEL_ENC=Evil\\x1b]0;owned\\x07\\xc2\\x9bStick\n"
                                              "E: ID_PART_TABLE_TYPE=dos\n")));
        const Result result = scan({});
        QCOMPARE(result.status, 0);
        // U+009B is looked for as both its bytes, because 9b alone may also be part of a harmless
        // character.
        QVERIFY2(!result.out.contains('\x1b') && !result.out.contains('\x07') && !result.out.contains("\xc2\x9b"),
                 result.out.constData());
        QVERIFY2(result.out.contains(" Evil\\x1b]0;owned\\x07\\u009bStick\n    usb-Evil_1\n"), result.out.constData());
    }

private:
    // Declared before the testbed and therefore destroyed after it, so the directory outlasts the
    // simulated devices.
    QTemporaryDir m_config;
    std::unique_ptr<Testbed> m_testbed;
};

QTEST_GUILESS_MAIN(TestScan)
#include "test_scan.moc"
