// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth history: how a published drive's counters have changed, from the monitor's history.
#include "commandline.h"
#include "commands.h"
#include "historytext.h"
#include "monitorclient.h"
#include "output.h"

#include <translation.h>

namespace {

// Prints how one drive's counters have changed, as text or as JSON. runHistory() has MonitorClient
// resolve the drive and fetch its history, cuts that down to a single counter when one is named,
// and hands the result to HistoryText for formatting. A failed fetch or an unmatched counter ends
// with an error and status 1 before any history is printed, while a drive without history is a
// normal answer with status 0.
QString helpText()
{
    return Translation::message("@info:usage",
                                "Usage: diskhealth history DRIVE [COUNTER] [--json]\n"
                                "\n"
                                "Prints how the counters of a drive that the running disk-health\n"
                                "monitor watches have changed: each counter's changes with their\n"
                                "dates, then the days the drive was read, its power-on hours and\n"
                                "each day's lowest and highest temperature, of which the first\n"
                                "and the last are shown. COUNTER, an id or a name as shown,\n"
                                "prints that counter alone with all it has. DRIVE is a device\n"
                                "file, a UDI or an object name.\n"
                                "\n"
                                "Options:\n"
                                "  --json      print one JSON object: the drive's udi and its\n"
                                "              counters, each a list of [time, value] points,\n"
                                "              oldest first, times in seconds since the epoch\n"
                                "  -h, --help  show this help\n"
                                "\n"
                                "Exit status:\n"
                                "  0  the history was printed, or none has been kept yet\n"
                                "  1  the monitor cannot be reached or cannot read the history,\n"
                                "     DRIVE names no published drive or more than one, or the\n"
                                "     drive has no history of COUNTER\n"
                                "  2  usage error\n")
        .toString();
}

} // namespace

int runHistory(const QStringList &args)
{
    Output::setCommand(QStringLiteral("history"));
    // Kept as a local object because the counter's name and the json option are read from it after
    // commandDrive() has resolved the drive.
    CommandLine commandLine(QStringLiteral("history"), helpText(), {QCommandLineOption(QStringLiteral("json"))}, 2);
    const auto named = MonitorClient::commandDrive(commandLine, args);
    if (const int *status = std::get_if<int>(&named)) {
        return *status;
    }
    const PublishedDrive *const drive = std::get_if<PublishedDrive>(&named);
    const QString path = drive->properties.value(QStringLiteral("path")).toString();
    const auto fetched = MonitorClient::history(*drive);
    // The result holds either an error text or the counters. Returning here is what makes the
    // std::get below valid, as it would throw if the text were held.
    if (const QString *error = std::get_if<QString>(&fetched)) {
        Output::printError(Translation::message("@info:shell", "cannot read the history of %1: %2")
                               .arg(Output::escaped(path))
                               .arg(Output::escaped(*error))
                               .toString());
        return 1;
    }
    // A copy that can be changed, since fetched is const and the map may be narrowed to one
    // counter below.
    HistoryText::Counters history = std::get<HistoryText::Counters>(fetched);
    // Index 0 is DRIVE and index 1 is COUNTER. value() gives an empty string when the second is
    // absent, so leaving COUNTER out and passing "" both print the whole history.
    const QString counterName = commandLine.arguments().value(1);
    QString counter;
    if (!counterName.isEmpty()) {
        counter = HistoryText::counterNamed(history, counterName);
        // Two cases share this message: the name matches no counter, or it matches one without
        // points. Past this check a named counter has at least one point.
        if (counter.isEmpty() || history.value(counter).isEmpty()) {
            Output::printError(Translation::message("@info:shell", "%1 has no history of %2")
                                   .arg(Output::escaped(path))
                                   .arg(Output::escaped(counterName))
                                   .toString());
            return 1;
        }
        // The right side is built in full before the assignment, so it still reads the complete
        // map. Afterwards both output forms see this counter alone.
        history = {{counter, history.value(counter)}};
    }
    // Decided before the check for empty text, so a drive without history still yields a JSON
    // object rather than a sentence that a parser would reject.
    if (commandLine.isSet(QStringLiteral("json"))) {
        Output::printJson(stdout, HistoryText::json(drive->properties.value(QStringLiteral("udi")).toString(), history));
        return 0;
    }
    // counter is still empty when no COUNTER was given, which distinguishes the full listing from
    // a request for one counter with all it has.
    const QString text = HistoryText::text(history, counter);
    // An empty history is an answer, not an error, so the sentence goes to standard output and the
    // status is 0, as the help says.
    if (text.isEmpty()) {
        Output::printWrapped(stdout, Translation::message("@info:shell", "No history has been kept for %1 yet.")
                                  .arg(Output::escaped(path))
                                  .toString()
                              + QLatin1Char('\n'));
        return 0;
    }
    Output::printWrapped(stdout, text);
    return 0;
}
