// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth judge: judges smartctl --json reports with the monitor's own report rules.
#include "commandline.h"
#include "commands.h"
#include "output.h"

#include "earlywarnings.h"
#include "instabilities.h"
#include "smartdata.h"
#include "smartfailure.h"
#include "warningtexts.h"

#include <reportlimits.h>
#include <translation.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLocale>
#include <QMetaEnum>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The size limit of a report, as "8 MiB".
QString reportLimit()
{
    // With no decimals, a limit that is not a whole number of units would be shown rounded, while
    // readInput still compares exact bytes.
    return QLocale().formattedDataSize(ReportLimits::maxReportBytes, 0, QLocale::DataSizeIecFormat);
}

// The %1 in the text is filled from reportLimit(), so the help names the same constant that
// readInput enforces.
QString helpText()
{
    return Translation::message(
               "@info:usage",
               "Usage: diskhealth judge [--json] FILE...\n"
               "\n"
               "Judges each smartctl --json report as the disk monitor does: whether the report is\n"
               "usable, whether the drive's SMART self-assessment passed, which device it is about,\n"
               "which failure bits smartctl set in its exit status, which instabilities the\n"
               "monitor shows for it, and the early warnings its counters give (such as sectors\n"
               "that could not be read) while the self-assessment may still pass. A FILE of -\n"
               "reads standard input; each may hold at most %1.\n"
               "\n"
               "Options:\n"
               "  --json      print one JSON object per file and line, in the order given:\n"
               "              file, valid, passed, device, exitStatus, failures, instabilities,\n"
               "              warnings (each with id, value, urgent, text), and problem for a\n"
               "              report that is not usable\n"
               "  -h, --help  show this help\n"
               "\n"
               "Exit status:\n"
               "  0  every file was read and is a usable report, whatever the verdicts\n"
               "  1  a file could not be read, is larger than a report may be, or is no\n"
               "     usable report (the text says what is wrong, the JSON its problem)\n"
               "  2  usage error\n")
        .arg(reportLimit())
        .toString();
}

// The names of the failure bits CmdLineParse ... SelfTestErrors set in the exit status, lowest first.
QStringList failureNames(int exitStatus)
{
    QStringList names;
    // The names are the enumerators' own C++ spellings, untranslated, and they reach both outputs:
    // renaming one changes the JSON. Keys are visited in declaration order, so the result is
    // lowest first as long as the enum is declared that way. With keys of 1, 2 and 4, an exit
    // status of 5 gives the first and the third name.
    const QMetaEnum keys = QMetaEnum::fromType<SMART::Failure>();
    for (int i = 0; i < keys.keyCount(); ++i) {
        const int bit = keys.value(i);
        // A key of value 0 would match each status, since x & 0 equals 0, and is therefore left
        // out. Comparing with bit rather than testing for nonzero makes a key of several bits
        // count only when all of them are set.
        if (bit != 0 && (exitStatus & bit) == bit) {
            names << QString::fromLatin1(keys.key(i));
        }
    }
    return names;
}

// The compact form has no line breaks, which asJson relies on to keep one object per line. An
// empty list gives [].
QByteArray jsonStrings(const QStringList &texts)
{
    return QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact);
}

// What judge() found in one report, ready for either output. judge() fills it by position, so a
// field moved or added here must be moved or added there too.
struct Verdict {
    bool valid;
    QString problem; // why the report is not usable, empty when it is
    // Filled for unusable reports as well: asText looks at valid first, while asJson prints both
    // and leaves the reader to check valid.
    bool passed;
    QString device;
    // The status smartctl recorded in the report, not the exit status of this command.
    int exitStatus;
    QStringList failures;
    QStringList instabilities;
    QVector<EarlyWarnings::Warning> warnings;
};

// Why the monitor would skip a reading of data (parsed with error), in the order its own rule
// checks: the command line, the device, the commands to the drive, the SMART status.
QString problemOf(const QJsonParseError &error, const SMARTData &data, const QJsonObject &root)
{
    // m_valid alone decides whether a report is usable; the checks below merely look for the
    // reason.
    if (data.m_valid) {
        return QString();
    }
    // This has to come first: without a parsed document root is empty, and the later checks could
    // blame a missing SMART status for what is a syntax error.
    if (error.error != QJsonParseError::NoError) {
        return Translation::message("@info:shell %1 the JSON parser's message", "it is not JSON (%1 at byte %2)")
            .arg(error.errorString())
            .arg(QString::number(error.offset))
            .toString();
    }
    // Several bits can be set at once, but only the first match is reported: with both
    // CmdLineParse and DeviceOpen set, the answer is the command line.
    const SMART::Failures failures = data.m_smartctl.failure();
    if (failures & SMART::Failure::CmdLineParse) {
        return Translation::message("@info:shell", "smartctl could not parse its command line").toString();
    }
    if (failures & SMART::Failure::DeviceOpen) {
        return Translation::message("@info:shell", "smartctl could not open the device").toString();
    }
    // The bit alone is not enough for this reason, because some command can fail while the report
    // still carries a smart_status.
    if (!root.contains(QLatin1String("smart_status")) && (failures & SMART::Failure::InternalCommand)) {
        return Translation::message("@info:shell", "smartctl's commands to the drive failed and gave no SMART status").toString();
    }
    return Translation::message("@info:shell", "it gives no SMART status: SMART is off or not supported on the device")
        .toString();
}

Verdict judge(const QByteArray &bytes)
{
    // Bytes that are not JSON give a null document, which the report rules find unusable.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Built even after a parse error, since the verdict's validity, device and status are taken
    // from it in each case.
    const SMARTData data(document);
    const int exitStatus = static_cast<int>(data.m_smartctl.failure());
    // object() gives an empty object when the document is null or holds an array, so problemOf and
    // assess can be called without a check. Input of [] parses without error and still reaches
    // them as an empty root.
    return {data.m_valid,       problemOf(error, data, document.object()),
            data.m_status.m_passed,   data.m_device,
            exitStatus,         failureNames(exitStatus), Instabilities::from(data),
            EarlyWarnings::assess(document.object()).warnings};
}

// The array is empty, [], when there are no warnings. Each object carries the readable sentence
// besides the id, the same sentence that asText prints.
QByteArray jsonWarnings(const QVector<EarlyWarnings::Warning> &warnings)
{
    QByteArray list;
    for (const EarlyWarnings::Warning &warning : warnings) {
        // The comma goes before an element and depends on list already having content, so none is
        // left over at either end.
        list += (list.isEmpty() ? "" : ",") + QByteArray("{\"id\":") + Output::jsonString(warning.id)
            + ",\"value\":" + QByteArray::number(warning.value) + ",\"urgent\":" + (warning.urgent ? "true" : "false")
            + ",\"text\":" + Output::jsonString(WarningTexts::sentence(warning)) + '}';
    }
    return '[' + list + ']';
}

// Takes the file name as given, not escaped for the terminal as asText wants it; jsonString does
// the quoting. The problem key is present only when the report is unusable, and the newline ends
// the record.
QByteArray asJson(const QString &file, const Verdict &verdict)
{
    // Written by hand, as are the warnings, to keep the keys in a fixed, readable order.
    const auto boolean = [](bool value) { return value ? QByteArray("true") : QByteArray("false"); };
    return "{\"file\":" + Output::jsonString(file) + ",\"valid\":" + boolean(verdict.valid)
        + ",\"passed\":" + boolean(verdict.passed) + ",\"device\":" + Output::jsonString(verdict.device)
        + ",\"exitStatus\":" + QByteArray::number(verdict.exitStatus) + ",\"failures\":" + jsonStrings(verdict.failures)
        + ",\"instabilities\":" + jsonStrings(verdict.instabilities) + ",\"warnings\":" + jsonWarnings(verdict.warnings)
        + (verdict.valid ? QByteArray() : ",\"problem\":" + Output::jsonString(verdict.problem)) + "}\n";
}

// file: the name as the user wrote it, escaped for the terminal.
QString asText(const QString &file, const Verdict &verdict)
{
    QString text;
    const QString device = verdict.device.isEmpty()
        ? Translation::message("@info:shell", "no device named").toString()
        : Output::escaped(verdict.device);
    if (!verdict.valid) {
        text = Translation::message("@info:shell", "%1 (%2): unusable report, the monitor skips this reading: %3\n")
                   .arg(file)
                   .arg(device)
                   .arg(Output::escaped(verdict.problem))
                   .toString();
    } else if (verdict.passed) {
        text = Translation::message("@info:shell", "%1 (%2): SMART self-assessment passed\n").arg(file).arg(device).toString();
    } else {
        text = Translation::message("@info:shell", "%1 (%2): SMART self-assessment FAILED\n").arg(file).arg(device).toString();
    }
    // No names means that no known bit is set, as with status 0; the number then stands alone,
    // without a dangling colon.
    if (verdict.failures.isEmpty()) {
        text += Translation::message("@info:shell", "  exit status %1\n")
                    .arg(QString::number(verdict.exitStatus))
                    .toString();
    } else {
        text += Translation::message("@info:shell", "  exit status %1: %2\n")
                    .arg(QString::number(verdict.exitStatus))
                    .arg(verdict.failures.join(QStringLiteral(", ")))
                    .toString();
    }
    // This and the warnings below are printed whatever the verdict, so a passed self-assessment
    // can still be followed by early warnings.
    for (const QString &instability : verdict.instabilities) {
        text += Translation::message("@info:shell", "  instability: %1\n").arg(Output::escaped(instability)).toString();
    }
    for (const EarlyWarnings::Warning &warning : verdict.warnings) {
        text += Translation::message("@info:shell", "  early warning: %1\n")
                    .arg(Output::escaped(WarningTexts::sentence(warning)))
                    .toString();
    }
    return text;
}

// Reads the whole file, or standard input for "-", up to the report size limit; on failure says
// why on standard error. A file is opened by the very bytes of its name.
bool readInput(const QString &name, QByteArray *bytes)
{
    // A file that is really called - can be given as ./- instead.
    const bool isStandardInput = name == QLatin1String("-");
    const QString shown = isStandardInput ? Translation::message("@info:shell", "standard input").toString()
                                          : QStringLiteral("'%1'").arg(name);
    // Returns false so that a failing step can report and leave in a single statement.
    const auto fail = [&shown](const QString &reason) {
        Output::printError(Translation::message("@info:shell", "cannot read %1: %2").arg(shown).arg(reason).toString());
        return false;
    };
    QFile file;
    if (isStandardInput) {
        // A QFile opened on a FILE* does not close it by default, so stdin stays open after this
        // function returns.
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            return fail(file.errorString());
        }
    } else {
        // Opened by descriptor because a QFile given a name would apply its own encoding, which
        // may not restore the bytes the user typed.
        const int fd = ::open(Arguments::encode(name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return fail(QString::fromLocal8Bit(strerror(errno)));
        }
        // AutoCloseHandle makes file close the descriptor once it is open. When open() fails, file
        // has not taken it over, so it is closed by hand.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return fail(file.errorString());
        }
    }
    // In pieces, so that an endless input such as /dev/zero stops at the limit.
    constexpr qint64 pieceBytes = 64 * 1024;
    bytes->clear();
    // Reading goes one byte past the limit on purpose, to tell a full report from one too large.
    // At 8 MiB, 128 pieces of 64 KiB reach exactly 8388608 bytes and the loop runs once more,
    // asking for 1 byte: if none comes the report is accepted, otherwise it has 8388609 bytes and
    // is refused below.
    while (bytes->size() <= ReportLimits::maxReportBytes) {
        const QByteArray piece = file.read(qMin(pieceBytes, ReportLimits::maxReportBytes + 1 - bytes->size()));
        if (piece.isEmpty()) {
            break;
        }
        bytes->append(piece);
    }
    // An empty piece means either the end or a read error. Without this check, a report cut short
    // by an error would be judged as if it were whole.
    if (file.error() != QFileDevice::NoError) {
        return fail(file.errorString());
    }
    if (bytes->size() > ReportLimits::maxReportBytes) {
        bytes->clear();
        return fail(Translation::message("@info:shell", "larger than the report limit of %1").arg(reportLimit()).toString());
    }
    return true;
}

} // namespace

// Handles the files one after the other: readInput, judge, then asJson or asText, printed before
// the next file is opened. A bad file does not stop the run.
int runJudge(const QStringList &args)
{
    Output::setCommand(QStringLiteral("judge"));
    CommandLine commandLine(QStringLiteral("judge"), helpText(), {QCommandLineOption(QStringLiteral("json"))}, -1);
    if (const auto status = commandLine.parse(args)) {
        return *status;
    }
    const bool json = commandLine.isSet(QStringLiteral("json"));
    const QStringList files = commandLine.arguments();
    if (files.isEmpty()) {
        return Output::usageError(Translation::message("@info:shell", "no report file given").toString());
    }

    // Once set to 1 it stays so, whatever later files give.
    int status = 0;
    bool first = true;
    for (const QString &file : qAsConst(files)) {
        QByteArray bytes;
        // An unreadable file leaves just its message on standard error, so the JSON output can
        // have fewer lines than there were files. An unusable report, by contrast, still gets its
        // line.
        if (!readInput(file, &bytes)) {
            status = 1;
            continue;
        }
        const Verdict verdict = judge(bytes);
        if (!verdict.valid) {
            status = 1;
        }
        if (json) {
            Output::printJson(stdout, asJson(file, verdict));
        } else {
            // The blank line separates results. Since first changes only after something was
            // printed, an unreadable first file does not cause a leading blank line.
            Output::printWrapped(stdout, (first ? QString() : QStringLiteral("\n")) + asText(Output::escaped(file), verdict));
            first = false;
        }
        fflush(stdout); // keep the results in order with the errors on standard error
    }
    return status;
}
