// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of diskhealth: arguments decoded without loss, and each command's options.
//
// Promises:
// - Arguments::decode() turns an argument into text in the locale's file-name encoding; a byte
//   that is no part of a character there becomes the lone surrogate U+DC00 + byte (as Python's
//   "surrogateescape" does), so encode() gives back exactly the bytes the user typed and
//   Output::escaped() shows the byte as \xff.
// - CommandLine parses with QCommandLineParser: options anywhere, "--" ends them, "-" is an
//   argument. -h and --help print the command's help, -v and --version (where added) the
//   program's name and version; every misuse is said in one style (Output::usageError).
// Left to the caller: opening files by Arguments::encode() of their names (QFile would encode the
// escapes lossily), and checking the number of arguments a command needs at least.
#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Arguments {

QString decode(const QByteArray &argument);
QByteArray encode(const QString &argument);

} // namespace Arguments

class CommandLine
{
public:
    // Where options may stand: anywhere (a command's own), or before the first positional
    // argument only (diskhealth's, before the command and its arguments).
    enum class Options { Anywhere, BeforeArguments };

    // command: its name ("judge"); help: its --help text; options: its options besides -h and
    // --help; maxArguments: how many positional arguments it takes at most (-1: any number).
    CommandLine(const QString &command, const QString &help, const QList<QCommandLineOption> &options,
                int maxArguments, Options where = Options::Anywhere);

    // Adds -v and --version, which print QCoreApplication's name and version.
    void addVersionOption();

    // Parses args (the command's own, without the program and command names). Returns the exit
    // status to end with after printing the help or the version (0) or a usage error (2), or
    // nullopt to run.
    std::optional<int> parse(const QStringList &args);

    bool isSet(const QString &option) const;
    // The value of an option that takes one; empty when not given.
    QString value(const QString &option) const;
    QStringList arguments() const;

private:
    // The usage error for what QCommandLineParser refused, in the tool's words.
    QString problem(const QStringList &args) const;

    QCommandLineParser m_parser;
    QString m_command;
    QString m_help;
    int m_maxArguments;
    bool m_hasVersion = false;
};
