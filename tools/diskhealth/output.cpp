// SPDX-License-Identifier: GPL-2.0-or-later
// Terminal output shared by the subcommands, so every error line has the same form.
#include "output.h"
#include "textlayout.h"

#include <translation.h>

#include <QJsonArray>
#include <QJsonDocument>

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

bool isC1(uint code)
{
    return code >= 0x80 && code < 0xa0;
}

// Characters that change how a terminal lays out the text around them without showing
// themselves: U+202E makes "exe.txt" of "txt.exe", a zero-width space hides in a name.
bool isFormatting(uint code)
{
    const QChar::Category category = QChar::category(code);
    return category == QChar::Other_Format || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

void writeFile(FILE *stream, const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// text with every code point for which escape() gives a text replaced by that text. Code points,
// not UTF-16 units: a character beyond the first plane is judged whole, a lone surrogate alone.
template <typename Escape>
QString rewritten(const QString &text, Escape escape)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const uint code = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const QString replacement = escape(code);
        if (replacement.isNull()) {
            out.append(text.constData() + i, pair ? 2 : 1);
        } else {
            out += replacement;
        }
        i += pair ? 1 : 0;
    }
    return out;
}

} // namespace

namespace Output {

QString escaped(const QString &text, Breaks breaks)
{
    return rewritten(text, [breaks](uint code) {
        if (code >= 0xDC80 && code <= 0xDCFF) {
            return QStringLiteral("\\x") + hex(code - 0xDC00, 2); // an undecodable argument byte
        }
        if (QChar::isSurrogate(code)) {
            return QStringLiteral("\\u") + hex(code, 4);
        }
        if (breaks == Breaks::Keep && (code == '\n' || code == '\t')) {
            return QString();
        }
        if (code < 0x20 || code == 0x7f) {
            return QStringLiteral("\\x") + hex(code, 2);
        }
        if (isC1(code) || isFormatting(code)) {
            return code > 0xffff ? QStringLiteral("\\U") + hex(code, 8) : QStringLiteral("\\u") + hex(code, 4);
        }
        return QString();
    });
}

QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void setCommand(const QString &command)
{
    commandName = QStringLiteral("diskhealth ") + command;
}

void print(FILE *stream, const QString &text)
{
    writeFile(stream, escaped(text, Breaks::Keep).toLocal8Bit());
}

void printWrapped(FILE *stream, const QString &text)
{
    print(stream, TextLayout::wrappedText(escaped(text, Breaks::Keep), TextLayout::terminalWidth(stream)));
}

void printJson(FILE *stream, const QByteArray &json)
{
    // Outside its strings JSON text holds only ASCII punctuation and spaces, and the JSON writer
    // escapes C0 controls, quotes and backslashes itself: what is left to escape is in strings,
    // where \u escapes (a surrogate pair of them beyond the first plane) read back as the same
    // characters.
    const QString text = rewritten(QString::fromUtf8(json), [](uint code) {
        if (code != 0x7f && !isC1(code) && !isFormatting(code)) {
            return QString();
        }
        if (QChar::requiresSurrogates(code)) {
            return QStringLiteral("\\u") + hex(QChar::highSurrogate(code), 4) + QStringLiteral("\\u")
                + hex(QChar::lowSurrogate(code), 4);
        }
        return QStringLiteral("\\u") + hex(code, 4);
    });
    writeFile(stream, text.toUtf8());
}

void printError(const QString &message)
{
    printWrapped(stderr, commandName + QStringLiteral(": ") + escaped(message) + QLatin1Char('\n'));
}

int usageError(const QString &problem)
{
    printError(problem);
    printWrapped(stderr, Translation::message("@info:shell", "Try '%1 --help'.").arg(commandName).toString() + QLatin1Char('\n'));
    return 2;
}

} // namespace Output
