// SPDX-License-Identifier: GPL-2.0-or-later
// Where the window's small charts put the marks of their axes and what the marks say, QML
// singleton "ChartAxis".
//
// Promises:
// - timeTicks(from, to, most) gives at most `most` marks (never fewer than one, nor more than
//   the span holds) at whole local hours, days, Mondays, months or years inside [from, to]
//   (milliseconds since the epoch, as QML's Date.getTime()), the finest step that fits, oldest
//   first. Each mark is {time, text, context}: text the hour ("14:00"), the day ("3 Mar"), the
//   month ("Mar") or the year, in the catalogue's date forms; context the larger unit it lies
//   in (the day of an hour, the year of a day or month) on the first mark and wherever it
//   changes, else empty, so the axis says its dates without repeating them.
// - valueTicks(low, high, most) gives at most `most` (at least 2) whole numbers 1, 2 or 5 times
//   a power of ten apart, the first at or below low and the last at or above high, the finest
//   step that fits; a range of a single value is widened by one.
// - An empty or inverted time range, or most below 1, gives no marks.
// Left to the caller: measuring its labels to know how many fit.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QVariantList>

class ChartAxis : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QVariantList timeTicks(double from, double to, int most) const;
    Q_INVOKABLE QVariantList valueTicks(double low, double high, int most) const;
};
