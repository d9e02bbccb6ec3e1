// SPDX-License-Identifier: GPL-2.0-or-later
// Trends: how an early warning's counter has moved, graded from its change points and today's read.
//
// Promises:
// - A pure function of the points, the warning and the time now: no I/O, clock, bus or
//   translation; Qt Core only.
// - Worse is higher, and for a reserve running out (Warning::whileBelow) lower; a move the other
//   way (a drive reset, a counter that cleared) is a change, never a rise.
// - "rising": the counter worsened at a point within the last 7 days, or three times or more
//   within the last 30 days; a point after now (a clock that jumped back) is never recent.
//   "returned": not rising, and the warning cleared (a point at which it did not hold, after one
//   at which it did) and holds again. "new": today's read is the counter's only point.
//   "stable": otherwise. A warning without a counter of the report (self-test-failed) is only
//   ever "new" or "stable".
// - since, stableSince, previous and riseStart as documented on Trend; -1 or none where the
//   points do not tell.
// Left to the caller: the points of the warning's own counter (Counters::ofWarning), oldest first.
#pragma once

#include "earlywarnings.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <optional>

namespace Trends {

constexpr qint64 day = 24 * 60 * 60; // seconds

struct Point {
    qint64 time = 0; // seconds since the epoch
    qint64 value = 0;
    bool operator==(const Point &other) const { return time == other.time && value == other.value; }
};
using Points = QVector<Point>;

enum class Kind { New, Rising, Stable, Returned };

// "new", "rising", "stable", "returned": the names on the bus.
QString kindName(Kind kind);

struct Trend {
    Kind kind = Kind::New;
    // When the warning first held in its current stretch: the first point at which it held after
    // the last at which it did not (the first point, if it always held).
    qint64 since = -1;
    // When the counter took today's value: the first point of the run it has not moved from.
    qint64 stableSince = -1;
    // The last point with another value before stableSince.
    std::optional<Point> previous;
    // Of a rising counter, the rise the rule counted: the value before the first worsening within
    // its window (30 days when three or more counted, else 7) and the time of that worsening.
    std::optional<Point> riseStart;
};

// points: the counter's change points, oldest first; today's value (warning.value) is taken as a
// point at now where the points do not end with it.
Trend grade(Points points, const EarlyWarnings::Warning &warning, qint64 now);

// The trends of a read's warnings, by warning id.
using ByWarning = QHash<QString, Trend>;

} // namespace Trends
