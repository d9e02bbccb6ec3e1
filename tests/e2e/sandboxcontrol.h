// SPDX-License-Identifier: GPL-2.0-or-later
// Commands to the sandbox a test runs in (scripts/lib/sandbox.py ctl ACTION [ARG]).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace SandboxControl {

// The command's output; a null string when it failed (its error goes to the test's log).
inline QString run(const QString &action, const QString &argument = QString())
{
    QProcess ctl;
    ctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral(DISKHEALTH_SANDBOX_SCRIPT), QStringLiteral("ctl"), action};
    if (!argument.isEmpty()) {
        args << argument;
    }
    ctl.start(QStringLiteral("/usr/bin/python3"), args);
    if (!ctl.waitForFinished(120000) || ctl.exitStatus() != QProcess::NormalExit || ctl.exitCode() != 0) {
        return QString();
    }
    return QString::fromUtf8(ctl.readAllStandardOutput()) + QLatin1String("");
}

} // namespace SandboxControl
