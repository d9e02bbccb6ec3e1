// SPDX-License-Identifier: GPL-2.0-or-later
// Lossless argument decoding and QCommandLineParser set up the same way for every command.
#include "commandline.h"

#include "output.h"

#include <translation.h>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>

namespace {

// The longest character of the locale encodings in use (UTF-8, GB18030) has four bytes.
constexpr int maxCharacterBytes = 4;

bool isEscapedByte(QChar c)
{
    return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
}

// The arguments before "--", where options are.
QStringList optionPart(const QStringList &args)
{
    return args.mid(0, args.indexOf(QStringLiteral("--")));
}

} // namespace

namespace Arguments {

QString decode(const QByteArray &argument)
{
    const QString whole = QFile::decodeName(argument);
    if (QFile::encodeName(whole) == argument) {
        return whole;
    }
    // Character by character: the shortest run of bytes that decodes and encodes back unchanged.
    QString text;
    int i = 0;
    while (i < argument.size()) {
        bool found = false;
        for (int length = 1; length <= maxCharacterBytes && i + length <= argument.size(); ++length) {
            const QByteArray bytes = argument.mid(i, length);
            const QString character = QFile::decodeName(bytes);
            if (!character.isEmpty() && QFile::encodeName(character) == bytes) {
                text += character;
                i += length;
                found = true;
                break;
            }
        }
        if (!found) {
            text += QChar(0xDC00 + uchar(argument.at(i)));
            ++i;
        }
    }
    return text;
}

QByteArray encode(const QString &argument)
{
    QByteArray bytes;
    int start = 0; // of the run of text not yet encoded
    for (int i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (c.isHighSurrogate() && i + 1 < argument.size() && argument.at(i + 1).isLowSurrogate()) {
            ++i; // a character beyond the basic plane, whatever its low half
        } else if (isEscapedByte(c)) {
            bytes += QFile::encodeName(argument.mid(start, i - start));
            bytes += char(c.unicode() - 0xDC00);
            start = i + 1;
        }
    }
    return bytes + QFile::encodeName(argument.mid(start));
}

} // namespace Arguments

CommandLine::CommandLine(const QString &command, const QString &help, const QList<QCommandLineOption> &options,
                         int maxArguments, Options where)
    : m_command(command)
    , m_help(help)
    , m_maxArguments(maxArguments)
{
    m_parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    m_parser.addOptions(options);
    if (where == Options::BeforeArguments) {
        m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    }
}

void CommandLine::addVersionOption()
{
    m_parser.addVersionOption();
    m_hasVersion = true;
}

std::optional<int> CommandLine::parse(const QStringList &args)
{
    // The parser takes the first element for the program name.
    if (!m_parser.parse(QStringList(m_command) + args)) {
        return Output::usageError(problem(args));
    }
    if (m_parser.isSet(QStringLiteral("help"))) {
        Output::printWrapped(stdout, m_help);
        return 0;
    }
    // Printed here rather than by QCommandLineParser::showVersion(), which ends the process.
    if (m_hasVersion && m_parser.isSet(QStringLiteral("version"))) {
        Output::printWrapped(stdout, QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
                          + QLatin1Char('\n'));
        return 0;
    }
    const QStringList positional = m_parser.positionalArguments();
    if (m_maxArguments >= 0 && positional.size() > m_maxArguments) {
        return Output::usageError(Translation::message("@info:shell", "unexpected argument '%1'")
                                      .arg(positional.at(m_maxArguments))
                                      .toString());
    }
    return std::nullopt;
}

bool CommandLine::isSet(const QString &option) const
{
    return m_parser.isSet(option);
}

QString CommandLine::value(const QString &option) const
{
    return m_parser.value(option);
}

QStringList CommandLine::arguments() const
{
    return m_parser.positionalArguments();
}

QString CommandLine::problem(const QStringList &args) const
{
    const QStringList options = optionPart(args);
    const QStringList unknown = m_parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // The parser gives the bare name; show it as it was written, "--bogus" or "-j".
        const QString name = unknown.first();
        const QString longForm = QStringLiteral("--") + name;
        const bool isLong = std::any_of(options.cbegin(), options.cend(), [&longForm](const QString &arg) {
            return arg == longForm || arg.startsWith(longForm + QLatin1Char('='));
        });
        return Translation::message("@info:shell", "unknown option '%1'")
            .arg(isLong ? longForm : QStringLiteral("-") + name)
            .toString();
    }
    // QCommandLineParser's own words for an option without its value: "Missing value after '--type'."
    const QString error = m_parser.errorText();
    if (error.startsWith(QLatin1String("Missing value after '"))) {
        return Translation::message("@info:shell", "option '%1' needs a value").arg(error.section(QLatin1Char('\''), 1, 1)).toString();
    }
    for (const QString &arg : options) {
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            return Translation::message("@info:shell", "option '%1' takes no value")
                .arg(arg.section(QLatin1Char('='), 0, 0))
                .toString();
        }
    }
    return m_parser.errorText();
}
