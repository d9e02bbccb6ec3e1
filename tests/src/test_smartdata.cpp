// SPDX-License-Identifier: GPL-2.0-or-later
// How a smartctl JSON report is judged, and which instability texts it yields.
#include "hubd_debug.h"
#include "instabilities.h"
#include "logcapture.h"
#include "smartdata.h"
#include "smartfailure.h"

#include <QDebug>
#include <QFile>
#include <QMetaEnum>
#include <QTest>

#include <type_traits>

namespace {

// Checks how SMARTData judges a parsed smartctl JSON document and which texts
// Instabilities::from() draws from the result. report() builds small documents and readData()
// loads recorded ones; both fill the tables that judge() and instabilities() work through row by
// row. judge() constructs a SMARTData under a LogCapture and compares the exit status, verdict,
// device name, validity and debug output with the row. The other slots pin the Failure
// enumeration, the default state of the logging category, and copying.
const QString prefail = QStringLiteral("Prefail attributes <= threshold.");
const QString pastPrefail = QStringLiteral(
    "SMART status check returned 'DISK OK' but we found that some (usage or prefail) attributes have been "
    "<= threshold at some time in the past.");
const QString errorsRecorded = QStringLiteral("The device error log contains records of errors.");
// The tests compare these texts in full, so a change of wording in the instabilities code has to
// be made here as well.
const QString selfTestErrors = QStringLiteral(
    "The device self-test log contains records of errors. [ATA only] Failed self-tests outdated by a newer "
    "successful extended self-test are ignored.");

// A missing file aborts the run, since an empty array would parse to an empty document, which is a
// case of its own in judge_data().
QByteArray readData(const QString &name)
{
    QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot read test data %s", qPrintable(file.fileName()));
    }
    return file.readAll();
}

// A report of the usual shape: exit status, self-assessment and device name.
QByteArray report(int exitStatus, const char *status, const char *device = "/dev/sda")
{
    // The outer brace stays open after the device member so that smart_status can be appended; the
    // return adds the closing one.
    QByteArray json = "{\"smartctl\": {\"exit_status\": " + QByteArray::number(exitStatus) + "}, "
                      "\"device\": {\"name\": \"" + device + "\"}";
    // The status is pasted in as raw JSON: "null" gives a member whose value is null, while
    // nullptr leaves the member out. The two are judged differently.
    if (status) {
        json += ", \"smart_status\": " + QByteArray(status);
    }
    return json + '}';
}

// Yields the whole mask, including bits without an enumerator such as 256, so a row can state the
// plain number.
int exitStatusOf(const SMARTData &data)
{
    return static_cast<int>(data.m_smartctl.failure());
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot
// named without that ending.
class TestSMARTData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureEnumeration()
    {
        // A scoped enum has no built-in | operator, so this compiles only while one is declared
        // that yields the flags type.
        static_assert(std::is_same_v<decltype(SMART::Failure::ErrorsRecorded | SMART::Failure::SelfTestErrors),
                                     SMART::Failures>);
        const QMetaObject &meta = SMART::staticMetaObject;
        // An unknown name gives -1, which must not reach enumerator().
        const int index = meta.indexOfEnumerator("Failure");
        QVERIFY(index >= 0);
        const QMetaEnum failure = meta.enumerator(index);
        QVERIFY(failure.isScoped());
        QVERIFY(!failure.isFlag());
        QStringList keys;
        for (int i = 0; i < failure.keyCount(); ++i) {
            keys << QString::fromLatin1(failure.key(i));
            // Key 0 is zero and key i is bit i - 1: Disk is key 4, so 1 << 3 = 8, and
            // SelfTestErrors is key 8, so 128. Inserting or reordering a key shifts the values and
            // fails here.
            QCOMPARE(failure.value(i), i == 0 ? 0 : 1 << (i - 1));
        }
        QCOMPARE(keys,
                 QStringList({"None", "CmdLineParse", "DeviceOpen", "InternalCommand", "Disk", "Prefail",
                              "PastPrefail", "ErrorsRecorded", "SelfTestErrors"}));
    }

    void debugOffByDefault()
    {
        // Rules from the environment override the category's own default, so the checks below
        // would prove nothing.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES")) {
            QSKIP("QT_LOGGING_RULES is set for this run");
        }
        QCOMPARE(HUBD().categoryName(), "org.orvo.quorle.disks");
        QVERIFY(!HUBD().isDebugEnabled());
        QVERIFY(HUBD().isInfoEnabled());
    }

    // The exitStatus column holds what SMARTData should store, which is not always the number in
    // the JSON: 4.5, 4294967297 and the string "2" are all expected to give 0.
    void judge_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("problem"); // the debug message of the rule that made it invalid

        // An empty problem tells judge() to expect no log output at all.
        const QString none;
        const QString cmdLine = QStringLiteral("Command line error");
        const QString open = QStringLiteral("Failed to open device");
        const QString internal = QStringLiteral("Internal command problems resulted in no smart_status data");
        const QString unsupported = QStringLiteral("SMART support is either disabled or not supported on the device");

        QTest::newRow("healthy") << report(0, "{\"passed\": true}") << 0 << true << "/dev/sda" << true << none;
        // Verdict and validity are separate: a failed drive still gives a valid report.
        QTest::newRow("verdict alone decides passed")
            << report(0, "{\"passed\": false}") << 0 << false << "/dev/sda" << true << none;
        // 216 is 128 + 64 + 16 + 8, that is SelfTestErrors, ErrorsRecorded, Prefail and Disk.
        // These bits describe the drive, not the run, and leave the report valid.
        QTest::newRow("failing 216") << report(216, "{\"passed\": false}") << 216 << false << "/dev/sda" << true << none;
        QTest::newRow("logged errors 192")
            << report(192, "{\"passed\": true}") << 192 << true << "/dev/sda" << true << none;
        // Bit 4 spoils a report only when smart_status is missing, as this row and the next show
        // together.
        QTest::newRow("internal with status") << report(4, "{\"passed\": true}") << 4 << true << "/dev/sda" << true << none;
        QTest::newRow("internal without status") << report(4, nullptr) << 4 << false << "/dev/sda" << false << internal;
        QTest::newRow("no status, no bits") << report(0, nullptr) << 0 << false << "/dev/sda" << false << unsupported;
        // Without a status, a zero exit status means unsupported, but a set bit other than 1, 2 or
        // 4 keeps the report valid.
        QTest::newRow("disk bit without status") << report(8, nullptr) << 8 << false << "/dev/sda" << true << none;
        QTest::newRow("high bit without status") << report(256, nullptr) << 256 << false << "/dev/sda" << true << none;
        QTest::newRow("command line") << report(1, "{\"passed\": true}") << 1 << true << "/dev/sda" << false << cmdLine;
        QTest::newRow("device open") << report(2, "{\"passed\": true}") << 2 << true << "/dev/sda" << false << open;
        QTest::newRow("both: command line wins") << report(3, "{}") << 3 << false << "/dev/sda" << false << cmdLine;
        // 2 | 4 | 8 is 14. The internal rule would match too, as there is no status, but the open
        // rule comes first and just one message is logged.
        QTest::newRow("open beats other bits") << report(2 | 4 | 8, nullptr) << 14 << false << "/dev/sda" << false << open;
        QTest::newRow("status null counts as present") << report(0, "null") << 0 << false << "/dev/sda" << true << none;
        QTest::newRow("status of another type") << report(0, "true") << 0 << false << "/dev/sda" << true << none;
        QTest::newRow("empty document") << QByteArray() << 0 << false << "" << false << unsupported;
        QTest::newRow("array root")
            << QByteArray("[{\"smart_status\": {\"passed\": true}}]") << 0 << false << "" << false << unsupported;
        QTest::newRow("not json") << QByteArray("smartctl: not found") << 0 << false << "" << false << unsupported;
        // A number that is not whole falls back to 0; it is not cut down to 4.
        QTest::newRow("fractional exit status")
            << QByteArray("{\"smartctl\": {\"exit_status\": 4.5}, \"smart_status\": {\"passed\": true}}") << 0 << true
            << "" << true << none;
        // 4294967297 is 2^32 + 1. Truncated to 32 bits it would become 1, the command line error,
        // and the report would turn invalid.
        QTest::newRow("exit status beyond int")
            << QByteArray("{\"smartctl\": {\"exit_status\": 4294967297}, \"smart_status\": {}}") << 0 << false << ""
            << true << none;
        QTest::newRow("exit status as string")
            << QByteArray("{\"smartctl\": {\"exit_status\": \"2\"}, \"smart_status\": {\"passed\": true}}") << 0
            << true << "" << true << none;
        // Members of the wrong type act as absent values: 0 for the status, an empty name, and
        // false for a passed of 1. The smart_status object itself is present, so the report is
        // valid.
        QTest::newRow("mistyped members")
            << QByteArray("{\"smartctl\": [], \"device\": {\"name\": 7}, \"smart_status\": {\"passed\": 1}}") << 0
            << false << "" << true << none;

        // Real drives.
        QTest::newRow("smart-ata.json") << readData("smart-ata.json") << 0 << true << "/dev/sdb" << true << none;
        QTest::newRow("smart-ata-full.json") << readData("smart-ata-full.json") << 0 << true << "/dev/sda" << true << none;
        QTest::newRow("smart-fail2.json") << readData("smart-fail2.json") << 216 << false << "/dev/sdc" << true << none;
        QTest::newRow("smart-fail.json") << readData("smart-fail.json") << 2 << false << "" << false << open;
        QTest::newRow("smart-megaraid0.json") << readData("smart-megaraid0.json") << 4 << true << "/dev/sda" << true << none;
        QTest::newRow("smart-nvme.json") << readData("smart-nvme.json") << 0 << true << "/dev/testfoobarpass" << true << none;
        QTest::newRow("smart-raid.json") << readData("smart-raid.json") << 4 << false << "/dev/sdb" << false << internal;
        QTest::newRow("smart-sat.json") << readData("smart-sat.json") << 0 << false << "/dev/sdc" << false << unsupported;
        QTest::newRow("smart-scsi.json") << readData("smart-scsi.json") << 0 << true << "/dev/sdg" << true << none;
        QTest::newRow("smartctl_info_nvme.json")
            << readData("smartctl_info_nvme.json") << 0 << false << "/dev/nvme4" << false << unsupported;
        QTest::newRow("smart-logged-errors.json (ours)")
            << readData("smart-logged-errors.json") << 192 << true << "/dev/sdd" << true << none;
    }

    void judge()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, exitStatus);
        QFETCH(bool, passed);
        QFETCH(QString, device);
        QFETCH(bool, valid);
        QFETCH(QString, problem);

        const QJsonDocument document = QJsonDocument::fromJson(json);
        // The capture must exist before SMARTData is constructed, because the messages are logged
        // during construction.
        LogCapture log;
        const SMARTData data(document);

        QCOMPARE(exitStatusOf(data), exitStatus);
        QCOMPARE(data.m_status.m_passed, passed);
        QCOMPARE(data.m_device, device);
        QCOMPARE(data.m_valid, valid);

        if (problem.isEmpty()) {
            QCOMPARE(log.lines(), QStringList());
        } else {
            // The message, the device name and the whole document, as Qt's debug stream writes them.
            QString expected;
            // The problem goes in as a C string because QDebug puts quotes around a QString but
            // not around a char pointer. The temporary stream ends with this statement, so the
            // text is complete before the chop.
            QDebug(&expected) << problem.toUtf8().constData() << device
                              << QString::fromUtf8(document.toJson(QJsonDocument::Indented));
            expected.chop(1); // the stream's separator after the last item
            QCOMPARE(log.lines(), QStringList(expected));
            // Pins the start of the line without relying on QDebug for the expected text, for
            // example: Failed to open device "/dev/sda".
            QVERIFY(log.lines().constFirst().startsWith(problem + QStringLiteral(" \"") + device + QLatin1Char('"')));
        }
    }

    void copyable()
    {
        const SMARTData original(QJsonDocument::fromJson(report(216, "{\"passed\": false}", "/dev/sdc")));
        const SMARTData copy(original);
        QCOMPARE(exitStatusOf(copy), 216);
        QCOMPARE(copy.m_device, QStringLiteral("/dev/sdc"));
        QVERIFY(copy.m_valid);
        // Copies can be made, but an existing object cannot be overwritten with another judgement.
        static_assert(!std::is_copy_assignable_v<SMARTData>);
    }

    void failureBits()
    {
        const SMARTData data(QJsonDocument::fromJson(readData("smart-fail2.json")));
        QCOMPARE(data.m_smartctl.failure(),
                 SMART::Failure::Disk | SMART::Failure::Prefail | SMART::Failure::ErrorsRecorded
                     | SMART::Failure::SelfTestErrors);
    }

    // Bits 16, 32, 64 and 128 yield one text each, in ascending order of the bits; the rows with
    // other bits alone expect an empty list.
    void instabilities_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("texts");

        QTest::newRow("no bits") << report(0, "{\"passed\": true}") << QStringList();
        QTest::newRow("disk alone") << report(8, "{\"passed\": false}") << QStringList();
        QTest::newRow("run problems") << report(1 | 2 | 4, "{}") << QStringList();
        QTest::newRow("prefail") << report(16, "{}") << QStringList(prefail);
        QTest::newRow("past prefail") << report(32, "{}") << QStringList(pastPrefail);
        QTest::newRow("216") << report(216, "{\"passed\": false}")
                             << QStringList({prefail, errorsRecorded, selfTestErrors});
        QTest::newRow("192, verdict passed")
            << report(192, "{\"passed\": true}") << QStringList({errorsRecorded, selfTestErrors});
        // 192 | 2 with no status is an invalid report, yet the texts still come: they depend on
        // the bits, not on validity or verdict.
        QTest::newRow("192, report invalid") << report(192 | 2, nullptr) << QStringList({errorsRecorded, selfTestErrors});
        QTest::newRow("255") << report(255, "{}") << QStringList({prefail, pastPrefail, errorsRecorded, selfTestErrors});
        QTest::newRow("256 only") << report(256, "{}") << QStringList();
        QTest::newRow("smart-fail2.json") << readData("smart-fail2.json")
                                          << QStringList({prefail, errorsRecorded, selfTestErrors});
        QTest::newRow("smart-logged-errors.json")
            << readData("smart-logged-errors.json") << QStringList({errorsRecorded, selfTestErrors});
    }

    void instabilities()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, texts);
        QCOMPARE(Instabilities::from(SMARTData(QJsonDocument::fromJson(json))), texts);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSMARTData)
#include "test_smartdata.moc"
