// Terminal output shared by the subcommands, so every error line has the same form.
#include "output.h"

#include <translation.h>

namespace {

QString commandName = QStringLiteral("diskhealth");

} // namespace

namespace Output {

void setCommand(const QString &command)
{
    commandName = QStringLiteral("diskhealth ") + command;
}

void print(FILE *stream, const QString &text)
{
    printBytes(stream, text.toLocal8Bit());
}

void printBytes(FILE *stream, const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

void printError(const QString &message)
{
    print(stderr, commandName + QStringLiteral(": ") + message + QLatin1Char('\n'));
}

int usageError(const QString &problem)
{
    printError(problem);
    print(stderr, Translation::message("@info:shell", "Try '%1 --help'.").arg(commandName).toString() + QLatin1Char('\n'));
    return 2;
}

} // namespace Output
