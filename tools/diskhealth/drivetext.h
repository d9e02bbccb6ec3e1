// SPDX-License-Identifier: GPL-2.0-or-later
// A drive as list and show put it first: its state in the window's words, what to do, and what
// is wrong; and the order list gives the drives in.
//
// Promises:
// - state() is DriveWords::state() of the published drive: Unknown while the monitor has
//   neither a report nor a health record of it.
// - heading() is "<state word>: <product> (<device file>)", with ", warnings off" when the
//   user turned its warnings off; lines() is that heading, the advice, and the drive's
//   instabilities under "What is wrong" (the heading also when only early warnings follow, as
//   HealthText's items), each line indented by two and ended by a line break.
//   Every value is escaped for the terminal.
// - ordered() sorts by DriveWords::comesBefore(), keeping the monitor's order among equals.
// Left to the caller: the health lines (HealthText) and the report.
#pragma once

#include <drivewords.h>

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace DriveText {

// properties: of the drive interface; health: of its health object (empty when none).
DriveWords::State state(const QVariantMap &properties, const QVariantMap &health);
QString heading(const QVariantMap &properties, const QVariantMap &health);
QString lines(const QVariantMap &properties, const QVariantMap &health, bool explained = false);

// The urgent early warnings of a health object.
int urgentWarnings(const QVariantMap &health);

template <typename Drive>
void ordered(QList<Drive> &drives)
{
    std::stable_sort(drives.begin(), drives.end(), [](const Drive &left, const Drive &right) {
        return DriveWords::comesBefore(state(left.properties, left.health),
                                       left.properties.value(QStringLiteral("path")).toString(),
                                       state(right.properties, right.health),
                                       right.properties.value(QStringLiteral("path")).toString());
    });
}

} // namespace DriveText
