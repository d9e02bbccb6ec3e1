// SPDX-License-Identifier: GPL-2.0-or-later
// The Prometheus text of diskhealth metrics: escaping, family order, and promtool's verdict on
// the text of every real report.
#include "drivemetrics.h"
#include "metricsformat.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// Builds Drive records, encodes them with MetricsFormat::encode and compares the bytes that come
// out: label escaping, the order of families and the samples of drives that could not be read.
// Most cases start from one filled-in record and change only the fields they are about. The shared
// JSON reports take a longer path, through DriveMetrics::fromReport and then the encoder. promtool
// acts as an outside judge there and in the order check, reading the text on its standard input.
class TestMetricsFormat : public QObject
{
    Q_OBJECT

private:
    // The optional values are filled in because writesFamiliesOnceInOrder expects a sample for
    // every family from this record and an unreadable copy of it. A new family needs its value set
    // here, or that comparison fails.
    static MetricsFormat::Drive everything()
    {
        MetricsFormat::Drive drive;
        drive.device = QStringLiteral("/dev/sda");
        drive.model = QStringLiteral("Model");
        drive.serial = QStringLiteral("S1");
        drive.udi = QStringLiteral("wwn-1");
        drive.readOk = true;
        drive.readTimestamp = 1700000000;
        drive.smartPassed = true;
        drive.warnings = {{QStringLiteral("pending-sectors"), 8, true}};
        drive.temperature = 40;
        drive.temperatureWarning = 70;
        drive.powerOnSeconds = 3600;
        drive.nvmePercentageUsed = 1.03;
        drive.nvmeAvailableSpare = 0.5;
        drive.selfTestPassed = false;
        drive.selfTestState = QStringLiteral("failed");
        drive.selfTestType = QStringLiteral("short");
        return drive;
    }

    // promtool's complaints about text; empty when it passes.
    static QString promtoolProblems(const QByteArray &text)
    {
        QProcess promtool;
        promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
        // A failed start gives a text that is not empty, so it counts as a problem and not as a
        // pass.
        if (!promtool.waitForStarted()) {
            return QStringLiteral("promtool did not start");
        }
        promtool.write(text);
        // promtool reads until its input ends. With the channel left open it would wait for more
        // text, and waitForFinished would run into its time limit.
        promtool.closeWriteChannel();
        promtool.waitForFinished();
        const QString output = QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError());
        // The exit code decides. What promtool prints while exiting with 0 is dropped.
        return promtool.exitCode() == 0 ? QString() : output;
    }

private Q_SLOTS:
    void escapesLabelValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("plain") << QStringLiteral("ST2000DM008") << QByteArray("ST2000DM008");
        QTest::newRow("quote") << QStringLiteral("a\"b") << QByteArray("a\\\"b");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("a\\\\b");
        QTest::newRow("newline") << QStringLiteral("a\nb") << QByteArray("a\\nb");
        // Five characters go in (backslash, quote, newline, backslash, n) and nine must come out.
        // The last two tell a real newline from a backslash followed by the letter n: the newline
        // becomes \n, the pair becomes \\n. An escaper working in several passes could double
        // backslashes it had just added.
        QTest::newRow("all, in a row") << QStringLiteral("\\\"\n\\n") << QByteArray("\\\\\\\"\\n\\\\n");
        // The literal is split before the "e" because C++ would read it as one more hex digit of
        // \x9f. The same goes for the "b" after \xbd below.
        QTest::newRow("UTF-8 kept") << QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x92\xbe")
                                    << QByteArray("Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x92\xbe");
        // A byte that was no UTF-8 in an argument (Arguments::decode) and a lone high surrogate.
        QTest::newRow("bad byte") << (QStringLiteral("a") + QChar(0xDCFF) + QStringLiteral("b"))
                                  << QByteArray("a\xef\xbf\xbd" "b");
        QTest::newRow("lone surrogate at end") << (QStringLiteral("a") + QChar(0xD800)) << QByteArray("a\xef\xbf\xbd");
    }

    void escapesLabelValues()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, escaped);
        QCOMPARE(MetricsFormat::escapedLabelValue(value), escaped);
        MetricsFormat::Drive drive = everything();
        drive.model = value;
        // The same value once more, now through the whole encoder. The commas on both sides pin
        // the label between its neighbours, with its quotes closed where they should be.
        QVERIFY(MetricsFormat::encode({drive}).contains(",model=\"" + escaped + "\","));
    }

    void writesFamiliesOnceInOrder()
    {
        MetricsFormat::Drive second = everything();
        second.device = QStringLiteral("/dev/sdb");
        // Two drives show that samples are grouped by family and not by drive. The unreadable one
        // also supplies the error, which the first record lacks.
        const QByteArray text = MetricsFormat::encode({everything(), DriveMetrics::unreadable(second, QStringLiteral("x"), true, 1)});
        QVERIFY(text.endsWith('\n'));
        QStringList helpOrder;
        QStringList sampleOrder;
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith("# HELP ")) {
                // "# HELP name words" split at spaces has the family's name at index 2.
                helpOrder << QString::fromUtf8(line.split(' ').at(2));
            } else if (!line.isEmpty() && !line.startsWith('#')) {
                const QString family = QString::fromUtf8(line.left(line.indexOf('{')));
                // Only neighbouring repeats are merged: a, a, b gives a, b, while a, b, a stays as
                // it is and fails the comparison. A family whose samples are scattered is found
                // this way.
                if (sampleOrder.isEmpty() || sampleOrder.last() != family) {
                    sampleOrder << family;
                }
            }
        }
        QCOMPARE(helpOrder, MetricsFormat::families());
        QCOMPARE(sampleOrder, MetricsFormat::families());
        QCOMPARE(text.count("# TYPE "), MetricsFormat::families().size());
        QVERIFY(promtoolProblems(text).isEmpty());
        // Without drives there are no headers either, not even HELP and TYPE lines.
        QVERIFY(MetricsFormat::encode({}).isEmpty());
    }

    // A drive not read is never reported as passed: as DriveMetrics builds it, and as a caller
    // might build it by hand, its verdict left passing.
    void neverHealthyWithoutReport()
    {
        MetricsFormat::Drive handBuilt = everything();
        // smartPassed stays true from everything(), so this record contradicts itself. The encoder
        // has to let readOk win and write 0 for the verdict.
        handBuilt.readOk = false;
        handBuilt.readError = QStringLiteral("helper gone");
        MetricsFormat::Drive asleep = handBuilt;
        asleep.asleep = true;
        const QVector<MetricsFormat::Drive> drives = {
            DriveMetrics::unreadable(everything(), QStringLiteral("helper gone"), false, 5), handBuilt, asleep};
        for (const MetricsFormat::Drive &drive : drives) {
            const QByteArray text = MetricsFormat::encode({drive});
            // The closing newline belongs to the match, so that the value is exactly 0 and not
            // merely a number beginning with it.
            QVERIFY2(text.contains("diskhealth_smart_passed{device=\"/dev/sda\",model=\"Model\",serial=\"S1\",udi=\"wwn-1\"} 0\n"),
                     text.constData());
            QVERIFY(text.contains("diskhealth_read_ok{device=\"/dev/sda\",model=\"Model\",serial=\"S1\",udi=\"wwn-1\"} 0\n"));
            // The reason for the failure is a label after the udi, on a sample with the value 1.
            QVERIFY(text.contains("udi=\"wwn-1\",error=\"helper gone\"} 1\n"));
        }
    }

    // The text of every shared real report passes promtool.
    void promtoolPassesEveryReport()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty()) {
            QSKIP("promtool (Debian's prometheus package) is not installed");
        }
        const QDir data(QStringLiteral(DISKHEALTH_TEST_DATA));
        const QStringList reports = data.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        // A wrong or empty data directory would leave the loop nothing to check and the test would
        // pass, hence the lower bound.
        QVERIFY(reports.size() > 10);
        QVector<MetricsFormat::Drive> drives;
        for (const QString &name : reports) {
            QFile file(data.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            MetricsFormat::Drive labels;
            // The file name serves as udi, so that drives from different reports carry different
            // labels when they are encoded together below.
            labels.udi = name;
            const MetricsFormat::Drive drive =
                DriveMetrics::fromReport(labels, QJsonDocument::fromJson(file.readAll()), 1700000000);
            // Each report is checked alone first, so that a complaint can name its file.
            const QString problems = promtoolProblems(MetricsFormat::encode({drive}));
            QVERIFY2(problems.isEmpty(), qPrintable(name + QStringLiteral(": ") + problems));
            drives.append(drive);
        }
        // All drives in one text: here families hold samples of many drives, which the single
        // texts cannot show.
        const QString problems = promtoolProblems(MetricsFormat::encode(drives));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

// Runs under QCoreApplication, which is enough for QProcess and needs no display.
QTEST_GUILESS_MAIN(TestMetricsFormat)
#include "test_metricsformat.moc"
