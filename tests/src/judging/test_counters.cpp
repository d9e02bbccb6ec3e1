// SPDX-License-Identifier: GPL-2.0-or-later
// The kept counters of real reports, the values the early warnings would not trust left out, and
// every warning's value found in the counter it maps to.
#include "counters.h"
#include "earlywarnings.h"
#include "logcapture.h"
#include "testreports.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

namespace {

// "name=value" of every counter the report gives, in the counters' order.
QStringList summary(const Counters::Values &values)
{
    QStringList list;
    for (int i = 0; i < Counters::count; ++i) {
        // Tests whether there is a value, not whether it is nonzero: a counter at 0 is listed, a
        // missing one is skipped.
        if (const std::optional<qint64> &value = values[Counters::Id(i)]) {
            list << Counters::name(Counters::Id(i)) + QLatin1Char('=') + QString::number(*value);
        }
    }
    return list;
}

} // namespace

// Compares what Counters reads from reports with fixed "name=value" lists and with the warnings
// EarlyWarnings raises from the same reports. Bundled files cover real drives; small JSON texts in
// the code cover the odd values. Both go through summary(), so an expected list has to name every
// counter that has a value, in the order of the ids, and an extra counter fails a test just as a
// missing one does.
class TestCounters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Zeros such as scsi-uncorrected-errors=0 belong in the lists: the report gives them, so they
    // are readings and not gaps.
    void realReports_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("counters");
        QTest::newRow("ata, signs") << "smart-ata-date2.json"
                                    << QStringList{"ata-5=10", "ata-10=10", "ata-196=10", "ata-197=10", "ata-198=10", "ata-199=10"};
        QTest::newRow("nvme") << "smart-nvme-logged-errors.json"
                              << QStringList{"nvme-media-errors=3", "nvme-error-log-entries=17", "nvme-available-spare=100",
                                             "nvme-percentage-used=0", "nvme-critical-warning=0"};
        QTest::newRow("scsi") << "smart-scsi.json" << QStringList{"scsi-grown-defects=56", "scsi-uncorrected-errors=0"};
    }

    void realReports()
    {
        QFETCH(QString, file);
        QTEST(summary(Counters::read(readReport(file))), "counters");
    }

    // Packed raw values, a critical warning's temperature bit, SCSI's two directions, a second
    // entry of one attribute.
    void readAsTheWarningsReadThem()
    {
        // Made before the read below, whose debug line about attribute 188 is checked afterwards.
        const LogCapture log;
        // One entry of five survives. The value of 188 is 4 * 65536 * 65536 + 4 * 65536 + 4,
        // several numbers packed into one, so it is left out and logged. For 197 the first entry
        // counts and the 9 is ignored. A negative value and a number given as a string are no
        // counts.
        const QJsonObject ata = QJsonDocument::fromJson(R"({"ata_smart_attributes": {"table": [
            {"id": 188, "raw": {"value": 17180131332}}, {"id": 197, "raw": {"value": 4}},
            {"id": 197, "raw": {"value": 9}}, {"id": 5, "raw": {"value": -1}}, {"id": 199, "raw": {"value": "3"}}]}})")
                                    .object();
        QCOMPARE(summary(Counters::read(ata)), QStringList{"ata-197=4"});
        QVERIFY(LogCapture::lines().join(QLatin1Char('\n')).contains(QLatin1String("table[id=188]")));
        // 6 is 4 + 2; the temperature bit, worth 2, is taken off and 4 remains. A count of 1.5 is
        // not whole and is left out.
        const QJsonObject nvme =
            QJsonDocument::fromJson(R"({"nvme_smart_health_information_log": {"critical_warning": 6, "media_errors": 1.5}})").object();
        QCOMPARE(summary(Counters::read(nvme)), QStringList{"nvme-critical-warning=4"});
        // The errors of both directions are added: 2 read and 5 written make 7.
        const QJsonObject scsi = QJsonDocument::fromJson(R"({"scsi_error_counter_log": {"read": {"total_uncorrected_errors": 2},
            "write": {"total_uncorrected_errors": 5}}})")
                                     .object();
        QCOMPARE(summary(Counters::read(scsi)), QStringList{"scsi-uncorrected-errors=7"});
        QCOMPARE(summary(Counters::read(QJsonObject())), QStringList());
    }

    // Each warning of every bundled report has its value in its counter; names round-trip.
    void warningsFromTheirCounters()
    {
        const QStringList files = QDir(QStringLiteral(DISKHEALTH_TEST_DATA)).entryList({QStringLiteral("smart-*.json")});
        // With no files found, the loop would check nothing.
        QVERIFY(!files.isEmpty());
        int checked = 0;
        for (const QString &file : files) {
            const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(readReport(file));
            for (const EarlyWarnings::Warning &warning : assessment.warnings) {
                const QString counter = Counters::ofWarning(warning.id);
                QVERIFY2(!counter.isEmpty(), qPrintable(warning.id));
                // A warning's counter name need not be one of the kept counters; the single
                // exception allowed is the failed self-test's address, below.
                if (const std::optional<Counters::Id> id = Counters::fromName(counter)) {
                    // Compared as an optional, so a counter without a value fails here too and is
                    // never dereferenced.
                    QCOMPARE(assessment.counters[*id], std::optional<qint64>(warning.value));
                    QCOMPARE(Counters::member(*id), QLatin1String(warning.member.toLatin1()));
                    ++checked;
                } else {
                    QCOMPARE(counter, QStringLiteral("self-test-failed-lba"));
                }
            }
        }
        // Guards against reports that raise hardly any warnings, with which the comparisons above
        // would pass almost unused.
        QVERIFY(checked > 3);
        // Also proves the names distinct: if two ids shared one, fromName() could give back only
        // one of them.
        for (int i = 0; i < Counters::count; ++i) {
            QCOMPARE(Counters::fromName(Counters::name(Counters::Id(i))), std::optional<Counters::Id>(Counters::Id(i)));
        }
        // Unknown names give no id and unknown warnings an empty name, the result the isEmpty()
        // check in the loop looks for.
        QCOMPARE(Counters::fromName(QStringLiteral("ata-9")), std::nullopt);
        QCOMPARE(Counters::ofWarning(QStringLiteral("head-flying-hours")), QString());
    }
};

QTEST_GUILESS_MAIN(TestCounters)
#include "test_counters.moc"
