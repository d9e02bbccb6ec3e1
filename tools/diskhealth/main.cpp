// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth: the disk-health monitor's view in a terminal.
#include "commandline.h"
#include "commands.h"
#include "output.h"

#include <installpaths.h>
#include <qtcompat.h>
#include <translation.h>

#include <QCoreApplication>

namespace {

// Turns the command line into a call of one subcommand and returns that subcommand's result as the
// exit status. This table drives both the help and the dispatch: usage() lists its entries in the
// order given here, and main() looks the first argument up in it. The summaries are stored
// untranslated and translated when usage() runs. main() decodes the arguments, deals with the
// options that stand before the command, and passes the remainder on untouched.
const Command commands[] = {
    {"judge", Translation::noop("@info:usage", "judge smartctl --json reports as the monitor does"), runJudge},
    {"scan", Translation::noop("@info:usage", "list the storage volumes and whether the monitor watches them"), runScan},
    {"list", Translation::noop("@info:usage", "list the drives the running monitor watches"), runList},
    {"show", Translation::noop("@info:usage", "show a watched drive's last SMART report"), runShow},
    {"history", Translation::noop("@info:usage", "show how a watched drive's counters have changed"), runHistory},
    {"ignore", Translation::noop("@info:usage", "raise no failure notification for a drive"), runIgnore},
    {"unignore", Translation::noop("@info:usage", "raise failure notifications for a drive again"), runUnignore},
    {"acknowledge", Translation::noop("@info:usage", "accept a drive's warning counters; warn only when one rises"),
     runAcknowledge},
    {"refresh", Translation::noop("@info:usage", "read a drive's SMART report again now"), runRefresh},
    {"selftest", Translation::noop("@info:usage", "start or stop a drive's own self-test"), runSelfTest},
    {"metrics", Translation::noop("@info:usage", "read every watched drive and print Prometheus metrics"), runMetrics},
};

// Built anew at each call from the table, so a command added there shows up in the help by itself.
QString usage()
{
    QString commandList;
    for (const Command &command : commands) {
        // The summaries line up at 13 columns: judge gets 8 spaces and acknowledge, with 11
        // letters, gets 2. leftJustified does not cut a longer name, so one of 13 letters or more
        // would run into its summary.
        commandList += QStringLiteral("  ") + QString::fromLatin1(command.name).leftJustified(13)
            + Translation::message("@info:usage", command.summary).toString() + QLatin1Char('\n');
    }
    return Translation::message("@info:usage",
                                "Usage: diskhealth COMMAND [OPTIONS] [ARGUMENTS]\n"
                                "\n"
                                "Commands:\n"
                                "%1"
                                "\n"
                                "Run 'diskhealth COMMAND --help' for the options of a command,\n"
                                "'diskhealth --version' for the version.\n"
                                "\n"
                                "Exit status: 0 success, 1 failure, 2 usage error.\n")
        .arg(commandList)
        .toString();
}

} // namespace

// Statuses made here are 0 for help and 2 for a missing or unknown command; others come from the
// option parser or the command.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Before any command connects to the bus.
    QtCompat::prepareForBus();
    QCoreApplication::setApplicationName(QStringLiteral("diskhealth"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(InstallPaths::version));
    // argv as QCoreApplication has left it (the same as arguments()), decoded without loss.
    QStringList args;
    // Starts at 1 to leave out the program's own name. readInput in judge.cpp turns such a string
    // back into bytes with Arguments::encode, so the two must stay a matching pair.
    for (int i = 1; i < argc; ++i) {
        args << Arguments::decode(argv[i]);
    }
    // A bare call is a usage error, so the text goes to standard error with status 2; asking for
    // help prints the same text to standard output with 0.
    if (args.isEmpty()) {
        Output::print(stderr, usage());
        return 2;
    }
    // Further words are ignored: "help judge" prints this general text too.
    if (args.first() == QLatin1String("help")) {
        Output::printWrapped(stdout, usage());
        return 0;
    }
    // Options before the command are diskhealth's own; what follows the command is the command's.
    CommandLine commandLine(QStringLiteral("diskhealth"), usage(), {}, -1, CommandLine::Options::BeforeArguments);
    commandLine.addVersionOption();
    if (const auto status = commandLine.parse(args)) {
        return *status;
    }
    QStringList rest = commandLine.arguments();
    // Arguments were given, but none of them was a command.
    if (rest.isEmpty()) {
        return Output::usageError(Translation::message("@info:shell", "no COMMAND given").toString());
    }
    // Removes the name, so that for "judge --json a" runJudge receives just --json and a.
    const QString name = rest.takeFirst();
    for (const Command &command : commands) {
        // The whole name must match, including case; abbreviations are not accepted.
        if (name == QLatin1String(command.name)) {
            return command.run(rest);
        }
    }
    return Output::usageError(Translation::message("@info:shell", "unknown command '%1'").arg(name).toString());
}
