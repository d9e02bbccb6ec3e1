// SPDX-License-Identifier: GPL-2.0-or-later
// Terminal output shared by the subcommands, so every error line has the same form.
#include "output.h"

#include <translation.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

namespace {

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

// East Asian wide and full-width characters, which a terminal draws two columns wide (the ranges
// of Markus Kuhn's wcwidth, with the emoji blocks).
bool isWide(uint code)
{
    static const struct {
        uint first;
        uint last;
    } ranges[] = {{0x1100, 0x115f},   {0x2329, 0x232a},   {0x2e80, 0x303e},   {0x3041, 0x33ff}, {0x3400, 0x4dbf},
                  {0x4e00, 0x9fff},   {0xa000, 0xa4cf},   {0xac00, 0xd7a3},   {0xf900, 0xfaff}, {0xfe10, 0xfe19},
                  {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x1f300, 0x1f64f},
                  {0x1f900, 0x1f9ff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd}};
    for (const auto &range : ranges) {
        if (code >= range.first && code <= range.last) {
            return true;
        }
    }
    return false;
}

// The columns of one character: none for a combining mark or a format character.
int characterColumns(uint code)
{
    const QChar::Category category = QChar::category(code);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format) {
        return 0;
    }
    return isWide(code) ? 2 : 1;
}

// text split at the boundaries of the given kind.
QStringList pieces(const QString &text, QTextBoundaryFinder::BoundaryType type)
{
    QStringList out;
    QTextBoundaryFinder finder(type, text);
    int start = 0;
    for (int end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) {
            out << text.mid(start, end - start);
            start = end;
        }
    }
    return out;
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

int columns(const QString &line)
{
    int total = 0;
    for (const uint code : line.toUcs4()) {
        total += characterColumns(code);
    }
    return total;
}

QString wrapped(const QString &line, int width, int indent)
{
    const QString margin(indent, QLatin1Char(' '));
    QString out;
    QString current;
    int used = 0;
    bool blank = true; // nothing on the current line yet but its margin
    const auto endLine = [&] {
        // A break at a space leaves the space at the line's end, where it shows nothing.
        while (current.endsWith(QLatin1Char(' '))) {
            current.chop(1);
        }
        out += current + QLatin1Char('\n');
        current = margin;
        used = indent;
        blank = true;
    };
    const auto add = [&](const QString &text, int textColumns) {
        current += text;
        used += textColumns;
        blank = false;
    };
    for (const QString &word : pieces(line, QTextBoundaryFinder::Line)) {
        // Trailing spaces may stand past the width: they end up dropped.
        const int visible = columns(word.trimmed());
        if (!blank && used + visible > width) {
            endLine();
        }
        if (used + visible <= width) {
            add(word, columns(word));
            continue;
        }
        // Longer than a whole line: broken between its characters.
        for (const QString &character : pieces(word, QTextBoundaryFinder::Grapheme)) {
            const int characterWidth = columns(character);
            if (!blank && used + characterWidth > width) {
                endLine();
            }
            add(character, characterWidth);
        }
    }
    endLine();
    return out;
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
    print(stderr, commandName + QStringLiteral(": ") + escaped(message) + QLatin1Char('\n'));
}

int usageError(const QString &problem)
{
    printError(problem);
    print(stderr, Translation::message("@info:shell", "Try '%1 --help'.").arg(commandName).toString() + QLatin1Char('\n'));
    return 2;
}

} // namespace Output
