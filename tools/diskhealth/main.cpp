// diskhealth: the disk-health monitor's view in a terminal.
#include "commands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <iterator>

namespace {

const Command commands[] = {
    {"judge", "judge smartctl --json reports as the monitor does", runJudge},
    {"scan", "list the storage volumes and whether the monitor watches them", runScan},
    {"list", "list the drives the running monitor watches", runList},
    {"show", "show a watched drive's last SMART report", runShow},
    {"ignore", "raise no failure notification for a drive", runIgnore},
    {"unignore", "raise failure notifications for a drive again", runUnignore},
};

void printUsage(FILE *stream)
{
    QTextStream out(stream);
    out << "Usage: diskhealth COMMAND [OPTIONS] [ARGUMENTS]\n\nCommands:\n";
    for (const Command &command : commands) {
        out << "  " << QString::fromLatin1(command.name).leftJustified(10) << command.summary << '\n';
    }
    out << "\nRun 'diskhealth COMMAND --help' for the options of a command.\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        printUsage(stderr);
        return 2;
    }
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        printUsage(stdout);
        return 0;
    }
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name)) {
            return command.run(args);
        }
    }
    QTextStream(stderr) << "diskhealth: unknown command '" << name << "'\n";
    printUsage(stderr);
    return 2;
}
