// SPDX-License-Identifier: GPL-2.0-or-later
// What the subcommands write to the terminal: text, JSON lines, errors and usage errors.
//
// Promises: no control character of a value reaches the terminal through print(), printError()
// or printJson(): each becomes a visible escape (see escaped()), or a JSON escape that reads back
// as the same character, so a report, product name or file name cannot move the cursor, retitle
// the window, reorder what the terminal shows (bidirectional controls) or otherwise command it.
// Every message keeps one capitalisation rule: what follows a prefix ("diskhealth COMMAND: ", a
// device file and ": ") goes on in lower case, an error without a full stop; a sentence on a line
// of its own (an advice after an error, an answer) starts with a capital and ends with a stop.
// A sentence the monitor wrote (a self-test's progress after the device file) stays as written.
// Left to the caller: passing single-line values (device files, product names, ...) through
// escaped() before placing them in a line of print() text, so a line break in a value cannot
// forge a line of output.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace Output {

enum class Breaks { Escape, Keep };

// text with each control character as a visible escape: \x1b for a C0 control or DEL, \u009b for
// a C1 control, \u202e for a format control (bidirectional embeddings, overrides and isolates,
// zero-width characters, ...) or a line or paragraph separator (\U000e0001 beyond the first
// plane), \xff for a byte of a command-line argument that was no text in the locale's encoding
// (see Arguments::decode), and \udc00 for any other lone surrogate, which no encoding can
// write. Line breaks and tabs are escaped too unless breaks is Keep.
QString escaped(const QString &text, Breaks breaks = Breaks::Escape);

// text as a JSON string value, quotes included (escaped as printJson() does).
QByteArray jsonString(const QString &text);

// The subcommand whose errors are reported ("judge", "list", ...); set once at its start.
void setCommand(const QString &command);

// Text in the locale's encoding, with its control characters escaped except line breaks and tabs.
void print(FILE *stream, const QString &text);
// The same, each line first wrapped to the terminal's width (see TextLayout::wrappedText): for
// the program's own sentences, not for text laid out by others (smartctl's report).
void printWrapped(FILE *stream, const QString &text);
// JSON text (always UTF-8) with DEL, the C1 controls and the characters escaped() shows as
// \u escapes written as JSON escapes; the other characters as they are.
void printJson(FILE *stream, const QByteArray &json);

// "diskhealth COMMAND: " + message on standard error (every control character of message
// escaped), wrapped to the terminal's width.
void printError(const QString &message);
// A usage error: the problem and a hint at --help on standard error; returns the status 2.
int usageError(const QString &problem);

} // namespace Output
