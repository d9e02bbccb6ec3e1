// diskhealth judge as a user runs it: real reports, standard input, unreadable files, bad usage.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program in the test data folder, so report files are named as a user would name them.
Run judge(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.setWorkingDirectory(QStringLiteral(DISKHEALTH_TEST_DATA));
    process.start(QStringLiteral(DISKHEALTH_PROGRAM), QStringList(QStringLiteral("judge")) + args);
    if (!process.waitForStarted()) {
        qFatal("cannot start %s", DISKHEALTH_PROGRAM);
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    Run run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QList<QByteArray> lines(const QByteArray &out)
{
    QList<QByteArray> list = out.split('\n');
    if (!list.isEmpty() && list.constLast().isEmpty()) {
        list.removeLast();
    }
    return list;
}

const QString prefail = QStringLiteral("Prefail attributes <= threshold.");
const QString errorsRecorded = QStringLiteral("The device error log contains records of errors.");
const QString selfTestErrors = QStringLiteral(
    "The device self-test log contains records of errors. [ATA only] Failed self-tests outdated by a newer "
    "successful extended self-test are ignored.");

QJsonObject verdict(const QString &file, bool valid, bool passed, const QString &device, int exitStatus,
                    const QStringList &failures, const QStringList &instabilities)
{
    return QJsonObject{{"file", file},
                       {"valid", valid},
                       {"passed", passed},
                       {"device", device},
                       {"exitStatus", exitStatus},
                       {"failures", QJsonArray::fromStringList(failures)},
                       {"instabilities", QJsonArray::fromStringList(instabilities)}};
}

} // namespace

class TestJudge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonOfRealReports_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QJsonObject>("expected");
        const QStringList none;
        QTest::newRow("healthy") << "smart-ata.json"
                                 << verdict("smart-ata.json", true, true, "/dev/sdb", 0, none, none);
        QTest::newRow("failing")
            << "smart-fail2.json"
            << verdict("smart-fail2.json", true, false, "/dev/sdc", 216,
                       {"Disk", "Prefail", "ErrorsRecorded", "SelfTestErrors"}, {prefail, errorsRecorded, selfTestErrors});
        QTest::newRow("logged errors")
            << "smart-logged-errors.json"
            << verdict("smart-logged-errors.json", true, true, "/dev/sdd", 192, {"ErrorsRecorded", "SelfTestErrors"},
                       {errorsRecorded, selfTestErrors});
        QTest::newRow("cannot open") << "smart-fail.json"
                                     << verdict("smart-fail.json", false, false, "", 2, {"DeviceOpen"}, none);
        QTest::newRow("raid volume") << "smart-raid.json"
                                     << verdict("smart-raid.json", false, false, "/dev/sdb", 4, {"InternalCommand"}, none);
        QTest::newRow("behind a controller")
            << "smart-megaraid0.json" << verdict("smart-megaraid0.json", true, true, "/dev/sda", 4, {"InternalCommand"}, none);
        QTest::newRow("no smartctl member") << "smart-scsi.json"
                                            << verdict("smart-scsi.json", true, true, "/dev/sdg", 0, none, none);
        QTest::newRow("no smart status") << "smart-sat.json"
                                         << verdict("smart-sat.json", false, false, "/dev/sdc", 0, none, none);
    }

    void jsonOfRealReports()
    {
        QFETCH(QString, file);
        QFETCH(QJsonObject, expected);
        const Run run = judge({QStringLiteral("--json"), file});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        const QList<QByteArray> out = lines(run.out);
        QCOMPARE(out.size(), 1);
        QJsonParseError error;
        const QJsonDocument line = QJsonDocument::fromJson(out.constFirst(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, out.constFirst().constData());
        QCOMPARE(line.object(), expected);
    }

    void jsonLinesInOrderGiven()
    {
        QFile logged(QStringLiteral(DISKHEALTH_TEST_DATA "/smart-logged-errors.json"));
        QVERIFY(logged.open(QIODevice::ReadOnly));
        const Run run = judge({"--json", "smart-fail2.json", "-", "smart-ata.json"}, logged.readAll());
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> out = lines(run.out);
        QCOMPARE(out.size(), 3);
        QCOMPARE(QJsonDocument::fromJson(out.at(0)).object().value("file").toString(), QStringLiteral("smart-fail2.json"));
        QCOMPARE(QJsonDocument::fromJson(out.at(1)).object().value("file").toString(), QStringLiteral("-"));
        QCOMPARE(QJsonDocument::fromJson(out.at(1)).object().value("exitStatus").toInt(), 192);
        QCOMPARE(QJsonDocument::fromJson(out.at(2)).object().value("file").toString(), QStringLiteral("smart-ata.json"));
        // Keys in a fixed order, one compact object per line.
        QCOMPARE(out.at(2),
                 QByteArray("{\"file\":\"smart-ata.json\",\"valid\":true,\"passed\":true,\"device\":\"/dev/sdb\","
                            "\"exitStatus\":0,\"failures\":[],\"instabilities\":[]}"));
    }

    void notJsonIsAnEmptyReport_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("text") << QByteArray("smartctl: command not found\n");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("truncated report") << QByteArray("{\"smartctl\": {\"exit_status\": 2");
    }

    void notJsonIsAnEmptyReport()
    {
        QFETCH(QByteArray, input);
        const Run run = judge({"--json", "-"}, input);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out).object(), verdict("-", false, false, "", 0, {}, {}));
    }

    void unreadableFiles()
    {
        const Run run = judge({"--json", "missing.json", "smart-ata.json", ".", "--", "-dash.json"});
        QCOMPARE(run.exitCode, 1);
        const QList<QByteArray> out = lines(run.out);
        QCOMPARE(out.size(), 1); // the readable file is still judged
        QCOMPARE(QJsonDocument::fromJson(out.constFirst()).object().value("file").toString(), QStringLiteral("smart-ata.json"));
        const QList<QByteArray> err = lines(run.err);
        QCOMPARE(err.size(), 3);
        QVERIFY2(err.at(0).contains("'missing.json'") && err.at(0).contains("No such file or directory"), run.err);
        QVERIFY2(err.at(1).contains("'.'") && err.at(1).contains("directory"), run.err);
        QVERIFY2(err.at(2).contains("'-dash.json'"), run.err);
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stderrHas");
        QTest::newRow("unknown long option") << QStringList({"--bogus", "smart-ata.json"}) << 2 << QByteArray("'--bogus'");
        QTest::newRow("unknown short option") << QStringList({"-j", "smart-ata.json"}) << 2 << QByteArray("'-j'");
        QTest::newRow("no file") << QStringList() << 2 << QByteArray("no report file");
        QTest::newRow("only an option") << QStringList("--json") << 2 << QByteArray("no report file");
        QTest::newRow("help") << QStringList("--help") << 0 << QByteArray();
        QTest::newRow("short help") << QStringList({"smart-ata.json", "-h"}) << 0 << QByteArray();
    }

    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stderrHas);
        const Run run = judge(args);
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY(run.out.startsWith("Usage: diskhealth judge [--json] FILE..."));
            QVERIFY(run.out.contains("--json"));
            QCOMPARE(run.err, QByteArray());
        } else {
            QCOMPARE(run.out, QByteArray());
            QVERIFY2(run.err.contains(stderrHas), run.err);
            QVERIFY2(run.err.contains("--help"), run.err);
        }
    }

    void readableSummary()
    {
        const Run run = judge({"smart-ata.json", "smart-fail2.json", "smart-fail.json"});
        QCOMPARE(run.exitCode, 0);
        const QString out = QString::fromUtf8(run.out);
        const QStringList blocks = out.split(QStringLiteral("\n\n"));
        QCOMPARE(blocks.size(), 3);
        QVERIFY2(blocks.at(0).startsWith("smart-ata.json (/dev/sdb)") && blocks.at(0).contains("passed"), qPrintable(out));
        QVERIFY2(blocks.at(1).contains("FAILED") && blocks.at(1).contains("216") && blocks.at(1).contains(prefail),
                 qPrintable(out));
        QVERIFY2(blocks.at(2).contains("unusable") && blocks.at(2).contains("DeviceOpen"), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestJudge)
#include "test_judge.moc"
