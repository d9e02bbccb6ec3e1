// SPDX-License-Identifier: GPL-2.0-or-later
// Terminal output shared by the subcommands, so every error line has the same form.
#include "output.h"

#include <translation.h>

namespace {

// Turns text into terminal output, with control characters made visible. Text goes through
// escaped() and the locale's encoding in print(), while printBytes() writes its input untouched.
// The command name here is shared state: setCommand() must run before the first error, or the line
// lacks the subcommand.
QString commandName = QStringLiteral("diskhealth");

QString hex(uint value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

} // namespace

namespace Output {

QString escaped(const QString &text, Breaks breaks)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const uint code = c.unicode();
        // Pairs are tested first, because the low half of a valid character can lie in the range
        // used for raw bytes: U+1F480 is D83D DC80 and must not become \x80.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (code >= 0xDC80 && code <= 0xDCFF) {
            out += QStringLiteral("\\x") + hex(code - 0xDC00, 2); // an undecodable argument byte
        } else if (breaks == Breaks::Keep && (c == QLatin1Char('\n') || c == QLatin1Char('\t'))) {
            out += c;
        } else if (code < 0x20 || code == 0x7f) {
            out += QStringLiteral("\\x") + hex(code, 2);
        } else if (code >= 0x80 && code < 0xa0) {
            out += QStringLiteral("\\u") + hex(code, 4);
        } else {
            out += c;
        }
    }
    return out;
}

void setCommand(const QString &command)
{
    commandName = QStringLiteral("diskhealth ") + command;
}

void print(FILE *stream, const QString &text)
{
    printBytes(stream, escaped(text, Breaks::Keep).toLocal8Bit());
}

void printBytes(FILE *stream, const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

void printError(const QString &message)
{
    // Escaping the message first turns its line breaks into \x0a; the final newline is added
    // afterwards and survives print(), which keeps breaks.
    print(stderr, commandName + QStringLiteral(": ") + escaped(message) + QLatin1Char('\n'));
}

int usageError(const QString &problem)
{
    printError(problem);
    print(stderr, Translation::message("@info:shell", "Try '%1 --help'.").arg(commandName).toString() + QLatin1Char('\n'));
    return 2;
}

} // namespace Output
