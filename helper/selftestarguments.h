// SPDX-License-Identifier: GPL-2.0-or-later
// The self-tests a caller may ask for, and the smartctl arguments that start or abort one.
//
// Promises: isSelfTest() accepts exactly "short", "long", "conveyance" and "abort".
// selfTestArguments() gives `--json=c -t TEST [-d TYPE] NODE` for a test and
// `--json=c -X [-d TYPE] NODE` for "abort", the node always last. Left to the caller: checking
// the test with isSelfTest() and the type and node before asking for the arguments; smartctl
// itself decides whether the drive offers the test or runs one already.
#pragma once

#include <QString>
#include <QStringList>

bool isSelfTest(const QString &test);

QStringList selfTestArguments(const QString &test, const QString &deviceType, const QString &node);
