// SPDX-License-Identifier: GPL-2.0-or-later
// Laying text out for the terminal: measured in columns, broken between words.
#include "textlayout.h"

#include <QTextBoundaryFinder>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int fallbackWidth = 80;
// Narrower than this, broken lines read worse than lines the terminal wraps itself.
constexpr int narrowestWidth = 20;
constexpr int columnGap = 2;
// How far a table's last column stands in when it goes under its row.
constexpr int underIndent = 4;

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

// text split where a line may break: after a run of spaces, or where a wide character meets
// another character (East Asian text has no spaces). Not after a slash or a hyphen, as Unicode's
// line breaking would, so a path or a UDI stays whole. Each piece keeps its trailing spaces.
QStringList words(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QString current;
    bool previousWide = false;
    int start = 0;
    for (int end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end <= start) {
            continue;
        }
        const QString grapheme = text.mid(start, end - start);
        start = end;
        const bool space = grapheme == QLatin1String(" ");
        const bool wide = isWide(grapheme.toUcs4().first());
        const bool breakable = !current.isEmpty() && !space
            && (current.endsWith(QLatin1Char(' ')) || wide || previousWide);
        if (breakable) {
            out << current;
            current.clear();
        }
        current += grapheme;
        previousWide = wide;
    }
    if (!current.isEmpty()) {
        out << current;
    }
    return out;
}

QString padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - TextLayout::columns(text)), QLatin1Char(' '));
}

} // namespace

namespace TextLayout {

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
    for (const QString &word : words(line)) {
        // Trailing spaces may stand past the width: they end up dropped.
        const int visible = columns(word.trimmed());
        if (!blank && used + visible > width) {
            // A break at a space leaves the space at the line's end, where it shows nothing.
            while (current.endsWith(QLatin1Char(' '))) {
                current.chop(1);
            }
            out += current + QLatin1Char('\n');
            current = margin;
            used = indent;
        }
        current += word;
        used += columns(word);
        blank = false;
    }
    while (current.endsWith(QLatin1Char(' '))) {
        current.chop(1);
    }
    return out + current + QLatin1Char('\n');
}

QString wrappedText(const QString &text, int width)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    const bool closed = text.endsWith(QLatin1Char('\n'));
    if (closed) {
        lines.removeLast();
    }
    QString out;
    for (const QString &line : qAsConst(lines)) {
        int indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' ')) {
            ++indent;
        }
        if (QStringView(line).mid(indent).startsWith(QLatin1String("- "))) {
            indent += 2;
        }
        // A hanging indent that leaves no room would only stack every word alone.
        out += wrapped(line, width, indent * 2 > width ? 0 : indent);
    }
    if (!closed && out.endsWith(QLatin1Char('\n'))) {
        out.chop(1);
    }
    return out;
}

QString table(const QList<QStringList> &rows, int width)
{
    int count = 0;
    for (const QStringList &row : rows) {
        count = std::max(count, int(row.size()));
    }
    if (count == 0) {
        return QString();
    }
    // The columns laid out side by side: all of them, or all but the last, which then goes under
    // its row when even its longest words do not fit beside the others.
    QString last;
    for (const int shown : {count, count - 1}) {
        if (shown == 0) {
            break;
        }
        QVector<int> widths(shown, 0);
        QVector<int> longestWord(shown, 1);
        for (const QStringList &row : rows) {
            for (int i = 0; i < std::min(shown, int(row.size())); ++i) {
                widths[i] = std::max(widths[i], columns(row.at(i)));
                for (const QString &word : words(row.at(i))) {
                    longestWord[i] = std::max(longestWord[i], columns(word.trimmed()));
                }
            }
        }
        const auto total = [&] {
            int sum = columnGap * (shown - 1);
            for (const int w : qAsConst(widths)) {
                sum += w;
            }
            return sum;
        };
        // The widest column gives up a column at a time, down to its longest word.
        while (total() > width) {
            int widest = -1;
            for (int i = 0; i < shown; ++i) {
                if (widths[i] > longestWord[i] && (widest < 0 || widths[i] > widths[widest])) {
                    widest = i;
                }
            }
            if (widest < 0) {
                break;
            }
            --widths[widest];
        }
        QString out;
        for (const QStringList &row : rows) {
            QVector<QStringList> cells(shown);
            int height = 1;
            for (int i = 0; i < shown; ++i) {
                if (i < row.size() && !row.at(i).isEmpty()) {
                    cells[i] = wrapped(row.at(i), widths[i], 0).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                }
                height = std::max(height, int(cells[i].size()));
            }
            for (int line = 0; line < height; ++line) {
                QString text;
                for (int i = 0; i < shown; ++i) {
                    const QString cell = line < cells[i].size() ? cells[i].at(line) : QString();
                    text += i + 1 < shown ? padded(cell, widths[i] + columnGap) : cell;
                }
                while (text.endsWith(QLatin1Char(' '))) {
                    text.chop(1);
                }
                out += text + QLatin1Char('\n');
            }
            if (shown < count && row.size() == count && !row.last().isEmpty()) {
                out += wrapped(QString(underIndent, QLatin1Char(' ')) + row.last(), width, underIndent);
            }
        }
        last = out;
        if (total() <= width) {
            break;
        }
    }
    return last;
}

int terminalWidth(FILE *stream)
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("COLUMNS", &ok);
    if (ok && fromEnvironment > 0) {
        return std::max(fromEnvironment, narrowestWidth);
    }
    winsize size{};
    if (isatty(fileno(stream)) == 1 && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return std::max(int(size.ws_col), narrowestWidth);
    }
    return fallbackWidth;
}

} // namespace TextLayout
