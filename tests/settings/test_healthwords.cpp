// SPDX-License-Identifier: GPL-2.0-or-later
// The window's words for a drive's counters, warnings, smartctl's signs and self-tests, made from
// bus records: every counter of the real reports in tests/data has a name of the table, values
// in their units, the rows behind the warnings, and the self-test log of the failing report.
#include "counternames.h"
#include "healthwords.h"

#include <warningtexts.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <clocale>

namespace {

// Builds one ATA attribute as a bus record. Without a rawString, the raw number's decimal digits
// stand in for it, as when smartctl has no special reading. The value is the drive's normalized
// rating, not the count, and whenFailed is empty, "now" or "past".
QVariantMap ata(int id, const char *name, qint64 raw, const char *rawString = nullptr, int value = 100,
                const char *whenFailed = "")
{
    return {{"id", id}, {"name", name}, {"value", value}, {"raw", raw},
            {"rawString", rawString ? QString::fromLatin1(rawString) : QString::number(raw)}, {"whenFailed", whenFailed}};
}

// NVMe and SCSI counters have no number, so the record carries no "id"; that is what sets it apart
// from an ATA one.
QVariantMap counter(const char *name, qint64 value)
{
    return {{"name", name}, {"value", value}};
}

// Builds one self-test log entry. The sector and the finding are left out entirely when not given,
// so the code under test meets missing keys and not placeholder values. Sector 0 is a valid
// position and is kept; only a negative one means none.
QVariantMap logged(const char *test, const char *state, qint64 hours, qint64 lba = -1, const char *finding = "")
{
    QVariantMap record{{"test", test}, {"state", state}, {"lifetimeHours", hours}};
    if (lba >= 0) {
        record.insert("failingLba", lba);
    }
    if (*finding) {
        record.insert("finding", finding);
    }
    return record;
}

// The counter records of a report as the monitor publishes them: ATA's table, NVMe's log, SCSI's logs.
QVariantList countersOf(const QJsonObject &report)
{
    // A section the report lacks reads as an empty object or array, so its loop does nothing and
    // reports of all three kinds can go through the same code.
    QVariantList records;
    for (const QJsonValue &entry : report.value("ata_smart_attributes").toObject().value("table").toArray()) {
        const QJsonObject attribute = entry.toObject();
        const QJsonObject raw = attribute.value("raw").toObject();
        // The byte arrays behind constData() live until the end of this statement, and ata()
        // copies the text into strings of its own, so no pointer outlasts its data.
        records.append(ata(attribute.value("id").toInt(), attribute.value("name").toString().toLatin1().constData(),
                           qint64(raw.value("value").toDouble()), raw.value("string").toString().toLatin1().constData()));
    }
    const QJsonObject nvme = report.value("nvme_smart_health_information_log").toObject();
    for (auto it = nvme.constBegin(); it != nvme.constEnd(); ++it) {
        // Only numeric members are counters; a list or text within the log is skipped.
        if (it.value().isDouble()) {
            records.append(counter(it.key().toLatin1().constData(), qint64(it.value().toDouble())));
        }
    }
    // The presence check matters because a missing number reads as 0: without it, ATA and NVMe
    // reports would gain a defect counter they do not have.
    if (report.contains("scsi_grown_defect_list")) {
        records.append(counter("grown_defect_list", report.value("scsi_grown_defect_list").toInt()));
    }
    const QJsonObject scsi = report.value("scsi_error_counter_log").toObject();
    for (auto direction = scsi.constBegin(); direction != scsi.constEnd(); ++direction) {
        const QJsonObject counters = direction.value().toObject();
        for (auto it = counters.constBegin(); it != counters.constEnd(); ++it) {
            if (it.value().isDouble()) {
                // Joins the direction and the member into one name, such as
                // "read.total_uncorrected_errors", the form in which the name table is asked for
                // SCSI counters.
                records.append(counter((direction.key() + '.' + it.key()).toLatin1().constData(), qint64(it.value().toDouble())));
            }
        }
    }
    return records;
}

} // namespace

// Most tests here are tables: a function ending in _data fills rows, and the function of the same
// name runs once for each row. The code under test gets plain records and needs no monitor. The
// one thing shared between tests is the process's language, which the last test changes and puts
// back.
class TestHealthWords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every counter smartctl gives in the real reports has an entry of the table.
    void everyCounterOfTheRealReportsIsNamed()
    {
        const QDir data(QStringLiteral(DISKHEALTH_TEST_DATA));
        // Counts the records seen. With a wrong path or an empty directory the loop would check
        // nothing and pass, so the end demands more than 100.
        int seen = 0;
        for (const QString &name : data.entryList({QStringLiteral("*.json")})) {
            QFile file(data.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const QVariant &entry : countersOf(QJsonDocument::fromJson(file.readAll()).object())) {
                const QVariantMap record = entry.toMap();
                ++seen;
                // The message gives the file, the counter's name and its number, which is what is
                // needed to add the missing entry to the table.
                QVERIFY2(CounterNames::knows(record), qPrintable(name + QLatin1String(": ") + record.value("name").toString()
                                                                 + QLatin1Char(' ') + record.value("id").toString()));
                const CounterNames::Described described = CounterNames::describe(record);
                QVERIFY(!described.name.isEmpty() && !described.explanation.isEmpty() && !described.value.isEmpty());
            }
        }
        QVERIFY2(seen > 100, qPrintable(QString::number(seen)));
    }

    // Each row gives a record and the name and value text it must produce. The power-on hours are
    // smartctl's own reading for the whole drive, and -1 means that there is none.
    void namesAndUnits_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<qint64>("powerOnHours");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("sectors") << ata(5, "Reallocated_Sector_Ct", 1975) << qint64(-1) << "Reallocated sectors" << "1,975 sectors";
        // A count of one takes the singular.
        QTest::newRow("one sector") << ata(197, "Current_Pending_Sector", 1) << qint64(-1) << "Pending sectors" << "1 sector";
        // Named as the history names it, whatever the maker calls it.
        QTest::newRow("history's name") << ata(187, "Uncorrectable_Error_Cnt", 0) << qint64(-1)
                                        << WarningTexts::counterName("ata-187") << "0";
        // The raw value is in minutes here: 3,935,520 / 60 = 65,592 hours. The hours passed in are
        // used instead of the raw number: 65,592 / 24 = 2,733 days, which is 7 years of 365 days
        // and 178 days.
        QTest::newRow("power-on time, smartctl's reading") << ata(9, "Power_On_Minutes", 3935520) << qint64(65592)
                                                           << "Power-on hours" << "7 years, 178 days";
        // The raw number packs three temperatures into 16-bit fields: 39 × 2^32 + 19 × 2^16 + 25 =
        // 167,504,969,753. The current one has to come out alone, without the lowest and highest.
        QTest::newRow("temperature") << ata(194, "Temperature_Celsius", 167504969753, "25 (Min/Max 19/39)") << qint64(-1)
                                     << "Temperature" << "25 °C";
        // 231 is the temperature on one drive, the life left on another.
        QTest::newRow("231 as temperature") << ata(231, "Temperature_Celsius", 30) << qint64(-1) << "Temperature" << "30 °C";
        // The same number as the row above, so the maker's name has to decide between the two
        // meanings.
        QTest::newRow("231 as life left") << ata(231, "SSD_Life_Left", 0) << qint64(-1) << "Life left" << "0";
        // Counted in sectors of 512 bytes: 64,777,770,148 × 512 is about 33.17 × 10^12 bytes,
        // shown in decimal terabytes.
        QTest::newRow("bytes written") << ata(241, "Total_LBAs_Written", 64777770148) << qint64(-1) << "Data written" << "33.17 TB";
        // The unit is in the attribute's name: 100,000 × 32 MiB is about 3.36 × 10^12 bytes. Taken
        // as 512-byte sectors, it would be only some 51 MB.
        QTest::newRow("written in 32 MiB") << ata(241, "Host_Writes_32MiB", 100000) << qint64(-1) << "Data written" << "3.36 TB";
        // 12,345 hours are 514 whole days, so 1 year and 149 days; the 9 hours left over are
        // dropped.
        QTest::newRow("hours") << ata(240, "Head_Flying_Hours", 12345, "12345h+05m+12.345s") << qint64(-1) << "Head flying time"
                               << "1 year, 149 days";
        // smartctl's own reading where the raw value packs more than one number.
        QTest::newRow("smartctl's text") << ata(3, "Spin_Up_Time", 17192124596, "180 (Average 187)") << qint64(-1)
                                         << "Spin-up time" << "180 (Average 187)";
        QTest::newRow("a count") << ata(12, "Power_Cycle_Count", 1234567) << qint64(-1) << "Power cycles" << "1,234,567";
        // When smartctl knows no name, the number alone finds the entry if the table has one for
        // it. The next row's number has none, so it is shown as the bare attribute number.
        QTest::newRow("no name, known number") << ata(22, "Unknown_Attribute", 100) << qint64(-1) << "Helium level" << "100";
        QTest::newRow("no name") << ata(170, "Unknown_Attribute", 7) << qint64(-1) << "Attribute 170" << "7";
        // Without an entry in the table, the maker's name is shown with spaces for its
        // underscores.
        QTest::newRow("a name the table lacks") << ata(173, "Wear_Range_Delta", 2) << qint64(-1) << "Wear Range Delta" << "2";
        // NVMe counts data in units of 1,000 × 512 bytes: 9,511,859 × 512,000 is about 4.87 ×
        // 10^12 bytes.
        QTest::newRow("NVMe bytes") << counter("data_units_written", 9511859) << qint64(-1) << "Data written" << "4.87 TB";
        // 2,401 hours are 100 days and 1 hour; only the days are shown.
        QTest::newRow("NVMe hours") << counter("power_on_hours", 2401) << qint64(-1) << "Power-on hours" << "100 days";
        QTest::newRow("NVMe minutes") << counter("controller_busy_time", 45) << qint64(-1) << "Time busy" << "45 minutes";
        // From 45 minutes in the row above to 125 here, the unit changes to hours, and the 5
        // minutes beyond 2 hours are dropped.
        QTest::newRow("NVMe long") << counter("controller_busy_time", 125) << qint64(-1) << "Time busy" << "2 hours";
        QTest::newRow("NVMe degrees") << counter("temperature", 36) << qint64(-1) << "Temperature" << "36 °C";
        QTest::newRow("NVMe percent") << counter("percentage_used", 3) << qint64(-1) << "Endurance used" << "3%";
        QTest::newRow("NVMe code") << counter("critical_warning", 4) << qint64(-1) << "Critical warning" << "0x04";
        QTest::newRow("NVMe count") << counter("media_errors", 3) << qint64(-1) << "Media errors" << "3";
        QTest::newRow("SCSI defects") << counter("grown_defect_list", 56) << qint64(-1) << "Grown defects" << "56";
        // The part before the dot becomes the ending "reading" or "writing", so the same counter
        // can be told apart by direction.
        QTest::newRow("SCSI, a direction") << counter("read.total_uncorrected_errors", 0) << qint64(-1)
                                           << "Uncorrected errors, reading" << "0";
        QTest::newRow("SCSI, another") << counter("write.errors_corrected_by_eccfast", 12) << qint64(-1)
                                       << "Errors corrected at once, writing" << "12";
    }
    void namesAndUnits()
    {
        QFETCH(QVariantMap, record);
        QFETCH(qint64, powerOnHours);
        const CounterNames::Described described = CounterNames::describe(record, powerOnHours);
        // QTEST compares with the column of that name in the current row.
        QTEST(described.name, "name");
        QTEST(described.value, "value");
        QVERIFY(!described.explanation.isEmpty());
    }

    // Each row asks whether a warning is based on a given counter, the answer that decides which
    // rows are marked in the window.
    void rowsBehindWarnings_data()
    {
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("reads");
        QTest::newRow("ATA") << "pending-sectors" << ata(197, "Current_Pending_Sector", 8) << true;
        QTest::newRow("ATA, another row") << "pending-sectors" << ata(5, "Reallocated_Sector_Ct", 8) << false;
        QTest::newRow("NVMe") << "nvme-media-errors" << counter("media_errors", 3) << true;
        QTest::newRow("NVMe spare") << "nvme-spare-below-threshold" << counter("available_spare", 3) << true;
        QTest::newRow("NVMe, another row") << "nvme-media-errors" << counter("num_err_log_entries", 17) << false;
        QTest::newRow("SCSI defects") << "scsi-grown-defects" << counter("grown_defect_list", 56) << true;
        // For a warning that covers several directions, the value counts too: writing with 2
        // errors is marked, reading with 0 is not. Verifying is not marked even with 2, as the
        // warning does not read that direction.
        QTest::newRow("SCSI, the direction with errors") << "scsi-uncorrected-errors" << counter("write.total_uncorrected_errors", 2) << true;
        QTest::newRow("SCSI, the one without") << "scsi-uncorrected-errors" << counter("read.total_uncorrected_errors", 0) << false;
        QTest::newRow("SCSI, verifying") << "scsi-uncorrected-errors" << counter("verify.total_uncorrected_errors", 2) << false;
        // This warning comes from the self-test log, so no counter row belongs to it.
        QTest::newRow("a self-test") << "self-test-failed" << ata(5, "Reallocated_Sector_Ct", 8) << false;
    }
    void rowsBehindWarnings()
    {
        QFETCH(QString, warning);
        QFETCH(QVariantMap, record);
        QTEST(CounterNames::warnedBy(warning, record), "reads");
    }

    void ssdWear()
    {
        // Wear is what the normalized value lacks to 100: 100 - 97 = 3 percent used. The raw 278
        // plays no part.
        QCOMPARE(CounterNames::ataWearUsed({ata(177, "Wear_Leveling_Count", 278, nullptr, 97)}), 3);
        // With both attributes present, the answer is 100 - 80 = 20 from 233, not the 3 that 177
        // would give.
        QCOMPARE(CounterNames::ataWearUsed({ata(233, "Media_Wearout_Indicator", 0, nullptr, 80),
                                            ata(177, "Wear_Leveling_Count", 278, nullptr, 97)}),
                 20);
        // Under this name 231 is a temperature, so its 70 must not be read as 30 percent used. The
        // next record has the right name but a value above 100, which would give a negative wear;
        // both count as unknown, -1.
        QCOMPARE(CounterNames::ataWearUsed({ata(231, "Temperature_Celsius", 30, nullptr, 70)}), -1);
        QCOMPARE(CounterNames::ataWearUsed({ata(231, "SSD_Life_Left", 0, nullptr, 200)}), -1);
        QCOMPARE(CounterNames::ataWearUsed({}), -1);
    }

    // smart-fail2.json's log: short tests passed since the newest extended test failed, ATA's
    // 16-bit hours wrapped past 65,535.
    void selfTestLog()
    {
        // At 65,592 power-on hours the 16-bit counter has wrapped once, so 42 means 42 + 65,536 =
        // 65,578. The same step would take 65,530 to 131,066, beyond the drive's age, so that
        // entry and 65,375 stay as they are.
        const QVariantList log{logged("short", "passed", 42), logged("short", "passed", 18),
                               logged("extended", "failed", 4, 104870168, "read"), logged("short", "passed", 65530),
                               logged("extended", "failed", 65375, 104874784, "read")};
        const HealthWords::SelfTestLog words = HealthWords::selfTestLog(log, 65592, QStringLiteral("hdd"));
        QCOMPARE(words.entries.size(), 5);
        QStringList hours;
        for (const QVariant &entry : words.entries) {
            hours << entry.toMap().value("hoursText").toString();
        }
        QCOMPARE(hours, (QStringList{"65,578", "65,554", "65,540", "65,530", "65,375"}));
        // Five entries give two here: the newest of each test type, the latest first. The short
        // test at 65,578 comes before the extended one at 65,540.
        QCOMPARE(words.newest.size(), 2);
        QCOMPARE(words.newest.at(0).toMap().value("typeText").toString(), QStringLiteral("Short test"));
        QCOMPARE(words.newest.at(0).toMap().value("resultText").toString(), QStringLiteral("Passed"));
        QCOMPARE(words.newest.at(1).toMap().value("resultText").toString(), QStringLiteral("Found a read error at sector 104870168"));
        QCOMPARE(words.newest.at(1).toMap().value("failed"), QVariant(true));
        // Only the short tests at 65,578 and 65,554 are counted; the one at 65,530 ran before the
        // failure. The hour is the unwrapped one, not the 4 in the log.
        QCOMPARE(words.extendedFailure,
                 QStringLiteral("The last extended test found a read error at sector 104870168. It ran at power-on hour 65,540. "
                                "2 short tests have passed since; a short test reads only part of the drive."));

        // Two ATA logs merged by their hours; an extended test that passed last says nothing.
        const HealthWords::SelfTestLog merged = HealthWords::selfTestLog(
            {logged("short", "passed", 100), logged("extended", "passed", 200), logged("extended", "failed", 50, 7, "read")}, 210,
            QStringLiteral("ssd"));
        QCOMPARE(merged.newest.at(0).toMap().value("test").toString(), QStringLiteral("extended"));
        QCOMPARE(merged.extendedFailure, QString());
        // NVMe counts its hours in full.
        const HealthWords::SelfTestLog nvme
            = HealthWords::selfTestLog({logged("extended", "failed", 30, -1, "")}, 70000, QStringLiteral("nvme"));
        QCOMPARE(nvme.entries.at(0).toMap().value("hours").toLongLong(), 30);
        QCOMPARE(nvme.extendedFailure, QStringLiteral("The last extended test found a fault. It ran at power-on hour 30."));
    }

    void signs_data()
    {
        QTest::addColumn<QStringList>("signs");
        QTest::addColumn<QVariantList>("attributes");
        QTest::addColumn<QVariantList>("warnings");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("texts");
        // One list serves two rows: whenFailed is "now" for one attribute, "past" for two and
        // empty for the pending sectors. Each sign must pick out its own, so "failing" names 1
        // counter and "failed before" names 2.
        const QVariantList failing{ata(5, "Reallocated_Sector_Ct", 1975, nullptr, 1, "now"), ata(197, "Current_Pending_Sector", 8),
                                   ata(10, "Spin_Retry_Count", 0, nullptr, 100, "past"), ata(199, "UDMA_CRC_Error_Count", 3, nullptr, 100, "past")};
        QTest::newRow("the failing drive")
            << QStringList{"attributes-failing", "error-log", "self-test-log"} << failing << QVariantList() << "hdd"
            << QStringList{"The drive rates 1 of its counters as failing: reallocated sectors.",
                           "The drive's own error log holds errors; the full report lists them.",
                           "The drive's self-test log holds a failed test that no extended test has passed since."};
        QTest::newRow("failed before") << QStringList{"attributes-failed-before"} << failing << QVariantList() << "hdd"
                                       << QStringList{"The drive rates 2 of its counters as having failed before: "
                                                      "spin-up retries, interface CRC errors."};
        // A warning that says the last test failed says it already.
        QTest::newRow("the self-test said") << QStringList{"self-test-log"} << QVariantList()
                                            << QVariantList{QVariantMap{{"id", "self-test-failed"}}} << "ssd" << QStringList();
        // The number comes from the NVMe counter num_err_log_entries. The first row's hard disk
        // has no such counter, so its sentence gives no number.
        QTest::newRow("NVMe's count") << QStringList{"error-log"} << QVariantList{counter("num_err_log_entries", 17)}
                                      << QVariantList() << "nvme"
                                      << QStringList{"The drive's own error log holds 17 entries; the full report lists them."};
        // An unknown sign yields no text at all, neither an error nor its raw id.
        QTest::newRow("a sign of a newer monitor") << QStringList{"something-new"} << QVariantList() << QVariantList() << "hdd"
                                                   << QStringList();
    }
    void signs()
    {
        QFETCH(QStringList, signs);
        QFETCH(QVariantList, attributes);
        QFETCH(QVariantList, warnings);
        QFETCH(QString, kind);
        QTEST(HealthWords::signTexts(signs, attributes, warnings, kind), "texts");
    }

    // The sentences are the window's, in its language, from the ids and values alone.
    void warningsInTheWindowsLanguage()
    {
        // Noon local time keeps the moment well away from midnight, so the expected "28 December"
        // does not depend on the machine's time zone.
        const qint64 riseTime = QDateTime(QDate(2026, 12, 28), QTime(12, 0)).toSecsSinceEpoch();
        // riseStart pairs the time with the count at that time, which supplies the "from 2" in the
        // sentence. The ready-made German text is there to be ignored: if it showed up, the
        // sentence would not have been built from the id and values.
        const QVariantMap rising{{"id", "pending-sectors"}, {"value", 11}, {"threshold", 0}, {"urgent", true},
                                 {"trend", "rising"}, {"riseStart", QVariantList{riseTime, 2}}, {"accepted", -1},
                                 {"text", "Die Zahl stieg"}};
        const QVariantMap accepted{{"id", "reallocated-sectors"}, {"value", 8}, {"threshold", 0}, {"urgent", true},
                                   {"trend", "stable"}, {"stableSince", riseTime}, {"accepted", 8}};
        // Passed in instead of taken from the clock, so the wording is the same on whatever day
        // the test runs.
        const QDate today(2026, 12, 31);
        QCOMPARE(HealthWords::warningText(rising, today), QStringLiteral("Pending sectors rose from 2 to 11 since 28 December."));
        QCOMPARE(HealthWords::warningText(accepted, today), QStringLiteral("8 reallocated sectors, unchanged since 28 December."));
        QCOMPARE(HealthWords::selfTestText({{"state", "failed"}, {"type", "extended"}, {"percentRemaining", 90}, {"finding", "read"}},
                                           QStringLiteral("hdd")),
                 QStringLiteral("The extended test found a read error with 90% to go"));

        // LANGUAGE is gettext's list of preferred languages, and setlocale() with an empty name
        // takes the locale from the environment again. Only the translated text changes: the date
        // expected below still reads "28 December".
        qputenv("LANGUAGE", "de");
        setlocale(LC_ALL, "");
        // A failing QCOMPARE returns from the function at once, so the reset is tied to leaving
        // the scope; otherwise later tests could run in German.
        const auto english = qScopeGuard([] {
            qputenv("LANGUAGE", "");
            setlocale(LC_ALL, "");
        });
        QCOMPARE(HealthWords::warningText(rising, today), QStringLiteral("Die ausstehenden Sektoren sind seit 28 December von 2 auf 11 gestiegen."));
        // The counter's name keeps its capital inside the German sentence, while the English one
        // puts it in lower case as "reallocated sectors".
        QCOMPARE(HealthWords::signTexts({"attributes-failing"}, {ata(5, "Reallocated_Sector_Ct", 1975, nullptr, 1, "now")}, {},
                                        QStringLiteral("hdd")),
                 QStringList{"Das Laufwerk bewertet 1 seiner Zähler als ausfallend: Neu zugewiesene Sektoren."});
    }
};

QTEST_GUILESS_MAIN(TestHealthWords)
#include "test_healthwords.moc"
