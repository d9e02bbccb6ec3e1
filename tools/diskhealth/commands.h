// SPDX-License-Identifier: GPL-2.0-or-later
// The subcommands of diskhealth: each parses its own arguments and returns the exit status.
#pragma once

#include <QStringList>

// args: the subcommand's own arguments, without the program and subcommand names.
// Exit status: 0 success, 1 failure (said on standard error), 2 usage error.
using CommandFunction = int (*)(const QStringList &args);

struct Command {
    const char *name;
    const char *summary;
    CommandFunction run;
};

int runJudge(const QStringList &args);
int runScan(const QStringList &args);
int runList(const QStringList &args);
int runShow(const QStringList &args);
int runHistory(const QStringList &args);
int runIgnore(const QStringList &args);
int runUnignore(const QStringList &args);
int runAcknowledge(const QStringList &args);
int runRefresh(const QStringList &args);
int runSelfTest(const QStringList &args);
int runMetrics(const QStringList &args);
