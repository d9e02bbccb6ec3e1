// diskhealth judge: judges smartctl --json reports with the monitor's own report rules.
#include "commands.h"
#include "output.h"

#include "instabilities.h"
#include "smartdata.h"
#include "smartfailure.h"

#include <translation.h>

#include <QFile>
#include <QJsonArray>
#include <QMetaEnum>

namespace {

QString helpText()
{
    return Translation::message(
               "@info:usage",
               "Usage: diskhealth judge [--json] FILE...\n"
               "\n"
               "Judges each smartctl --json report as the disk monitor does: whether the report is\n"
               "usable, whether the drive's SMART self-assessment passed, which device it is about,\n"
               "which failure bits smartctl set in its exit status, and which instabilities the\n"
               "monitor shows for it. A FILE of - reads standard input.\n"
               "\n"
               "Options:\n"
               "  --json      print one JSON object per file and line, in the order given:\n"
               "              file, valid, passed, device, exitStatus, failures, instabilities\n"
               "  -h, --help  show this help\n"
               "\n"
               "Exit status: 0 when every file was read, 1 when a file could not be read,\n"
               "2 on a usage error.\n")
        .toString();
}

// The names of the failure bits CmdLineParse ... SelfTestErrors set in the exit status, lowest first.
QStringList failureNames(int exitStatus)
{
    QStringList names;
    const QMetaEnum keys = QMetaEnum::fromType<SMART::Failure>();
    for (int i = 0; i < keys.keyCount(); ++i) {
        const int bit = keys.value(i);
        if (bit != 0 && (exitStatus & bit) == bit) {
            names << QString::fromLatin1(keys.key(i));
        }
    }
    return names;
}

QByteArray jsonString(const QString &text)
{
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray jsonStrings(const QStringList &texts)
{
    return QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact);
}

struct Verdict {
    bool valid;
    bool passed;
    QString device;
    int exitStatus;
    QStringList failures;
    QStringList instabilities;
};

Verdict judge(const QByteArray &bytes)
{
    // Bytes that are not JSON give a null document, which the report rules find unusable.
    const SMARTData data(QJsonDocument::fromJson(bytes));
    const int exitStatus = static_cast<int>(data.m_smartctl.failure());
    return {data.m_valid,       data.m_status.m_passed,  data.m_device,
            exitStatus,         failureNames(exitStatus), Instabilities::from(data)};
}

QByteArray asJson(const QString &file, const Verdict &verdict)
{
    // Written by hand to keep the keys in a fixed, readable order.
    const auto boolean = [](bool value) { return value ? QByteArray("true") : QByteArray("false"); };
    return "{\"file\":" + jsonString(file) + ",\"valid\":" + boolean(verdict.valid)
        + ",\"passed\":" + boolean(verdict.passed) + ",\"device\":" + jsonString(verdict.device)
        + ",\"exitStatus\":" + QByteArray::number(verdict.exitStatus) + ",\"failures\":" + jsonStrings(verdict.failures)
        + ",\"instabilities\":" + jsonStrings(verdict.instabilities) + "}\n";
}

QString asText(const QString &file, const Verdict &verdict)
{
    QString text;
    const QString device = verdict.device.isEmpty()
        ? Translation::message("@info:shell", "no device named").toString()
        : verdict.device;
    if (!verdict.valid) {
        text = Translation::message("@info:shell", "%1 (%2): unusable report, the monitor skips this reading\n")
                   .arg(file)
                   .arg(device)
                   .toString();
    } else if (verdict.passed) {
        text = Translation::message("@info:shell", "%1 (%2): SMART self-assessment passed\n").arg(file).arg(device).toString();
    } else {
        text = Translation::message("@info:shell", "%1 (%2): SMART self-assessment FAILED\n").arg(file).arg(device).toString();
    }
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
    for (const QString &instability : verdict.instabilities) {
        text += Translation::message("@info:shell", "  instability: %1\n").arg(instability).toString();
    }
    return text;
}

// Reads the whole file, or standard input for "-"; on failure says why on standard error.
bool readInput(const QString &name, QByteArray *bytes)
{
    QFile file;
    bool opened;
    if (name == QLatin1String("-")) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(name);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (opened) {
        *bytes = file.readAll();
        opened = file.error() == QFileDevice::NoError;
    }
    if (!opened) {
        const QString shown = name == QLatin1String("-")
            ? Translation::message("@info:shell", "standard input").toString()
            : QStringLiteral("'%1'").arg(name);
        Output::printError(Translation::message("@info:shell", "cannot read %1: %2")
                               .arg(shown)
                               .arg(file.errorString())
                               .toString());
    }
    return opened;
}

} // namespace

int runJudge(const QStringList &args)
{
    Output::setCommand(QStringLiteral("judge"));
    bool json = false;
    bool optionsEnded = false;
    QStringList files;
    for (const QString &arg : args) {
        if (optionsEnded || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            files << arg;
        } else if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (arg == QLatin1String("--json")) {
            json = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            Output::print(stdout, helpText());
            return 0;
        } else {
            return Output::usageError(Translation::message("@info:shell", "unknown option '%1'").arg(arg).toString());
        }
    }
    if (files.isEmpty()) {
        return Output::usageError(Translation::message("@info:shell", "no report file given").toString());
    }

    int status = 0;
    bool first = true;
    for (const QString &file : qAsConst(files)) {
        QByteArray bytes;
        if (!readInput(file, &bytes)) {
            status = 1;
            continue;
        }
        const Verdict verdict = judge(bytes);
        if (json) {
            Output::printBytes(stdout, asJson(file, verdict));
        } else {
            Output::print(stdout, (first ? QString() : QStringLiteral("\n")) + asText(file, verdict));
            first = false;
        }
        fflush(stdout); // keep the results in order with the errors on standard error
    }
    return status;
}
