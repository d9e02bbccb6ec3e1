// SPDX-License-Identifier: GPL-2.0-or-later
// The health lines of a drive, from the properties of its health object.
#include "healthtext.h"

#include "output.h"

#include <translation.h>

#include <QLocale>
#include <QVariantList>

namespace {

// The health interface's markers of an unknown value.
constexpr int unknownTemperature = -1000;
constexpr qint64 unknownCount = -1;

} // namespace

namespace HealthText {

QString lines(const QVariantMap &health)
{
    QString out;
    const QVariantList warnings = health.value(QStringLiteral("warnings")).toList();
    for (const QVariant &entry : warnings) {
        const QVariantMap warning = entry.toMap();
        const QString text = Output::escaped(warning.value(QStringLiteral("text")).toString());
        const qint64 value = warning.value(QStringLiteral("value")).toLongLong();
        const qint64 accepted = warning.value(QStringLiteral("accepted"), unknownCount).toLongLong();
        out += (accepted != unknownCount && value <= accepted
                    ? Translation::message("@info:shell", "  early warning: %1 (accepted)")
                    : Translation::message("@info:shell", "  early warning: %1"))
                   .arg(text)
                   .toString()
            + QLatin1Char('\n');
    }
    const int temperature = health.value(QStringLiteral("temperature"), unknownTemperature).toInt();
    if (temperature != unknownTemperature) {
        out += Translation::message("@info:shell", "  temperature: %1 °C").arg(QString::number(temperature)).toString()
            + QLatin1Char('\n');
    }
    const qint64 hours = health.value(QStringLiteral("powerOnHours"), unknownCount).toLongLong();
    if (hours >= 0) {
        out += Translation::pluralMessage("@info:shell", "  powered on: %1 hour", "  powered on: %1 hours",
                                          quint64(hours))
                   .arg(QLocale().toString(hours))
                   .toString()
            + QLatin1Char('\n');
    }
    return out;
}

} // namespace HealthText
