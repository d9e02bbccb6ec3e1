// SPDX-License-Identifier: GPL-2.0-or-later
// Grades a warning's trend from its counter's change points: one walk over them.
#include "trends.h"

#include <algorithm>

namespace Trends {

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Rising:
        return QStringLiteral("rising");
    case Kind::Stable:
        return QStringLiteral("stable");
    case Kind::Returned:
        return QStringLiteral("returned");
    case Kind::New:
        break;
    }
    return QStringLiteral("new");
}

Trend grade(Points points, const EarlyWarnings::Warning &warning, qint64 now)
{
    std::stable_sort(points.begin(), points.end(), [](const Point &a, const Point &b) { return a.time < b.time; });
    if (points.isEmpty() || points.constLast().value != warning.value) {
        // Today's read is not in the points (a history that could not be written): it follows them.
        points.append({points.isEmpty() ? now : std::max(now, points.constLast().time), warning.value});
    }
    const auto worse = [&warning](qint64 a, qint64 b) { return warning.whileBelow ? a < b : a > b; };
    const auto holds = [&warning](qint64 value) {
        return warning.whileBelow ? value < warning.threshold : value > warning.threshold;
    };
    // A failed self-test's value is a block number: it moves, but never rises.
    const bool counts = warning.id != QLatin1String("self-test-failed");

    Trend trend;
    const int n = points.size();
    int run = n - 1;
    while (run > 0 && points.at(run - 1).value == points.constLast().value) {
        --run;
    }
    trend.stableSince = points.at(run).time;
    if (run > 0) {
        trend.previous = points.at(run - 1);
    }

    int lastQuiet = -1; // the last point at which the warning did not hold
    int firstHeld = -1;
    bool cleared = false; // a quiet point after one that held
    int recent = -1; // the first worsening within 7 days
    int month = -1; // the first within 30 days
    int inMonth = 0;
    for (int i = 0; i < n; ++i) {
        const Point &point = points.at(i);
        if (holds(point.value)) {
            if (firstHeld < 0) {
                firstHeld = i;
            }
        } else {
            cleared = cleared || firstHeld >= 0;
            lastQuiet = i;
        }
        if (i == 0 || !worse(point.value, points.at(i - 1).value) || point.time > now) {
            continue;
        }
        if (point.time > now - 30 * day) {
            ++inMonth;
            month = month < 0 ? i : month;
            if (point.time > now - 7 * day && recent < 0) {
                recent = i;
            }
        }
    }
    trend.since = lastQuiet + 1 < n ? points.at(lastQuiet + 1).time : -1;

    if (n == 1 && points.constFirst().time >= now) {
        trend.kind = Kind::New;
    } else if (counts && (recent >= 0 || inMonth >= 3)) {
        trend.kind = Kind::Rising;
        const int first = inMonth >= 3 ? month : recent;
        trend.riseStart = Point{points.at(first).time, points.at(first - 1).value};
    } else if (counts && cleared && holds(points.constLast().value)) {
        trend.kind = Kind::Returned;
    } else {
        trend.kind = Kind::Stable;
    }
    return trend;
}

} // namespace Trends
