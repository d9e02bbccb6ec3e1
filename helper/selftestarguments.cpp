// SPDX-License-Identifier: GPL-2.0-or-later
// The fixed list of self-tests and the argument vector of the run that starts or aborts one.
#include "selftestarguments.h"

namespace {

const QStringList tests{QStringLiteral("short"), QStringLiteral("long"), QStringLiteral("conveyance")};
const QString abortTest = QStringLiteral("abort");

} // namespace

bool isSelfTest(const QString &test)
{
    return tests.contains(test) || test == abortTest;
}

QStringList selfTestArguments(const QString &test, const QString &deviceType, const QString &node)
{
    QStringList arguments{QStringLiteral("--json=c")};
    if (test == abortTest) {
        arguments << QStringLiteral("-X");
    } else {
        arguments << QStringLiteral("-t") << test;
    }
    if (!deviceType.isEmpty()) {
        arguments << QStringLiteral("-d") << deviceType;
    }
    arguments << node;
    return arguments;
}
