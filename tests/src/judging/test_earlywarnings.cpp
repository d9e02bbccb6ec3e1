// SPDX-License-Identifier: GPL-2.0-or-later
// The early warnings of real smartctl reports, of counters at their thresholds and of bad counters.
#include "earlywarnings.h"
#include "logcapture.h"
#include "testreports.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

using EarlyWarnings::DriveKind;

Q_DECLARE_METATYPE(EarlyWarnings::DriveKind)

namespace {

QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        qFatal("bad test JSON %s: %s", json.constData(), qPrintable(error.errorString()));
    }
    return document.object();
}

// "id=value" per warning, in order: short to write in a table and to read in a failure.
QStringList summary(const EarlyWarnings::Assessment &assessment)
{
    QStringList list;
    for (const EarlyWarnings::Warning &warning : assessment.warnings) {
        list << warning.id + QLatin1Char('=') + QString::number(warning.value);
    }
    return list;
}

// One rule's counter in a minimal report of its drive: @ stands for the counter's JSON value.
struct RuleShape {
    const char *name;
    const char *id;
    const char *report;
    const char *member;
    const char *quiet; // the value at the threshold
    const char *warns; // one past it
    const char *absurd; // out of the counter's range
};

const RuleShape shapes[] = {
    {"hdd 5", "reallocated-sectors", R"({"device": {"protocol": "ATA"}, "rotation_rate": 7200,
        "ata_smart_attributes": {"table": [{"id": 5, "raw": {"value": @}}]}})",
     "ata_smart_attributes.table[id=5].raw.value", "0", "1", "4294967297"},
    {"ssd 5", "reallocated-sectors", R"({"device": {"protocol": "ATA"}, "rotation_rate": 0,
        "ata_smart_attributes": {"table": [{"id": 5, "raw": {"value": @}}]}})",
     "ata_smart_attributes.table[id=5].raw.value", "100", "101", "4294967297"},
    {"hdd 187", "reported-uncorrectable", R"({"device": {"protocol": "ATA"}, "rotation_rate": 5400,
        "ata_smart_attributes": {"table": [{"id": 187, "raw": {"value": @}}]}})",
     "ata_smart_attributes.table[id=187].raw.value", "0", "1", "4294967297"},
    {"ssd 197", "pending-sectors", R"({"device": {"protocol": "ATA"}, "rotation_rate": 0,
        "ata_smart_attributes": {"table": [{"id": 197, "raw": {"value": @}}]}})",
     "ata_smart_attributes.table[id=197].raw.value", "0", "1", "4294967297"},
    {"hdd 198", "offline-uncorrectable", R"({"device": {"protocol": "ATA"}, "rotation_rate": 7200,
        "ata_smart_attributes": {"table": [{"id": 198, "raw": {"value": @}}]}})",
     "ata_smart_attributes.table[id=198].raw.value", "0", "1", "4294967297"},
    {"nvme media errors", "nvme-media-errors", R"({"device": {"protocol": "NVMe"}, "nvme_smart_health_information_log": {"media_errors": @}})",
     "nvme_smart_health_information_log.media_errors", "0", "1", "4294967297"},
    // 2, the temperature bit alone, is as quiet as 0; critical_warning is a byte.
    {"nvme critical warning", "nvme-critical-warning", R"({"device": {"protocol": "NVMe"}, "nvme_smart_health_information_log": {"critical_warning": @}})",
     "nvme_smart_health_information_log.critical_warning", "2", "3", "256"},
    // Warns below the drive's own threshold of 10.
    {"nvme spare", "nvme-spare-below-threshold", R"({"device": {"protocol": "NVMe"},
        "nvme_smart_health_information_log": {"available_spare": @, "available_spare_threshold": 10}})",
     "nvme_smart_health_information_log.available_spare", "10", "9", "4294967297"},
    {"nvme used", "nvme-worn-out", R"({"device": {"protocol": "NVMe"}, "nvme_smart_health_information_log": {"percentage_used": @}})",
     "nvme_smart_health_information_log.percentage_used", "99", "100", "4294967297"},
    {"scsi grown defects", "scsi-grown-defects", R"({"device": {"protocol": "SCSI"}, "scsi_grown_defect_list": @})",
     "scsi_grown_defect_list", "0", "1", "4294967297"},
    {"scsi read errors", "scsi-uncorrected-errors", R"({"device": {"protocol": "SCSI"},
        "scsi_error_counter_log": {"read": {"total_uncorrected_errors": @}, "write": {"total_uncorrected_errors": 0}}})",
     "scsi_error_counter_log.read.total_uncorrected_errors", "0", "1", "4294967297"},
    {"scsi write errors", "scsi-uncorrected-errors", R"({"device": {"protocol": "SCSI"},
        "scsi_error_counter_log": {"write": {"total_uncorrected_errors": @}}})",
     "scsi_error_counter_log.write.total_uncorrected_errors", "0", "1", "4294967297"},
};

QByteArray withValue(const RuleShape &shape, const QByteArray &value)
{
    return QByteArray(shape.report).replace('@', value);
}

QByteArray rowName(const RuleShape &shape, const char *what)
{
    return QByteArray(shape.name) + ": " + what;
}

} // namespace

class TestEarlyWarnings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void realReports_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<DriveKind>("kind");
        QTest::addColumn<QStringList>("warnings");

        const auto row = [](const char *file, DriveKind kind, const QStringList &warnings) {
            QTest::newRow(file) << QString::fromLatin1(file) << kind << warnings;
        };
        // No real report's newest self-test failed, so none warns of one (see failedSelfTests for
        // those that do).
        // Healthy hard disk: every counter 0; a test at 10 % remaining, the last logged one passed.
        row("smart-ata.json", DriveKind::Hdd, {});
        row("smart-ata-date.json", DriveKind::Hdd, {});
        // The same disk later: 10 reallocated, 10 pending, 10 offline uncorrectable; its 10 CRC
        // errors (199, a cable) are no warning.
        row("smart-ata-date2.json", DriveKind::Hdd,
            {"reallocated-sectors=10", "pending-sectors=10", "offline-uncorrectable=10"});
        // Samsung SSDs with no retired blocks; the 108 CRC errors of the first are a cable's.
        row("smart-ata-failed-scrutiny.json", DriveKind::Ssd, {});
        row("smart-ata-full.json", DriveKind::Ssd, {});
        row("smart-ata2.json", DriveKind::Ssd, {});
        // Could not be opened: nothing to judge.
        row("smart-fail.json", DriveKind::Unknown, {});
        // Failing Hitachi behind a USB bridge: 1975 reallocated and 8 pending sectors. Its self-test
        // log holds three read failures, all older than the newest test, which passed: no
        // self-test finding.
        row("smart-fail2.json", DriveKind::Hdd, {"reallocated-sectors=1975", "pending-sectors=8"});
        row("smart-megaraid0.json", DriveKind::Hdd, {});
        // Its RAID sibling has remapped 387 sectors while its normalized value (188) is far
        // above the threshold (140): the drive's own verdict still passes. Its newest self-test
        // was aborted by the host, which is no failure.
        row("smart-megaraid1.json", DriveKind::Hdd, {"reallocated-sectors=387"});
        // 7 media errors on a Samsung 970 EVO whose verdict passes.
        row("smart-nvme-failed.json", DriveKind::Nvme, {"nvme-media-errors=7"});
        row("smart-nvme.json", DriveKind::Nvme, {});
        // 8382 error-log entries: old log entries are no warning.
        row("smart-nvme2.json", DriveKind::Nvme, {});
        // Health check only: no attributes, no rotation rate.
        row("smart-pass.json", DriveKind::Unknown, {});
        row("smart-raid.json", DriveKind::Scsi, {});
        // SAT bridge without rotation rate; its packed 188 and 194 raw values are no warning.
        row("smart-sat.json", DriveKind::Unknown, {});
        // Seagate SAS drive with 56 grown defects.
        row("smart-scsi.json", DriveKind::Scsi, {"scsi-grown-defects=56"});
        row("smart-scsi2.json", DriveKind::Scsi, {});
        // --info reports: facts only.
        row("smartctl_info_nvme.json", DriveKind::Nvme, {});
        row("smartctl_info_sata_smart_support_bool.json", DriveKind::Unknown, {});
        row("smartctl_info_sata_smart_support_object.json", DriveKind::Unknown, {});
    }

    void realReports()
    {
        QFETCH(QString, file);
        QFETCH(DriveKind, kind);
        QFETCH(QStringList, warnings);
        const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(readReport(file));
        QCOMPARE(EarlyWarnings::kindName(assessment.kind), EarlyWarnings::kindName(kind));
        QCOMPARE(summary(assessment), warnings);
        for (const EarlyWarnings::Warning &warning : assessment.warnings) {
            QVERIFY(warning.urgent);
            QVERIFY(warning.whileBelow ? warning.value < warning.threshold : warning.value > warning.threshold);
        }
    }

    // Member, threshold and order of one real finding in full.
    void warningInFull()
    {
        const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(readReport(QStringLiteral("smart-fail2.json")));
        QCOMPARE(assessment.warnings.size(), 2);
        EarlyWarnings::Warning pending;
        pending.id = QStringLiteral("pending-sectors");
        pending.value = 8;
        pending.threshold = 0;
        pending.urgent = true;
        pending.member = QStringLiteral("ata_smart_attributes.table[id=197].raw.value");
        QCOMPARE(assessment.warnings.at(1), pending);
    }

    // The newest self-test decides: ATA's standard and extended logs (the newer by lifetime
    // hours, the extended one on a tie) and NVMe's log; an abort is no failure, nor is an old failure followed by a pass.
    void failedSelfTests_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("member");

        const auto ata = [](const char *entries, const char *log = "standard") {
            return QByteArray("{\"device\": {\"protocol\": \"ATA\"}, \"rotation_rate\": 7200, \"ata_smart_self_test_log\": {\"")
                + log + "\": {\"table\": [" + entries + "]}}}";
        };
        const char *passed = R"({"type": {"value": 1}, "status": {"value": 0, "passed": true}, "lifetime_hours": 900})";
        const char *readFailure = R"({"type": {"value": 2}, "status": {"value": 119, "string": "Completed: read failure", "remaining_percent": 90, "passed": false}, "lifetime_hours": 800, "lba": 12345})";
        QTest::newRow("ata, newest failed at an LBA")
            << ata(R"({"type": {"value": 2}, "status": {"value": 119, "passed": false}, "lifetime_hours": 950, "lba": 12345}, )" + QByteArray(passed))
            << QStringList{"self-test-failed=12345"} << "ata_smart_self_test_log.standard.table[0]";
        QTest::newRow("ata, newest failed, no LBA")
            << ata(R"({"type": {"value": 1}, "status": {"value": 121, "passed": false}, "lifetime_hours": 950})")
            << QStringList{"self-test-failed=1"} << "ata_smart_self_test_log.standard.table[0]";
        QTest::newRow("ata, failed at LBA 0") << ata(R"({"status": {"value": 119, "passed": false}, "lba": 0})")
                                              << QStringList{"self-test-failed=0"} << "ata_smart_self_test_log.standard.table[0]";
        QTest::newRow("ata, old failure then a pass") << ata(QByteArray(passed) + ", " + readFailure) << QStringList() << "";
        QTest::newRow("ata, aborted by host")
            << ata(R"({"status": {"value": 25, "string": "Aborted by host", "remaining_percent": 90}})") << QStringList() << "";
        QTest::newRow("ata, extended log newer and failed")
            << QByteArray(R"({"device": {"protocol": "ATA"}, "rotation_rate": 0, "ata_smart_self_test_log": {
                   "standard": {"table": [)" + QByteArray(passed) + R"(]},
                   "extended": {"table": [{"status": {"value": 119, "passed": false}, "lifetime_hours": 1000, "lba": 77}]}}})")
            << QStringList{"self-test-failed=77"} << "ata_smart_self_test_log.extended.table[0]";
        QTest::newRow("ata, standard log newer and passed")
            << QByteArray(R"({"device": {"protocol": "ATA"}, "rotation_rate": 0, "ata_smart_self_test_log": {
                   "standard": {"table": [)" + QByteArray(passed) + R"(]},
                   "extended": {"table": [{"status": {"value": 119, "passed": false}, "lifetime_hours": 10, "lba": 77}]}}})")
            << QStringList() << "";
        // Logged in the same hour: the extended log's entry is the one taken.
        QTest::newRow("ata, both logs in the same hour")
            << QByteArray(R"({"device": {"protocol": "ATA"}, "rotation_rate": 0, "ata_smart_self_test_log": {
                   "standard": {"table": [)" + QByteArray(passed) + R"(]},
                   "extended": {"table": [{"status": {"value": 119, "passed": false}, "lifetime_hours": 900, "lba": 78}]}}})")
            << QStringList{"self-test-failed=78"} << "ata_smart_self_test_log.extended.table[0]";
        const auto nvme = [](const char *entries) {
            return QByteArray(R"({"device": {"protocol": "NVMe"}, "nvme_self_test_log": {"current_self_test_operation": {"value": 0},
                "table": [)") + entries + "]}}";
        };
        QTest::newRow("nvme, a segment failed at an LBA")
            << nvme(R"({"self_test_code": {"value": 2}, "self_test_result": {"value": 7}, "power_on_hours": 50, "lba": 4096},
                       {"self_test_code": {"value": 1}, "self_test_result": {"value": 0}, "power_on_hours": 40})")
            << QStringList{"self-test-failed=4096"} << "nvme_self_test_log.table[0]";
        QTest::newRow("nvme, fatal error, no LBA") << nvme(R"({"self_test_code": {"value": 1}, "self_test_result": {"value": 5}})")
                                                   << QStringList{"self-test-failed=1"} << "nvme_self_test_log.table[0]";
        QTest::newRow("nvme, aborted by a reset") << nvme(R"({"self_test_code": {"value": 2}, "self_test_result": {"value": 2}})")
                                                  << QStringList() << "";
        QTest::newRow("nvme, old failure then a pass")
            << nvme(R"({"self_test_code": {"value": 1}, "self_test_result": {"value": 0}},
                       {"self_test_code": {"value": 2}, "self_test_result": {"value": 7}, "lba": 4096})")
            << QStringList() << "";
        QTest::newRow("nvme, an unused entry") << nvme(R"({"self_test_result": {"value": 15}})") << QStringList() << "";
    }

    void failedSelfTests()
    {
        QFETCH(QByteArray, report);
        QFETCH(QStringList, warnings);
        QFETCH(QString, member);
        const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(parse(report));
        QCOMPARE(summary(assessment), warnings);
        if (!warnings.isEmpty()) {
            const EarlyWarnings::Warning &warning = assessment.warnings.first();
            QVERIFY(warning.urgent);
            QCOMPARE(warning.member, member);
            QCOMPARE(warning.threshold, Q_INT64_C(-1));
        }
    }

    void facts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<qint64>("capacity"); // -1: not given
        QTest::addColumn<qint64>("powerOnHours");
        QTest::addColumn<int>("temperature");
        QTest::addColumn<int>("critical");

        QTest::newRow("hdd") << "smart-ata.json" << "9RK1XXXX" << "81.00A81" << Q_INT64_C(14000519643136)
                             << Q_INT64_C(1730) << 32 << -1;
        QTest::newRow("nvme") << "smart-nvme.json" << "BTNH93710FS91P0B" << "002C" << Q_INT64_C(1024209543168)
                              << Q_INT64_C(2401) << 36 << -1;
        // SCSI: the trip temperature is the drive's critical one; no firmware member.
        QTest::newRow("scsi") << "smart-scsi.json" << "Z1Z5DWJK0000XXXXXXXX" << "" << Q_INT64_C(4000787030016)
                              << Q_INT64_C(43549) << 34 << 68;
        // A RAID volume's temperature and trip of 0 are smartctl's filler, not facts.
        QTest::newRow("raid volume") << "smart-raid.json" << "Volume1" << "" << Q_INT64_C(1000202043392)
                                     << Q_INT64_C(-1) << -1 << -1;
        QTest::newRow("info only") << "smartctl_info_nvme.json" << "61Q0A05UT7B8" << "8002" << Q_INT64_C(-1)
                                   << Q_INT64_C(-1) << -1 << -1;
        QTest::newRow("no report") << "smart-fail.json" << "" << "" << Q_INT64_C(-1) << Q_INT64_C(-1) << -1 << -1;
    }

    void facts()
    {
        QFETCH(QString, file);
        QFETCH(QString, serial);
        QFETCH(QString, firmware);
        QFETCH(qint64, capacity);
        QFETCH(qint64, powerOnHours);
        QFETCH(int, temperature);
        QFETCH(int, critical);
        const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(readReport(file));
        QCOMPARE(assessment.serial, serial);
        QCOMPARE(assessment.firmware, firmware);
        QCOMPARE(assessment.capacity.value_or(-1), capacity);
        QCOMPARE(assessment.powerOnHours.value_or(-1), powerOnHours);
        QCOMPARE(assessment.temperature.current.value_or(-1), temperature);
        QCOMPARE(assessment.temperature.critical.value_or(-1), critical);
        QVERIFY(!assessment.temperature.warning);
    }

    void thresholds_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QStringList>("warnings");

        for (const RuleShape &shape : shapes) {
            QTest::newRow(rowName(shape, "at threshold")) << withValue(shape, shape.quiet) << QStringList();
            QTest::newRow(rowName(shape, "past threshold"))
                << withValue(shape, shape.warns)
                << QStringList(QLatin1String(shape.id) + QLatin1Char('=')
                               + QLatin1String(shape.id == QByteArray("nvme-critical-warning") ? "1" : shape.warns));
        }
        // The reserve bits of critical_warning count; the temperature bit never does.
        QTest::newRow("critical warning: read-only and temperature")
            << QByteArray(R"({"device": {"protocol": "NVMe"}, "nvme_smart_health_information_log": {"critical_warning": 10}})")
            << QStringList{"nvme-critical-warning=8"};
        QTest::newRow("spare with a threshold of the wrong type")
            << QByteArray(R"({"device": {"protocol": "NVMe"},
                "nvme_smart_health_information_log": {"available_spare": 5, "available_spare_threshold": "10"}})")
            << QStringList();
        // Read and write errors are one finding.
        QTest::newRow("scsi read and write errors")
            << QByteArray(R"({"device": {"protocol": "SCSI"}, "scsi_error_counter_log":
                {"read": {"total_uncorrected_errors": 2}, "write": {"total_uncorrected_errors": 3}}})")
            << QStringList{"scsi-uncorrected-errors=5"};
        // Of the ATA counters that never warn on their own, none does however high.
        QTest::newRow("timeouts and crc errors")
            << QByteArray(R"({"device": {"protocol": "ATA"}, "rotation_rate": 7200, "ata_smart_attributes": {"table":
                [{"id": 188, "raw": {"value": 4295032833}}, {"id": 199, "raw": {"value": 5000}}]}})")
            << QStringList();
        // The order is the table's, not the report's.
        QTest::newRow("order")
            << QByteArray(R"({"device": {"protocol": "ATA"}, "rotation_rate": 7200, "ata_smart_attributes": {"table":
                [{"id": 198, "raw": {"value": 1}}, {"id": 197, "raw": {"value": 2}}, {"id": 5, "raw": {"value": 3}}]}})")
            << QStringList{"reallocated-sectors=3", "pending-sectors=2", "offline-uncorrectable=1"};
        // A rule reads only the drives it is for.
        QTest::newRow("nvme log in a scsi report")
            << QByteArray(R"({"device": {"protocol": "SCSI"}, "nvme_smart_health_information_log": {"media_errors": 4}})")
            << QStringList();
    }

    void thresholds()
    {
        QFETCH(QByteArray, report);
        QFETCH(QStringList, warnings);
        QCOMPARE(summary(EarlyWarnings::assess(parse(report))), warnings);
    }

    void badCounters_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("member");

        for (const RuleShape &shape : shapes) {
            for (const char *value : {"\"5\"", "-1", "1.5", shape.absurd, "[1]", "{\"value\": 1}", "null", "true"}) {
                QTest::newRow(rowName(shape, value)) << withValue(shape, value) << QString::fromLatin1(shape.member);
            }
        }
    }

    // No warning, a debug line naming the member, no crash.
    void badCounters()
    {
        QFETCH(QByteArray, report);
        QFETCH(QString, member);
        const LogCapture log;
        QCOMPARE(summary(EarlyWarnings::assess(parse(report))), QStringList());
        const QStringList lines = LogCapture::lines();
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(member); }),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // A counter left out is quiet; ATA rules without an attribute table do not apply at all.
    void missingCounters()
    {
        const LogCapture log;
        const auto assessment = EarlyWarnings::assess(
            parse(R"({"device": {"protocol": "ATA"}, "rotation_rate": 7200, "ata_smart_attributes": {"table": [{"id": 9}]}})"));
        QVERIFY(assessment.warnings.isEmpty());
        QVERIFY(LogCapture::lines().join(QLatin1Char('\n')).contains(QLatin1String("table[id=197]")));
        QVERIFY(EarlyWarnings::assess(QJsonObject()).warnings.isEmpty());
    }

    void kinds_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<DriveKind>("kind");

        QTest::newRow("text of solid state") << QByteArray(R"({"rotation_rate": "Solid State Device"})") << DriveKind::Ssd;
        QTest::newRow("negative rotation") << QByteArray(R"({"rotation_rate": -1})") << DriveKind::Unknown;
        QTest::newRow("rotation as text") << QByteArray(R"({"rotation_rate": "7200"})") << DriveKind::Unknown;
        QTest::newRow("nvme by its log") << QByteArray(R"({"nvme_smart_health_information_log": {}})") << DriveKind::Nvme;
        QTest::newRow("scsi by its defect list") << QByteArray(R"({"scsi_grown_defect_list": 0})") << DriveKind::Scsi;
    }

    void kinds()
    {
        QFETCH(QByteArray, report);
        QFETCH(DriveKind, kind);
        QCOMPARE(EarlyWarnings::kindName(EarlyWarnings::assess(parse(report)).kind), EarlyWarnings::kindName(kind));
    }

    // Retired blocks of a solid-state drive warn past 100, a hard disk's from the first; a drive
    // of unknown rotation gets the lenient rule.
    void retiredBlocks_data()
    {
        QTest::addColumn<QByteArray>("rotation");
        QTest::addColumn<int>("raw");
        QTest::addColumn<bool>("warns");

        QTest::newRow("ssd, a handful") << QByteArray("0") << 8 << false;
        QTest::newRow("ssd, 100") << QByteArray("0") << 100 << false;
        QTest::newRow("ssd, 101") << QByteArray("0") << 101 << true;
        QTest::newRow("hdd, 1") << QByteArray("7200") << 1 << true;
        QTest::newRow("unknown, 8") << QByteArray("null") << 8 << false;
        QTest::newRow("unknown, 101") << QByteArray("null") << 101 << true;
    }

    void retiredBlocks()
    {
        QFETCH(QByteArray, rotation);
        QFETCH(int, raw);
        QFETCH(bool, warns);
        const QByteArray report = R"({"device": {"protocol": "ATA"}, "rotation_rate": )" + rotation
            + R"(, "ata_smart_attributes": {"table": [{"id": 5, "value": 100, "thresh": 10, "raw": {"value": )"
            + QByteArray::number(raw) + "}}]}}";
        QCOMPARE(EarlyWarnings::assess(parse(report)).warnings.size(), warns ? 1 : 0);
    }

    // Hot above the drive's own warning temperature, and never a warning.
    void temperature_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("hot");

        QTest::newRow("at the warning temperature") << 70 << false;
        QTest::newRow("above it") << 71 << true;
    }

    void temperature()
    {
        QFETCH(int, current);
        QFETCH(bool, hot);
        const QByteArray report = R"({"device": {"protocol": "NVMe"}, "temperature": {"current": )"
            + QByteArray::number(current)
            + R"(}, "nvme_composite_temperature_threshold": {"warning": 70, "critical": 80},
                "nvme_smart_health_information_log": {"critical_warning": 2, "temperature": 90}})";
        const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(parse(report));
        QCOMPARE(assessment.temperature.current, std::optional<int>(current));
        QCOMPARE(assessment.temperature.warning, std::optional<int>(70));
        QCOMPARE(assessment.temperature.critical, std::optional<int>(80));
        QCOMPARE(assessment.temperature.isHot(), hot);
        QVERIFY(assessment.warnings.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEarlyWarnings)
#include "test_earlywarnings.moc"
