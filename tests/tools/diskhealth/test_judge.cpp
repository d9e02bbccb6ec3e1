// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth judge as a user runs it: real reports, standard input, unreadable files, bad usage.
#include <reportlimits.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A run that ends in a crash keeps exitCode -1, which no test expects, so it cannot pass for one
// of the program's own codes 0, 1 and 2.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program in the test data folder, so report files are named as a user would name them.
Run judge(const QStringList &args, const QByteArray &input = QByteArray(),
          const QString &folder = QStringLiteral(DISKHEALTH_TEST_DATA))
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(DISKHEALTH_PROGRAM), QStringList(QStringLiteral("judge")) + args);
    if (!process.waitForStarted()) {
        // A test macro such as QVERIFY returns without a value, which a function returning Run
        // cannot do. So a program that does not start aborts the whole test run here.
        qFatal("cannot start %s", DISKHEALTH_PROGRAM);
    }
    process.write(input);
    // The end of input must be signalled even when input is empty: with "-" among the arguments
    // the program reads until then, and would otherwise wait until the timeout below.
    process.closeWriteChannel();
    // The limit is in milliseconds. While waiting, QProcess also sends the buffered input and
    // collects both outputs, so neither side blocks on a full pipe.
    process.waitForFinished(60000);
    Run run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs judge in folder with arguments in raw bytes, which QProcess could not pass unchanged.
Run judgeInBytes(const QString &folder, const QList<QByteArray> &arguments)
{
    // The shell turns each argument back into its bytes with printf and octal escapes.
    QStringList args{QStringLiteral("-c"),
                     QStringLiteral("program=$1; shift; for a; do set -- \"$@\" \"$(printf \"$a\")\"; shift; done;"
                                    " exec \"$program\" judge \"$@\""),
                     QStringLiteral("sh"), QStringLiteral(DISKHEALTH_PROGRAM)};
    // Each byte becomes a backslash and three octal digits, so '-' is \055 and 0xe4 is \344. The
    // shell's printf thus sees neither an option nor a percent sign, whatever the argument holds.
    // The script's loop appends each decoded argument and drops the oldest encoded one, so after
    // one pass only decoded ones remain, in their order. Command substitution strips newlines at
    // the end, so an argument must not end in one.
    for (const QByteArray &argument : arguments) {
        QByteArray octal;
        for (const char byte : argument) {
            // Where char is signed, a byte from 0x80 up would be negative without the cast to
            // uchar.
            octal += '\\' + QByteArray::number(uchar(byte), 8).rightJustified(3, '0');
        }
        // The encoded argument is plain ASCII, which QProcess passes on unchanged in the usual
        // locales.
        args << QString::fromLatin1(octal);
    }
    QProcess process;
    process.setWorkingDirectory(folder);
    // The script ends in exec, so judge replaces the shell and the exit code and both outputs read
    // below are its own.
    process.start(QStringLiteral("/bin/sh"), args);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Gives an empty array when the file cannot be opened. The callers notice it by their own checks,
// or by judge then finding an empty report.
QByteArray readData(const char *name)
{
    QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes bytes to the file whose name is the very bytes path.
bool writeFile(const QByteArray &path, const QByteArray &bytes)
{
    // The POSIX call takes the name as bytes. QFile would take it as a QString, and a name that is
    // not valid text might not survive the conversion. An existing file is emptied first.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // There is one write and no retry: a short write counts as a failure, so a test never goes on
    // with a truncated report.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close() stands first so that the descriptor is released even after a failed write. An error
    // it reports makes the result false too.
    return ::close(fd) == 0 && written;
}

// Drops just the one empty piece that follows the final newline: "a\n" gives one line and empty
// output gives none, while "a\n\n" gives two. A stray blank line in the output therefore still
// upsets the tests that count lines.
QList<QByteArray> lines(const QByteArray &out)
{
    QList<QByteArray> list = out.split('\n');
    if (!list.isEmpty() && list.constLast().isEmpty()) {
        list.removeLast();
    }
    return list;
}

// These three texts are compared with judge's output to the letter, so a change of wording in the
// program has to be made here as well.
const QString prefail = QStringLiteral("Prefail attributes <= threshold.");
const QString errorsRecorded = QStringLiteral("The device error log contains records of errors.");
const QString selfTestErrors = QStringLiteral(
    "The device self-test log contains records of errors. [ATA only] Failed self-tests outdated by a newer "
    "successful extended self-test are ignored.");

// An early warning as judge --json prints it.
QJsonObject earlyWarning(const QString &id, qint64 value, const QString &text)
{
    // urgent is fixed to true because each warning expected in this file is urgent. A row with a
    // milder one would need a further parameter.
    return QJsonObject{{"id", id}, {"value", value}, {"urgent", true}, {"text", text}};
}

// Builds the whole object expected from judge --json, so that one comparison also catches a
// missing or an additional member. QJsonObject does not keep the order of insertion;
// jsonLinesInOrderGiven checks the order of the keys on the raw bytes.
QJsonObject verdict(const QString &file, bool valid, bool passed, const QString &device, int exitStatus,
                    const QStringList &failures, const QStringList &instabilities, const QJsonArray &warnings = {},
                    const QString &problem = {})
{
    QJsonObject object{{"file", file},
                       {"valid", valid},
                       {"passed", passed},
                       {"device", device},
                       {"exitStatus", exitStatus},
                       {"failures", QJsonArray::fromStringList(failures)},
                       {"instabilities", QJsonArray::fromStringList(instabilities)},
                       {"warnings", warnings}};
    // The member exists only for an unusable report. A valid verdict that carried a problem, even
    // an empty one, would not compare equal.
    if (!valid) {
        object.insert("problem", problem);
    }
    return object;
}

} // namespace

// Each test starts the real program in a process of its own and looks only at its exit code and
// its two outputs. The class has no fields, so tests and rows do not depend on one another or on
// their order. A slot whose name ends in _data fills the table for the slot of the same name,
// which Qt Test then runs once for each row.
class TestJudge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The exit status is smartctl's bit mask, and failures names the bits that are set: 192 is 64
    // + 128, ErrorsRecorded and SelfTestErrors, and 216 adds 8 for Disk and 16 for Prefail. The
    // instabilities are texts for some of these bits only: in the rows below Disk, DeviceOpen and
    // InternalCommand bring none.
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
                       {"Disk", "Prefail", "ErrorsRecorded", "SelfTestErrors"}, {prefail, errorsRecorded, selfTestErrors},
                       {earlyWarning("reallocated-sectors", 1975, "1975 sectors were found bad and have been replaced by spares"),
                        earlyWarning("pending-sectors", 8, "8 sectors could not be read and wait to be reassigned")});
        // The self-assessment passes, the counters tell otherwise.
        QTest::newRow("media errors")
            << "smart-nvme-failed.json"
            << verdict("smart-nvme-failed.json", true, true, "/dev/nvme0", 0, none, none,
                       {earlyWarning("nvme-media-errors", 7, "The drive could not recover its data 7 times")});
        QTest::newRow("logged errors")
            << "smart-logged-errors.json"
            << verdict("smart-logged-errors.json", true, true, "/dev/sdd", 192, {"ErrorsRecorded", "SelfTestErrors"},
                       {errorsRecorded, selfTestErrors});
        QTest::newRow("cannot open") << "smart-fail.json"
                                     << verdict("smart-fail.json", false, false, "", 2, {"DeviceOpen"}, none, {},
                                             "smartctl could not open the device");
        QTest::newRow("raid volume") << "smart-raid.json"
                                     << verdict("smart-raid.json", false, false, "/dev/sdb", 4, {"InternalCommand"}, none, {},
                                             "smartctl's commands to the drive failed and gave no SMART status");
        // The same exit status 4 as in the row before, yet this report is usable. The failed
        // command alone does not decide; what counts is whether a SMART status was given.
        QTest::newRow("behind a controller")
            << "smart-megaraid0.json" << verdict("smart-megaraid0.json", true, true, "/dev/sda", 4, {"InternalCommand"}, none);
        QTest::newRow("no smartctl member")
            << "smart-scsi.json"
            << verdict("smart-scsi.json", true, true, "/dev/sdg", 0, none, none,
                       {earlyWarning("scsi-grown-defects", 56, "56 blocks were found bad and have been replaced by spares")});
        // The reverse case: exit status 0 and no failures, but still unusable, as there is no
        // SMART status to judge.
        QTest::newRow("no smart status") << "smart-sat.json"
                                         << verdict("smart-sat.json", false, false, "/dev/sdc", 0, none, none, {},
                                                    "it gives no SMART status: SMART is off or not supported on the device");
    }

    void jsonOfRealReports()
    {
        QFETCH(QString, file);
        QFETCH(QJsonObject, expected);
        const Run run = judge({QStringLiteral("--json"), file});
        QCOMPARE(run.exitCode, expected.value("valid").toBool() ? 0 : 1); // an unusable report is no verdict
        QCOMPARE(run.err, QByteArray());
        const QList<QByteArray> out = lines(run.out);
        QCOMPARE(out.size(), 1);
        QJsonParseError error;
        const QJsonDocument line = QJsonDocument::fromJson(out.constFirst(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, out.constFirst().constData());
        QCOMPARE(line.object(), expected);
    }

    // Standard input stands between two files, so reading it first or last instead of at its place
    // among the arguments would show in the order of the lines.
    void jsonLinesInOrderGiven()
    {
        QFile logged(QStringLiteral(DISKHEALTH_TEST_DATA "/smart-logged-errors.json"));
        QVERIFY(logged.open(QIODevice::ReadOnly));
        const Run run = judge({"--json", "smart-fail2.json", "-", "smart-ata.json"}, logged.readAll());
        // The exit code tells whether the reports could be used, not whether the drives are well:
        // smart-fail2.json holds a failed drive and the code is still 0.
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> out = lines(run.out);
        QCOMPARE(out.size(), 3);
        QCOMPARE(QJsonDocument::fromJson(out.at(0)).object().value("file").toString(), QStringLiteral("smart-fail2.json"));
        QCOMPARE(QJsonDocument::fromJson(out.at(1)).object().value("file").toString(), QStringLiteral("-"));
        // The status 192 proves that this line comes from the piped report, as its neighbours have
        // 216 and 0.
        QCOMPARE(QJsonDocument::fromJson(out.at(1)).object().value("exitStatus").toInt(), 192);
        QCOMPARE(QJsonDocument::fromJson(out.at(2)).object().value("file").toString(), QStringLiteral("smart-ata.json"));
        // Keys in a fixed order, one compact object per line.
        QCOMPARE(out.at(2),
                 QByteArray("{\"file\":\"smart-ata.json\",\"valid\":true,\"passed\":true,\"device\":\"/dev/sdb\","
                            "\"exitStatus\":0,\"failures\":[],\"instabilities\":[],\"warnings\":[]}"));
        // Compared as bytes, because parsing would lose the order of the keys. The slice runs from
        // the warnings to the end of the line, so it covers the nested objects and the closing
        // brace.
        QCOMPARE(out.at(0).mid(out.at(0).indexOf("\"warnings\"")),
                 QByteArray("\"warnings\":[{\"id\":\"reallocated-sectors\",\"value\":1975,\"urgent\":true,"
                            "\"text\":\"1975 sectors were found bad and have been replaced by spares\"},"
                            "{\"id\":\"pending-sectors\",\"value\":8,\"urgent\":true,"
                            "\"text\":\"8 sectors could not be read and wait to be reassigned\"}]}"));
    }

    // Three ways for input not to be JSON: other text, nothing at all, and a report cut off in the
    // middle, which must not be judged by the part that did arrive.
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
        QCOMPARE(run.exitCode, 1);
        QJsonObject object = QJsonDocument::fromJson(run.out).object();
        // Only the start of the message is checked, since the part in brackets differs between the
        // rows. take() also removes the member, and a missing one gives an empty string, which
        // fails here.
        QVERIFY2(object.take("problem").toString().startsWith("it is not JSON ("), run.out.constData());
        // Put back empty to match what verdict() inserts for an invalid report without a problem
        // text, so that the other members can be compared in one go.
        object.insert("problem", QString());
        QCOMPARE(object, verdict("-", false, false, "", 0, {}, {}));
    }

    void unreadableFiles()
    {
        // Four names of which one can be judged: a missing file, a good one, a directory, and a
        // missing one that starts with a dash. The "--" ends the options; without it "-dash.json"
        // would be taken for one and the run would end as bad usage.
        const Run run = judge({"--json", "missing.json", "smart-ata.json", ".", "--", "-dash.json"});
        QCOMPARE(run.exitCode, 1);
        const QList<QByteArray> out = lines(run.out);
        QCOMPARE(out.size(), 1); // the readable file is still judged
        QCOMPARE(QJsonDocument::fromJson(out.constFirst()).object().value("file").toString(), QStringLiteral("smart-ata.json"));
        const QList<QByteArray> err = lines(run.err);
        // One line for each unreadable name, in the order given. A failure does not stop the names
        // after it.
        QCOMPARE(err.size(), 3);
        QVERIFY2(err.at(0).contains("'missing.json'") && err.at(0).contains("No such file or directory"), run.err);
        QVERIFY2(err.at(1).contains("'.'") && err.at(1).contains("directory"), run.err);
        QVERIFY2(err.at(2).contains("'-dash.json'"), run.err);
    }

    // Any input stops at the report size limit, files and standard input alike.
    void sizeLimit_data()
    {
        QTest::addColumn<QString>("file"); // "-" for standard input, "" for a file of size bytes
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // The rows follow the program's own constant, but the message expected in sizeLimit spells
        // out 8 MiB. Whoever changes the limit must change that text too.
        const qint64 limit = ReportLimits::maxReportBytes;
        QTest::newRow("file at the limit") << "" << limit << true;
        QTest::newRow("file one byte over") << "" << limit + 1 << false;
        // The device never ends, so only counting the bytes while reading can stop it. Its size of
        // 0 means that no padding is made, and the report built in the test goes unused.
        QTest::newRow("endless device") << "/dev/zero" << qint64(0) << false;
        QTest::newRow("standard input at the limit") << "-" << limit << true;
        QTest::newRow("standard input one byte over") << "-" << limit + 1 << false;
    }

    void sizeLimit()
    {
        QFETCH(QString, file);
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        // A real report, padded with blanks that JSON allows at its end.
        QByteArray report = readData("smart-ata.json");
        // A sample above the limit could not be padded to the exact size, and the rows at the
        // limit would then test something else.
        QVERIFY(!report.isEmpty() && report.size() <= ReportLimits::maxReportBytes);
        // Fills up to exactly size bytes. For /dev/zero the difference is negative, and qMax turns
        // it into no padding.
        report += QByteArray(int(qMax(size - report.size(), qint64(0))), ' ');
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty name stands for a file that exists only now, in the temporary folder. From here
        // on file holds its path, which the expected verdict and the expected error message use as
        // well.
        if (file.isEmpty()) {
            file = dir.filePath(QStringLiteral("padded.json"));
            QVERIFY(writeFile(QFile::encodeName(file), report));
        }
        const Run run = judge({"--json", file, "smart-ata.json"}, file == QLatin1String("-") ? report : QByteArray());
        QCOMPARE(run.exitCode, accepted ? 0 : 1);
        const QList<QByteArray> out = lines(run.out);
        QCOMPARE(out.size(), accepted ? 2 : 1); // the next file is judged all the same
        // The last line is the small report in both cases. When the first input is refused, it is
        // the only line.
        QCOMPARE(QJsonDocument::fromJson(out.constLast()).object().value("file").toString(), QStringLiteral("smart-ata.json"));
        if (accepted) {
            QCOMPARE(QJsonDocument::fromJson(out.constFirst()).object(), verdict(file, true, true, "/dev/sdb", 0, {}, {}));
            QCOMPARE(run.err, QByteArray());
        } else {
            // Standard input is named in words and without quotes, while a file appears as its
            // quoted path.
            const QByteArray shown = file == QLatin1String("-") ? "standard input" : "'" + file.toUtf8() + "'";
            QCOMPARE(run.err, "diskhealth judge: cannot read " + shown + ": larger than the report limit of 8 MiB\n");
        }
    }

    // Names in any bytes are opened as given and shown with the bytes that are no text escaped.
    void fileNamesInAnyBytes_data()
    {
        // name is the bytes on disk, shown their form in plain text and in error messages, and
        // inJson the characters as they stand inside the JSON string.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("inJson");
        QTest::newRow("UTF-8") << QByteArray("bericht-\xc3\xa4.json") << QByteArray("bericht-\xc3\xa4.json")
                               << QByteArray("bericht-\xc3\xa4.json");
        // 0xe4 alone is not valid UTF-8. Plain text shows it as \xe4, and JSON as 0xDC00 + 0xE4 =
        // 0xDCE4.
        QTest::newRow("Latin-1") << QByteArray("bericht-\xe4.json") << QByteArray("bericht-\\xe4.json")
                                 << QByteArray("bericht-\\udce4.json");
        QTest::newRow("text, then a stray byte") << QByteArray("\xc3\xa4\xff.json") << QByteArray("\xc3\xa4\\xff.json")
                                                 << QByteArray("\xc3\xa4\\udcff.json");
    }

    void fileNamesInAnyBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, inJson);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Put together as bytes from end to end. A detour through QString could change the very
        // name under test.
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
        // QTemporaryDir removes by text, which a name that is no text has not: by its bytes.
        const auto removeFile = qScopeGuard([&path] { ::unlink(path.constData()); });
        QVERIFY(writeFile(path, readData("smart-ata.json")));

        // The second name does not exist, so one run shows the name both in the output and in an
        // error message, and the exit code is 1.
        Run run = judgeInBytes(dir.path(), {name, "missing-" + name});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, shown + " (/dev/sdb): SMART self-assessment passed\n  exit status 0\n");
        QCOMPARE(run.err, "diskhealth judge: cannot read 'missing-" + shown + "': No such file or directory\n");
        // JSON carries the name with each stray byte as the lone surrogate U+DC00 + byte.
        run = judgeInBytes(dir.path(), {"--json", name});
        QCOMPARE(run.exitCode, 0);
        // Looks at the raw output, because the escape itself is under test and parsing would undo
        // it.
        QVERIFY2(run.out.startsWith("{\"file\":\"" + inJson + "\",\"valid\":true"), run.out);
    }

    // What a report or a file name holds reaches the terminal without its control characters.
    void controlCharactersEscaped()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray report = readData("smart-ata.json");
        // The doubled backslashes put JSON escapes into the report, so that the control characters
        // arise only when judge parses it: ESC, BEL, a line break, and U+009B, which terminals may
        // take for ESC and '[' in one character.
        report.replace("\"name\": \"/dev/sdb\"", "\"name\": \"/dev/sdb\\u001b]0;owned\\u0007\\r\\n\\u009b2J\"");
        // replace() does nothing when it finds no match. Without this check a sample laid out
        // differently would leave no control characters in the device's name.
        QVERIFY(report.contains("owned"));
        QVERIFY(writeFile(QFile::encodeName(dir.path()) + "/evil\x1b[2J.json", report));

        Run run = judge({"evil\x1b[2J.json", "gone\x1b[5m.json"}, QByteArray(), dir.path());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray("evil\\x1b[2J.json (/dev/sdb\\x1b]0;owned\\x07\\x0d\\x0a\\u009b2J): SMART self-assessment passed\n"
                                     "  exit status 0\n"));
        QCOMPARE(run.err, QByteArray("diskhealth judge: cannot read 'gone\\x1b[5m.json': No such file or directory\n"));
        // JSON escapes in its own way and keeps the name as it is.
        run = judge({"--json", "evil\x1b[2J.json"}, QByteArray(), dir.path());
        // JSON itself demands escapes only below U+0020, besides the quote and the backslash. The
        // test asks for U+009B to be escaped too, so that the line can be shown in a terminal.
        QVERIFY2(run.out.contains(",\"device\":\"/dev/sdb\\u001b]0;owned\\u0007\\r\\n\\u009b2J\","), run.out);
        // Parsing must give back the original characters. U+009B is added as a QChar because in a
        // literal "\x9b2J" the digit 2 would be read as part of the hexadecimal escape.
        QCOMPARE(QJsonDocument::fromJson(run.out).object().value("device").toString(),
                 QStringLiteral("/dev/sdb\x1b]0;owned\x07\r\n") + QChar(0x9b) + QStringLiteral("2J"));
    }

    // Bad usage has the exit code 2, apart from the 1 for a report that cannot be read or used. In
    // the last row -h comes after a file name and still wins: the usage is printed and nothing is
    // judged.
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
            // Some of these rows name a good report as well. Nothing on standard output shows that
            // the arguments are checked before the first file is judged.
            QCOMPARE(run.out, QByteArray());
            QVERIFY2(run.err.contains(stderrHas), run.err);
            QVERIFY2(run.err.contains("--help"), run.err);
        }
    }

    void readableSummary()
    {
        const Run run = judge({"smart-ata.json", "smart-fail2.json", "smart-fail.json"});
        QCOMPARE(run.exitCode, 1); // the last one is not usable
        const QString out = QString::fromUtf8(run.out);
        // Reports are separated by a blank line and none follows the last one, or the split would
        // give a fourth piece.
        const QStringList blocks = out.split(QStringLiteral("\n\n"));
        QCOMPARE(blocks.size(), 3);
        // The checks look for parts of the text only, so the layout may change. The exact form of
        // a healthy report is tested in fileNamesInAnyBytes.
        QVERIFY2(blocks.at(0).startsWith("smart-ata.json (/dev/sdb)") && blocks.at(0).contains("passed"), qPrintable(out));
        QVERIFY2(blocks.at(1).contains("FAILED") && blocks.at(1).contains("216") && blocks.at(1).contains(prefail),
                 qPrintable(out));
        QVERIFY2(blocks.at(1).contains("  early warning: 8 sectors could not be read and wait to be reassigned"),
                 qPrintable(out));
        QVERIFY2(!blocks.at(0).contains("early warning"), qPrintable(out));
        QVERIFY2(blocks.at(2).contains("unusable") && blocks.at(2).contains("DeviceOpen"), qPrintable(out));
    }

    // What is not a usable report says what is wrong with it, and fails.
    void notAReport_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("line");
        QTest::newRow("text") << QByteArray("# diskhealth\n")
                              << "- (no device named): unusable report, the monitor skips this reading: it is not JSON "
                                 "(illegal value at byte 1)";
        QTest::newRow("empty") << QByteArray()
                               << "- (no device named): unusable report, the monitor skips this reading: it is not JSON "
                                  "(illegal value at byte 0)";
        // Valid JSON, even an object, is not enough: the reason is now the missing SMART status
        // and no longer the syntax.
        QTest::newRow("JSON of something else") << QByteArray("{\"name\": \"x\"}")
                                                << "- (no device named): unusable report, the monitor skips this reading: "
                                                   "it gives no SMART status: SMART is off or not supported on the device";
        // This report lacks a SMART status too, but smartctl's exit status 1 explains why, and
        // that more precise reason has to be the one shown.
        QTest::newRow("smartctl's own usage error")
            << QByteArray("{\"smartctl\": {\"exit_status\": 1}}")
            << "- (no device named): unusable report, the monitor skips this reading: smartctl could not parse its command "
               "line";
    }

    void notAReport()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, line);
        const Run run = judge({"-"}, input);
        QCOMPARE(run.exitCode, 1);
        // Only the first line is compared. What judge prints below it for such input is left open
        // here.
        QCOMPARE(QString::fromUtf8(run.out).section(QLatin1Char('\n'), 0, 0), line);
    }
};

// Sets up a QCoreApplication only, so the tests run without a display. As the class with Q_OBJECT
// is defined in a .cpp file, the moc output must be included after it.
QTEST_GUILESS_MAIN(TestJudge)
#include "test_judge.moc"
