// SPDX-License-Identifier: GPL-2.0-or-later
// The head of a drive's entry in list and show, in the words the window uses.
#include "drivetext.h"

#include "output.h"

#include <translation.h>

namespace DriveText {

// Turns a drive's two property maps into the text that opens its entry. state() gathers the failed
// flag, the instabilities, the count from urgentWarnings() and whether anything is known of the
// drive, and leaves the verdict to DriveWords. heading() and lines() both go through state(), so
// the word, the explanation and the advice rest on the same inputs. Nothing is kept between calls,
// and a missing key reads as false or empty.
int urgentWarnings(const QVariantMap &health)
{
    int count = 0;
    for (const QVariant &warning : health.value(QStringLiteral("warnings")).toList()) {
        count += warning.toMap().value(QStringLiteral("urgent")).toBool() ? 1 : 0;
    }
    return count;
}

DriveWords::State state(const QVariantMap &properties, const QVariantMap &health)
{
    // Either source is enough: a drive with an empty health map but a non-empty advancedReport
    // counts as known.
    const bool known = !health.isEmpty() || !properties.value(QStringLiteral("advancedReport")).toString().isEmpty();
    return DriveWords::state(properties.value(QStringLiteral("failed")).toBool(),
                             properties.value(QStringLiteral("instabilities")).toStringList(), urgentWarnings(health),
                             known);
}

QString heading(const QVariantMap &properties, const QVariantMap &health)
{
    const QString word = DriveWords::word(state(properties, health));
    const QString product = Output::escaped(properties.value(QStringLiteral("product")).toString());
    const QString path = Output::escaped(properties.value(QStringLiteral("path")).toString());
    // Turning warnings off changes the wording alone: the state word is worked out above without
    // looking at this flag.
    if (properties.value(QStringLiteral("ignore")).toBool()) {
        return Translation::message("@info:shell %1 a drive's state, %2 its product, %3 its device file",
                                    "%1: %2 (%3), warnings off")
            .arg(word).arg(product).arg(path)
            .toString();
    }
    return Translation::message("@info:shell %1 a drive's state, %2 its product, %3 its device file", "%1: %2 (%3)")
        .arg(word).arg(product).arg(path)
        .toString();
}

QString lines(const QVariantMap &properties, const QVariantMap &health, bool explained)
{
    const DriveWords::State driveState = state(properties, health);
    QString out = heading(properties, health) + QLatin1Char('\n');
    if (explained) {
        out += QStringLiteral("  ") + DriveWords::explanation(driveState) + QLatin1Char('\n');
    }
    out += QStringLiteral("  ") + DriveWords::advice(driveState) + QLatin1Char('\n');
    const QStringList instabilities = properties.value(QStringLiteral("instabilities")).toStringList();
    // The early warnings follow as the heading's further items (HealthText).
    if (!instabilities.isEmpty() || !health.value(QStringLiteral("warnings")).toList().isEmpty()) {
        // The title is needed even without instabilities, because the caller's health lines then
        // supply the items. With one instability and two early warnings, the instability comes
        // first and three items stand under one title.
        out += QStringLiteral("  ") + Translation::message("@title:group", "What is wrong").toString() + QStringLiteral(":\n");
        for (const QString &instability : instabilities) {
            out += QStringLiteral("  - ") + Output::escaped(instability) + QLatin1Char('\n');
        }
    }
    return out;
}

} // namespace DriveText
