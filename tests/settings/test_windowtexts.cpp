// SPDX-License-Identifier: GPL-2.0-or-later
// The window's words for sizes, durations and times, and saving a report.
#include "formats.h"
#include "reportactions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestWindowTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void powerOnTime_data()
    {
        QTest::addColumn<qint64>("hours");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << qint64(-1) << QString();
        QTest::newRow("none") << qint64(0) << "0 hours";
        QTest::newRow("one hour") << qint64(1) << "1 hour";
        QTest::newRow("under a day") << qint64(23) << "23 hours";
        QTest::newRow("a day") << qint64(24) << "1 day";
        QTest::newRow("days") << qint64(24 * 364 + 23) << "364 days";
        QTest::newRow("a year") << qint64(24 * 365) << "1 year";
        QTest::newRow("years and a day") << qint64(24 * (3 * 365 + 1)) << "3 years, 1 day";
        QTest::newRow("years and days") << qint64(26280 + 45 * 24) << "3 years, 45 days";
    }
    void powerOnTime()
    {
        QFETCH(qint64, hours);
        QFETCH(QString, text);
        QCOMPARE(Formats().powerOnTime(hours), text);
    }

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
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        QCOMPARE(Formats::agoFrom(now.addSecs(-seconds), now), text);
        QCOMPARE(Formats::agoFrom(QDateTime(), now), QString());
    }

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
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the old report, longer than the new one\n");
        }
        ReportActions actions;
        const QString text = QStringLiteral("smartctl 7.3\nModel: \u00e9\u4e2d\n");
        QVERIFY(actions.save(QUrl::fromLocalFile(path), text));
        QCOMPARE(actions.error(), QString());
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), text);
        // Nothing left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.txt")});
    }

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
        QVERIFY2(actions.error().contains(named), qPrintable(actions.error()));
    }

    void suggestedFileName()
    {
        const ReportActions actions;
        const QString date = QDate::currentDate().toString(Qt::ISODate);
        QCOMPARE(actions.suggestedFileName(QStringLiteral("ST2000DM008-2FR102"), QStringLiteral("ZFL1ABCD")),
                 QStringLiteral("ST2000DM008-2FR102-ZFL1ABCD-") + date + QStringLiteral(".txt"));
        // Nothing of a model name can climb out of the folder or hide the file.
        QCOMPARE(actions.suggestedFileName(QStringLiteral("../../etc/x y"), QString()),
                 QStringLiteral("_.._etc_x_y-") + date + QStringLiteral(".txt"));
        QCOMPARE(actions.suggestedFileName(QString(), QString()), QStringLiteral("drive-") + date + QStringLiteral(".txt"));
    }
};

// No windows: the texts and the file need no GUI application.
QTEST_GUILESS_MAIN(TestWindowTexts)

#include "test_windowtexts.moc"
