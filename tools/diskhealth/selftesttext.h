// SPDX-License-Identifier: GPL-2.0-or-later
// What diskhealth selftest prints of a drive's selfTest record (see the health interface), and
// the exit status it ends with.
//
// Promises: every value escaped for the terminal; progressLine() is one line without a line
// break (the caller rewrites it in place on a terminal), the others end with one. A record of
// another version (a state this one does not know) reads as "not running" and fails.
// Left to the caller: where the lines go and whether stdout is a terminal.
#pragma once

#include <QString>
#include <QVariantMap>

namespace SelfTestText {

bool isRunning(const QVariantMap &selfTest);
// "/dev/sda: The extended test is running, 60% to go": the monitor's own sentence.
QString progressLine(const QString &path, const QVariantMap &selfTest);
// The ended test in words, with the failing block where known.
QString resultLine(const QString &path, const QVariantMap &selfTest);
// After a started test: how long it takes, by the drive's own estimate (minutes by type) when
// it gives one.
QString startedLine(const QString &path, const QString &type, const QVariantMap &minutes);
// 0 for a test that passed or was stopped, 1 for one that failed or a state unknown here.
int exitStatus(const QVariantMap &selfTest);

} // namespace SelfTestText
