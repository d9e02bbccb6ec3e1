// What the subcommands write to the terminal: text, JSON lines, errors and usage errors.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace Output {

// The subcommand whose errors are reported ("judge", "list", ...); set once at its start.
void setCommand(const QString &command);

// Text in the locale's encoding.
void print(FILE *stream, const QString &text);
// Bytes as they are (JSON is always UTF-8).
void printBytes(FILE *stream, const QByteArray &bytes);

// "diskhealth COMMAND: " + message, as one line on standard error.
void printError(const QString &message);
// A usage error: the problem and a hint at --help on standard error; returns the status 2.
int usageError(const QString &problem);

} // namespace Output
