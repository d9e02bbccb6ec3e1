// SPDX-License-Identifier: GPL-2.0-or-later
// The window's words for sizes, durations and times, the marks of its charts' axes, and saving a
// report.
#include "chartaxis.h"
#include "formats.h"
#include "reportactions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks Formats, ChartAxis and ReportActions by calling them directly and comparing what they
// return with literal English text. Where a test has a partner ending in _data, Qt Test runs it
// once per row of that table, and QFETCH takes the columns by name and type, so the two must
// change together. The axis tests flatten the returned maps into strings before comparing. The
// saving tests read back the file or error(). The class has no fields, so no test depends on
// another having run.
class TestWindowTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the largest units are said, and what is left over is cut off, not rounded: 24 * 364 +
    // 23 = 8759 hours is "364 days", and one hour more makes "1 year". A year counts as 365 days,
    // without leap days.
    void powerOnTime_data()
    {
        QTest::addColumn<qint64>("hours");
        QTest::addColumn<QString>("text");
        // A negative count means unknown and gives no text, unlike zero, which is a real reading.
        QTest::newRow("unknown") << qint64(-1) << QString();
        QTest::newRow("none") << qint64(0) << "0 hours";
        QTest::newRow("one hour") << qint64(1) << "1 hour";
        QTest::newRow("under a day") << qint64(23) << "23 hours";
        QTest::newRow("a day") << qint64(24) << "1 day";
        QTest::newRow("days") << qint64(24 * 364 + 23) << "364 days";
        QTest::newRow("a year") << qint64(24 * 365) << "1 year";
        QTest::newRow("years and a day") << qint64(24 * (3 * 365 + 1)) << "3 years, 1 day";
        // 26280 hours are 3 * 365 * 24, and the 45 days on top stay days: there is no step for
        // months.
        QTest::newRow("years and days") << qint64(26280 + 45 * 24) << "3 years, 45 days";
    }
    void powerOnTime()
    {
        QFETCH(qint64, hours);
        QFETCH(QString, text);
        QCOMPARE(Formats().powerOnTime(hours), text);
    }

    // Ages are cut down to the whole unit, so 59 * 60 + 59 = 3599 seconds is still 59 minutes and
    // 3600 is the first hour. Days are the largest unit: 1000 of them do not become years.
    void ago_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(0) << "just now";
        QTest::newRow("ahead: a clock set back") << qint64(-600) << "just now";
        QTest::newRow("under a minute") << qint64(59) << "just now";
        QTest::newRow("a minute") << qint64(60) << "1 minute ago";
        QTest::newRow("minutes") << qint64(59 * 60 + 59) << "59 minutes ago";
        QTest::newRow("an hour") << qint64(3600) << "1 hour ago";
        QTest::newRow("a day") << qint64(86400) << "1 day ago";
        QTest::newRow("days") << qint64(86400 * 1000) << "1,000 days ago";
    }
    void ago()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // A fixed moment passed in as the present keeps the rows at the edge of a unit, such as 59
        // and 60 seconds, independent of the real clock. A row's negative seconds put the event
        // after it.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        QCOMPARE(Formats::agoFrom(now.addSecs(-seconds), now), text);
        // An invalid time, such as that of something that never happened, gives empty text and not
        // an age.
        QCOMPARE(Formats::agoFrom(QDateTime(), now), QString());
    }

    // The year is left out only when it is that of the second argument: 28 December 2026 seen from
    // 30 December 2026 needs none, 3 March 2024 does.
    void dates()
    {
        const QDateTime now(QDate(2026, 12, 30), QTime(9, 0));
        QCOMPARE(Formats::dateFrom(QDateTime(QDate(2026, 12, 28), QTime(23, 59)), now), "28 December");
        QCOMPARE(Formats::dateFrom(QDateTime(QDate(2024, 3, 3), QTime(0, 0)), now), "3 March 2024");
        QCOMPARE(Formats::dateFrom(QDateTime(), now), QString());
    }

    // Marks as "text/context" strings; times in local time (the test runs in UTC).
    void timeTicks_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<int>("most");
        QTest::addColumn<QStringList>("marks");
        const QDate day(2026, 6, 15);
        // Half hours would need four marks here (10:30 to 12:00) where three are allowed, so the
        // step goes up to whole hours.
        QTest::newRow("two hours: whole hours, the day on the first")
            << QDateTime(day, QTime(10, 20)) << QDateTime(day, QTime(12, 20)) << 3 << QStringList{"11:00/15 Jun", "12:00/"};
        // Steps of three hours counted from midnight give four marks. The context is said on the
        // first mark and again only where the day changes.
        QTest::newRow("over midnight: the new day said")
            << QDateTime(day, QTime(20, 0)) << QDateTime(day.addDays(1), QTime(8, 0)) << 5
            << QStringList{"21:00/15 Jun", "00:00/16 Jun", "03:00/", "06:00/"};
        // Five Mondays lie in the span, exactly as many as there is room for, so the limit itself
        // is allowed.
        QTest::newRow("a month: Mondays, the year on the first")
            << QDateTime(QDate(2026, 5, 17), QTime(9, 0)) << QDateTime(QDate(2026, 6, 16), QTime(9, 0)) << 5
            << QStringList{"18 May/2026", "25 May/", "1 Jun/", "8 Jun/", "15 Jun/"};
        QTest::newRow("two years: half years, each new year said")
            << QDateTime(QDate(2024, 6, 15), QTime(9, 0)) << QDateTime(QDate(2026, 6, 15), QTime(9, 0)) << 5
            << QStringList{"Jul/2024", "Jan/2025", "Jul/", "Jan/2026"};
        // Every second year would give five marks, 2018 to 2026, one too many; every fifth gives
        // two. The text is the year already, so the context stays empty.
        QTest::newRow("ten years: years") << QDateTime(QDate(2016, 6, 15), QTime(9, 0)) << QDateTime(QDate(2026, 6, 15), QTime(9, 0))
                                          << 4 << QStringList{"2020/", "2025/"};
        QTest::newRow("room for one") << QDateTime(QDate(2026, 5, 17), QTime(9, 0)) << QDateTime(QDate(2026, 6, 16), QTime(9, 0)) << 1
                                      << QStringList{"Jun/2026"};
        // With no round time to mark, the axis still gets one mark, at the start of the span, its
        // text cut to the minute.
        QTest::newRow("no whole minute inside: the start")
            << QDateTime(day, QTime(10, 20, 5)) << QDateTime(day, QTime(10, 20, 50)) << 4 << QStringList{"10:20/15 Jun"};
        QTest::newRow("an empty span: none") << QDateTime(day, QTime(10, 0)) << QDateTime(day, QTime(10, 0)) << 4 << QStringList();
        QTest::newRow("no room: none") << QDateTime(day, QTime(10, 0)) << QDateTime(day, QTime(12, 0)) << 0 << QStringList();
    }
    void timeTicks()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(int, most);
        QFETCH(QStringList, marks);
        const QVariantList ticks = ChartAxis().timeTicks(double(from.toMSecsSinceEpoch()), double(to.toMSecsSinceEpoch()), most);
        QStringList found;
        // Lower than any time in the rows, which all lie after 1970, so the first mark passes the
        // check for rising times.
        double last = -1;
        for (const QVariant &entry : ticks) {
            const QVariantMap tick = entry.toMap();
            found.append(tick.value("text").toString() + QLatin1Char('/') + tick.value("context").toString());
            // Inside the span (the start itself at the least), oldest first.
            const double time = tick.value("time").toDouble();
            // The second of slack is too little for a mark at the round minute before the span: in
            // the row from 10:20:05, a time of 10:20:00 would fail although the text says 10:20.
            QVERIFY(time >= double(from.toMSecsSinceEpoch()) - 1000 && time <= double(to.toMSecsSinceEpoch()));
            QVERIFY(time > last);
            last = time;
        }
        QCOMPARE(found, marks);
    }

    // Unlike the time marks, these enclose the values: the first is at or below the low one and
    // the last at or above the high one. For 29 to 48, steps of five would need six marks, 25 to
    // 50, so steps of ten run from 20 to 50.
    void valueTicks_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<int>("most");
        QTest::addColumn<QStringList>("marks");
        QTest::newRow("from none to 11") << 0.0 << 11.0 << 4 << QStringList{"0", "5", "10", "15"};
        QTest::newRow("a few per cent") << 97.0 << 100.0 << 5 << QStringList{"97", "98", "99", "100"};
        QTest::newRow("large, little room") << 1975.0 << 1980.0 << 3 << QStringList{"1,975", "1,980"};
        // Equal ends span nothing to divide, so the upper end moves up by one.
        QTest::newRow("one value: widened") << 8.0 << 8.0 << 4 << QStringList{"8", "9"};
        QTest::newRow("temperatures") << 29.0 << 48.0 << 4 << QStringList{"20", "30", "40", "50"};
        // An axis needs two marks to show a scale, so a smaller limit is exceeded. Steps of 10
        // would still give three marks (0, 10, 20); steps of 20 give two.
        QTest::newRow("room for fewer than two: two") << 0.0 << 11.0 << 1 << QStringList{"0", "20"};
    }
    void valueTicks()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(int, most);
        QFETCH(QStringList, marks);
        QStringList found;
        for (const QVariant &tick : ChartAxis().valueTicks(low, high, most)) {
            found.append(tick.toMap().value("text").toString());
        }
        QCOMPARE(found, marks);
    }

    // Sizes use decimal units, as drive makers do: 500107862016 / 10^9 is 500.1079, rounded to
    // 500.11 GB. A negative size or number means unknown and gives empty text.
    void sizesAndNumbers()
    {
        const Formats formats;
        QCOMPARE(formats.dataSize(-1), QString());
        QCOMPARE(formats.dataSize(2000398934016), QStringLiteral("2.00 TB"));
        QCOMPARE(formats.dataSize(500107862016), QStringLiteral("500.11 GB"));
        QCOMPARE(formats.dataSize(512), QStringLiteral("512 bytes"));
        QCOMPARE(formats.number(1975), QStringLiteral("1,975"));
        QCOMPARE(formats.number(-1), QString());
    }

    void saveWritesTheWholeReport()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.txt"));
        {
            // The old text has 40 bytes and the new one 26 in UTF-8, so a save that wrote over the
            // start without cutting the file would leave 14 old bytes at the end. The block closes
            // this file before the save.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the old report, longer than the new one\n");
        }
        ReportActions actions;
        // The two characters beyond ASCII take two and three bytes in UTF-8, so a save in a
        // narrower encoding would show when the text is read back.
        const QString text = QStringLiteral("smartctl 7.3\nModel: \u00e9\u4e2d\n");
        QVERIFY(actions.save(QUrl::fromLocalFile(path), text));
        QCOMPARE(actions.error(), QString());
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), text);
        // Nothing left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.txt")});
    }

    // One target fails when the file is to be created, the other before that, having no local
    // path. The second column is what the message must name.
    void saveFailureSaysWhy_data()
    {
        QTest::addColumn<QUrl>("file");
        QTest::addColumn<QString>("named");
        QTest::newRow("no such folder") << QUrl::fromLocalFile(QStringLiteral("/nonexistent/folder/report.txt"))
                                        << "/nonexistent/folder/report.txt";
        QTest::newRow("not a local file") << QUrl(QStringLiteral("https://example.org/report.txt"))
                                          << "https://example.org/report.txt";
    }
    void saveFailureSaysWhy()
    {
        QFETCH(QUrl, file);
        QFETCH(QString, named);
        ReportActions actions;
        QVERIFY(!actions.save(file, QStringLiteral("report")));
        // Only the path or URL is looked for, as the rest of the message may come from the system;
        // the whole message is printed when the check fails.
        QVERIFY2(actions.error().contains(named), qPrintable(actions.error()));
    }

    // The parts are joined by hyphens, and an empty serial leaves out its part and its hyphen. In
    // "../../etc/x y" the slashes and the space become underscores and the leading dots go, which
    // leaves "_.._etc_x_y".
    void suggestedFileName()
    {
        const ReportActions actions;
        const QString date = QDate::currentDate().toString(Qt::ISODate);
        QCOMPARE(actions.suggestedFileName(QStringLiteral("ST2000DM008-2FR102"), QStringLiteral("ZFL1ABCD")),
                 QStringLiteral("ST2000DM008-2FR102-ZFL1ABCD-") + date + QStringLiteral(".txt"));
        // Nothing of a model name can climb out of the folder or hide the file.
        QCOMPARE(actions.suggestedFileName(QStringLiteral("../../etc/x y"), QString()),
                 QStringLiteral("_.._etc_x_y-") + date + QStringLiteral(".txt"));
        // Without a model or serial, the word "drive" keeps the name from starting with a hyphen.
        QCOMPARE(actions.suggestedFileName(QString(), QString()), QStringLiteral("drive-") + date + QStringLiteral(".txt"));
    }
};

// No windows: the texts and the file need no GUI application.
QTEST_GUILESS_MAIN(TestWindowTexts)

#include "test_windowtexts.moc"
