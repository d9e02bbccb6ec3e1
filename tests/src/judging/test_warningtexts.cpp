// SPDX-License-Identifier: GPL-2.0-or-later
// The sentences of the early warnings in the source language: the value in them, the plural form by it.
#include "warningtexts.h"

#include <QTest>

namespace {

EarlyWarnings::Warning warning(const char *id, qint64 value, qint64 threshold = 0)
{
    EarlyWarnings::Warning warning;
    warning.id = QLatin1String(id);
    warning.value = value;
    warning.threshold = threshold;
    return warning;
}

} // namespace

Q_DECLARE_METATYPE(EarlyWarnings::Warning)

class TestWarningTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sentences_data()
    {
        QTest::addColumn<EarlyWarnings::Warning>("warning");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one pending") << warning("pending-sectors", 1)
                                     << QStringLiteral("1 sector could not be read and waits to be reassigned");
        QTest::newRow("ten pending") << warning("pending-sectors", 10)
                                     << QStringLiteral("10 sectors could not be read and wait to be reassigned");
        QTest::newRow("reallocated") << warning("reallocated-sectors", 1975)
                                     << QStringLiteral("1975 sectors were found bad and have been replaced by spares");
        QTest::newRow("one media error") << warning("nvme-media-errors", 1)
                                         << QStringLiteral("The drive could not recover its data 1 time");
        QTest::newRow("critical warning") << warning("nvme-critical-warning", 0x08)
                                          << QStringLiteral("The drive raised its own critical warning (code 0x08)");
        // Temperature and read-only: a code that reads otherwise in decimal.
        QTest::newRow("critical warning, two bits") << warning("nvme-critical-warning", 0x0a)
                                                    << QStringLiteral("The drive raised its own critical warning (code 0x0a)");
        QTest::newRow("spare") << warning("nvme-spare-below-threshold", 5, 10)
                               << QStringLiteral("Only 5% of the spare area is left, below the drive's own limit of 10%");
        QTest::newRow("worn out") << warning("nvme-worn-out", 104)
                                  << QStringLiteral("The drive has used 104% of the endurance it was built for");
        QTest::newRow("self-test failed at an LBA") << warning("self-test-failed", 3907029167)
                                                    << QStringLiteral("The drive's last self-test failed; it could not read sector 3907029167");
        // 1 stands for a failure the log gives no sector for.
        QTest::newRow("self-test failed, no LBA") << warning("self-test-failed", 1)
                                                  << QStringLiteral("The drive's last self-test failed");
        // A newer monitor's id still reads as something.
        QTest::newRow("unknown id") << warning("head-flying-hours", 3) << QStringLiteral("Early warning head-flying-hours (value 3)");
    }

    void sentences()
    {
        QFETCH(EarlyWarnings::Warning, warning);
        QFETCH(QString, expected);
        QCOMPARE(WarningTexts::sentence(warning), expected);
    }

    // Every id the rules give has its own sentence, not the generic one.
    void everyIdHasASentence_data()
    {
        QTest::addColumn<QString>("id");
        for (const char *id : {"reallocated-sectors", "reported-uncorrectable", "pending-sectors", "offline-uncorrectable",
                               "nvme-media-errors", "nvme-critical-warning", "nvme-spare-below-threshold", "nvme-worn-out",
                               "scsi-grown-defects", "scsi-uncorrected-errors", "self-test-failed"}) {
            QTest::newRow(id) << QString::fromLatin1(id);
        }
    }

    void everyIdHasASentence()
    {
        QFETCH(QString, id);
        const QString text = WarningTexts::sentence(warning(id.toLatin1().constData(), 2));
        QVERIFY2(!text.contains(id) && text.contains(QLatin1Char('2')) && !text.contains(QLatin1String("%1"))
                     && !text.contains(QLatin1String("%2")),
                 qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestWarningTexts)
#include "test_warningtexts.moc"
