// SPDX-License-Identifier: GPL-2.0-or-later
// Every bundled report judged as the judging judged it when the expected lines were written: its
// facts, each warning in full, every counter, the self-test state and the debug lines, so that a
// quicker way of reading a report is checked to read the same.
#include "judgingsummary.h"
#include "testreports.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestJudgedReports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsBefore_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");

        // "== report" starts the lines of one report.
        QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/judged-reports.txt"));
        QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.errorString()));
        QString report;
        QStringList lines;
        const auto add = [&] {
            if (!report.isEmpty()) {
                QTest::newRow(qPrintable(report)) << report << lines;
            }
        };
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("== "))) {
                add();
                report = line.mid(3);
                lines.clear();
            } else {
                lines << line;
            }
        }
        add();
    }

    void sameAsBefore()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        const QStringList actual = JudgingSummary::of(readReport(file));
        for (int i = 0; i < qMin(actual.size(), expected.size()); ++i) {
            QCOMPARE(actual.at(i), expected.at(i));
        }
        QCOMPARE(actual, expected);
    }

    // Each report of tests/data has its expected lines.
    void everyReport()
    {
        QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/judged-reports.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray expected = file.readAll();
        const QStringList reports = QDir(QStringLiteral(DISKHEALTH_TEST_DATA)).entryList({QStringLiteral("*.json")}, QDir::Files);
        QVERIFY(reports.size() >= 20);
        for (const QString &report : reports) {
            QVERIFY2(expected.contains("== " + report.toUtf8() + '\n'), qPrintable(QStringLiteral("no expected lines for ") + report));
        }
    }
};

QTEST_GUILESS_MAIN(TestJudgedReports)
#include "test_judgedreports.moc"
