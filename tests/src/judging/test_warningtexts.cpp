// SPDX-License-Identifier: GPL-2.0-or-later
// The sentences of the early warnings in the source language: the value in them, the plural form by it.
#include "warningtexts.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTest>

namespace {

// Pins the exact wording that WarningTexts produces for a warning, its trend, a date and a
// percentage. Each _data slot fills a table, and Qt Test runs the slot of the same name once per
// row, with the helper here building the warnings. Expected texts are spelled out in full, so a
// reworded sentence has to be changed here too. The default locale is state shared by the whole
// process: the two locale tests change it and put it back before they return.
EarlyWarnings::Warning warning(const char *id, qint64 value, qint64 threshold = 0)
{
    // From here on the name means the object, which hides the function.
    EarlyWarnings::Warning warning;
    warning.id = QLatin1String(id);
    warning.value = value;
    warning.threshold = threshold;
    return warning;
}

} // namespace

// Needed by the test tables, which store values by meta type. It has to stand at global scope and
// ahead of the first addColumn() for this type.
Q_DECLARE_METATYPE(EarlyWarnings::Warning)

class TestWarningTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sentences_data()
    {
        // Columns are fetched by these names, and each row must stream its values in this order
        // and with these exact types.
        QTest::addColumn<EarlyWarnings::Warning>("warning");
        QTest::addColumn<QString>("expected");

        // With 1 both noun and verb are singular ("sector", "waits"); the next row has both in the
        // plural.
        QTest::newRow("one pending") << warning("pending-sectors", 1)
                                     << QStringLiteral("1 sector could not be read and waits to be reassigned");
        QTest::newRow("ten pending") << warning("pending-sectors", 10)
                                     << QStringLiteral("10 sectors could not be read and wait to be reassigned");
        // Counts are expected as bare digits, 1975 without a group separator.
        QTest::newRow("reallocated") << warning("reallocated-sectors", 1975)
                                     << QStringLiteral("1975 sectors were found bad and have been replaced by spares");
        QTest::newRow("one media error") << warning("nvme-media-errors", 1)
                                         << QStringLiteral("The drive could not recover its data 1 time");
        // 8 is the same digit in decimal and hexadecimal, so what this row pins is the padding to
        // two digits.
        QTest::newRow("critical warning") << warning("nvme-critical-warning", 0x08)
                                          << QStringLiteral("The drive raised its own critical warning (code 0x08)");
        // Temperature and read-only: a code that reads otherwise in decimal.
        QTest::newRow("critical warning, two bits") << warning("nvme-critical-warning", 0x0a)
                                                    << QStringLiteral("The drive raised its own critical warning (code 0x0a)");
        // The one sentence here with two numbers; 5 and 10 differ, so swapped placeholders would
        // show.
        QTest::newRow("spare") << warning("nvme-spare-below-threshold", 5, 10)
                               << QStringLiteral("Only 5% of the spare area is left, below the drive's own limit of 10%");
        // Values above 100 are expected as they are, not capped.
        QTest::newRow("worn out") << warning("nvme-worn-out", 104)
                                  << QStringLiteral("The drive has used 104% of the endurance it was built for");
        // 3907029167 is larger than 2147483647, so a signed 32-bit step on the way to the text
        // would garble it.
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
        // Declares a local named after the column, which hides the helper warning() in this
        // function.
        QFETCH(EarlyWarnings::Warning, warning);
        QFETCH(QString, expected);
        QCOMPARE(WarningTexts::sentence(warning), expected);
    }

    // Every id the rules give has its own sentence, not the generic one.
    void everyIdHasASentence_data()
    {
        QTest::addColumn<QString>("id");
        // Kept by hand: an id added to the rules is checked only once it is listed here as well.
        for (const char *id : {"reallocated-sectors", "reported-uncorrectable", "pending-sectors", "offline-uncorrectable",
                               "nvme-media-errors", "nvme-critical-warning", "nvme-spare-below-threshold", "nvme-worn-out",
                               "scsi-grown-defects", "scsi-uncorrected-errors", "self-test-failed"}) {
            QTest::newRow(id) << QString::fromLatin1(id);
        }
    }

    void everyIdHasASentence()
    {
        QFETCH(QString, id);
        // 2 appears as a digit in decimal and in a code such as 0x02, and avoids 1, for which a
        // failed self-test names no sector.
        const QString text = WarningTexts::sentence(warning(id.toLatin1().constData(), 2));
        // The generic sentence quotes the id, so finding the id means no own sentence exists. An
        // unfilled "%2" would itself satisfy the search for '2', hence the separate check for it.
        QVERIFY2(!text.contains(id) && text.contains(QLatin1Char('2')) && !text.contains(QLatin1String("%1"))
                     && !text.contains(QLatin1String("%2")),
                 qPrintable(text));
    }

    // With its trend: a rising warning says how it rose, a stable accepted one is calm with its
    // date (the year only when it is not this year's), every other as sentence() says it.
    void trendSentences_data()
    {
        QTest::addColumn<EarlyWarnings::Warning>("warning");
        // Held as int and cast back in the test, so the enum needs no meta type of its own.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QDate>("from"); // the rise's start, or the day it has held since
        QTest::addColumn<qint64>("before"); // the value before the rise
        QTest::addColumn<qint64>("accepted"); // -1: none
        QTest::addColumn<QString>("expected");

        const auto rising = int(Trends::Kind::Rising);
        const auto stable = int(Trends::Kind::Stable);
        // The qint64() casts matter: a plain 2 would be an int and not match the column's type.
        QTest::newRow("rising") << warning("pending-sectors", 11) << rising << QDate(2027, 12, 28) << qint64(2) << qint64(-1)
                                << QStringLiteral("Pending sectors rose from 2 to 11 since 28 December.");
        // An accepted value equal to the old one does not change how a rise is told.
        QTest::newRow("rising since last year") << warning("nvme-media-errors", 5) << rising << QDate(2026, 12, 28) << qint64(3)
                                                << qint64(3) << QStringLiteral("Media errors rose from 3 to 5 since 28 December 2026.");
        // Rising here means getting worse: the number itself drops, and the wording follows it.
        QTest::newRow("spare falling") << warning("nvme-spare-below-threshold", 5, 10) << rising << QDate(2027, 3, 1)
                                       << qint64(100) << qint64(-1) << QStringLiteral("The spare area fell from 100% to 5% since 1 March.");
        QTest::newRow("critical warning") << warning("nvme-critical-warning", 0x0c) << rising << QDate(2027, 3, 1) << qint64(4)
                                          << qint64(-1)
                                          << QStringLiteral("The drive's critical warning went from code 0x04 to 0x0c since 1 March.");
        QTest::newRow("stable, accepted") << warning("reallocated-sectors", 8) << stable << QDate(2024, 3, 3) << qint64(0) << qint64(8)
                                          << QStringLiteral("8 reallocated sectors, unchanged since 3 March 2024.");
        // 1 lies below the accepted 4, which counts as accepted too.
        QTest::newRow("stable, one accepted") << warning("pending-sectors", 1) << stable << QDate(2027, 2, 1) << qint64(0)
                                              << qint64(4) << QStringLiteral("1 pending sector, unchanged since 1 February.");
        QTest::newRow("stable, not accepted") << warning("reallocated-sectors", 8) << stable << QDate(2024, 3, 3) << qint64(0)
                                              << qint64(-1)
                                              << QStringLiteral("8 sectors were found bad and have been replaced by spares");
        QTest::newRow("stable, past the accepted") << warning("reallocated-sectors", 9) << stable << QDate(2024, 3, 3) << qint64(0)
                                                   << qint64(8)
                                                   << QStringLiteral("9 sectors were found bad and have been replaced by spares");
        // The value equals the accepted 3, yet only a stable trend gets the calm wording.
        QTest::newRow("new") << warning("pending-sectors", 3) << int(Trends::Kind::New) << QDate(2027, 3, 1) << qint64(0)
                             << qint64(3) << QStringLiteral("3 sectors could not be read and wait to be reassigned");
    }

    void trendSentences()
    {
        QFETCH(EarlyWarnings::Warning, warning);
        QFETCH(int, kind);
        QFETCH(QDate, from);
        QFETCH(qint64, before);
        QFETCH(qint64, accepted);
        // Noon local time keeps clear of clock changes around midnight, so the moment falls on the
        // intended day.
        const qint64 time = QDateTime(from, QTime(12, 0)).toSecsSinceEpoch();
        Trends::Trend trend;
        trend.kind = Trends::Kind(kind);
        trend.stableSince = time;
        // For the other kinds the "before" column has no effect.
        if (trend.kind == Trends::Kind::Rising) {
            trend.riseStart = Trends::Point{time, before};
        }
        // 0 is a real accepted value; only a negative one means none.
        const std::optional<qint64> acceptedValue = accepted >= 0 ? std::optional<qint64>(accepted) : std::nullopt;
        // A fixed today keeps the result independent of the clock: 2027 dates lose their year,
        // earlier ones keep it.
        QTEST(WarningTexts::trendSentence(warning, trend, acceptedValue, QDate(2027, 12, 31)), "expected");
    }

    // The locale's own long form without weekday, and without year in the current one.
    void dayAndMonth_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("thisYear");
        QTest::addColumn<QString>("otherYear");
        QTest::newRow("C") << "C" << "28 December" << "28 December 2026";
        QTest::newRow("de") << "de_DE" << "28. Dezember" << "28. Dezember 2026";
        // Without the year, the comma before it has to go as well.
        QTest::newRow("en_US") << "en_US" << "December 28" << "December 28, 2026";
    }

    void dayAndMonth()
    {
        QFETCH(QString, locale);
        const QLocale saved;
        // Set up before the default changes, because a failing comparison returns from the
        // function early.
        const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
        QLocale::setDefault(QLocale(locale));
        QTEST(WarningTexts::dayAndMonth(QDate(2027, 12, 28), QDate(2027, 12, 31)), "thisYear");
        QTEST(WarningTexts::dayAndMonth(QDate(2026, 12, 28), QDate(2027, 12, 31)), "otherYear");
    }

    // Percentages as the locale writes them, in every sentence that has one.
    void percent_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C") << "C" << "10%";
        QTest::newRow("de") << "de_DE" << "10%";
        QTest::newRow("de_CH") << "de_CH" << "1\u2019000%";
    }

    void percent()
    {
        QFETCH(QString, locale);
        const QLocale saved;
        const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
        QLocale::setDefault(QLocale(locale));
        // Tied to the rows above: only de_CH gets a number long enough to be grouped.
        const qint64 value = locale == QLatin1String("de_CH") ? 1000 : 10;
        QTEST(WarningTexts::percent(value), "expected");
        // Sections count from 0, so 4 is the fifth word: The, drive, has, used, 10%. A space
        // inside the percentage would cut it short.
        QTEST(WarningTexts::sentence(warning("nvme-worn-out", value)).section(QLatin1Char(' '), 4, 4), "expected");
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestWarningTexts)
#include "test_warningtexts.moc"
