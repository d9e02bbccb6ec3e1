// SPDX-License-Identifier: GPL-2.0-or-later
// Lines and tables laid out for a terminal of a given width, measured as the terminal shows them.
//
// Promises: columns() counts a wide (East Asian) character as two columns and a combining mark
// as none. wrapped() breaks only after a space or next to a wide character, never inside a word,
// so a token longer than a line (a UDI, a device path) stands alone on a line of its own, whole,
// where it can be copied. table() keeps a table within the width by narrowing its widest column
// first, each cell wrapped within its column. terminalWidth() is the width to lay out for: COLUMNS
// when it holds a positive number, else the terminal's, else 80.
// Left to the caller: text without control characters (escaped already) and without line
// breaks inside what it passes as one line or one cell.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace TextLayout {

// The columns a terminal gives one line of text.
int columns(const QString &line);

// line broken into lines of at most width columns (a token wider than that alone on its own),
// each after the first indented by indent spaces. Each line ends with a line break.
QString wrapped(const QString &line, int width, int indent);

// text with each of its lines wrapped to width, the continuation of a line indented as far as
// the line's own leading spaces (and a "- " item's dash).
QString wrappedText(const QString &text, int width);

// rows (the first one the headings) as columns two spaces apart, left-aligned, within width.
QString table(const QList<QStringList> &rows, int width);

// The width to lay out what goes to stream for.
int terminalWidth(FILE *stream);

} // namespace TextLayout
