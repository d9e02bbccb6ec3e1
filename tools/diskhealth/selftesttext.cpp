// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of diskhealth selftest, from the selfTest record of a drive's health object.
#include "selftesttext.h"

#include "output.h"

#include <translation.h>

namespace {

QString stateOf(const QVariantMap &selfTest)
{
    return selfTest.value(QStringLiteral("state")).toString();
}

} // namespace

namespace SelfTestText {

bool isRunning(const QVariantMap &selfTest)
{
    return stateOf(selfTest) == QLatin1String("running");
}

QString progressLine(const QString &path, const QVariantMap &selfTest)
{
    return Output::escaped(path) + QStringLiteral(": ") + Output::escaped(selfTest.value(QStringLiteral("text")).toString());
}

QString resultLine(const QString &path, const QVariantMap &selfTest)
{
    QString line = progressLine(path, selfTest);
    const qint64 lba = selfTest.value(QStringLiteral("failingLba"), -1).toLongLong();
    if (stateOf(selfTest) == QLatin1String("failed") && lba >= 0) {
        // Translators: %1 is the number of the first block a self-test could not read.
        line += Translation::message("@info:shell", " (first bad block: %1)").arg(QString::number(lba)).toString();
    }
    return line + QLatin1Char('\n');
}

QString startedLine(const QString &path, const QString &type, const QVariantMap &minutes)
{
    const int estimate = minutes.value(type, -1).toInt();
    if (estimate > 0) {
        // Translators: %1 is a device file, %2 a self-test type as typed ("short", "extended",
        // "conveyance"), %3 the drive's own estimate in minutes.
        return Translation::pluralMessage("@info:shell", "%1: the %2 test started; the drive expects it to take %3 minute.",
                                          "%1: the %2 test started; the drive expects it to take %3 minutes.", estimate)
                   .arg(Output::escaped(path))
                   .arg(type)
                   .arg(QString::number(estimate))
                   .toString()
            + QLatin1Char('\n');
    }
    return Translation::message("@info:shell", "%1: the %2 test started.").arg(Output::escaped(path)).arg(type).toString()
        + QLatin1Char('\n');
}

int exitStatus(const QVariantMap &selfTest)
{
    const QString state = stateOf(selfTest);
    return state == QLatin1String("passed") || state == QLatin1String("aborted") ? 0 : 1;
}

} // namespace SelfTestText
