// SPDX-License-Identifier: GPL-2.0-or-later
// What diskhealth history prints of a drive's history (History() of the health interface).
//
// Promises:
// - text(): per counter a heading (its readable name and its id) and below it, indented, one
//   line per change: "DATE  VALUE" for the first point, "DATE  OLD → NEW" for each later one, the
//   dates in the locale's short form and aligned. The counters kept once a day (power-on hours,
//   the day's lowest and highest temperature, the days read as runs of consecutive days) show
//   their first and last entries and how many lie between, unless the counter is asked for
//   alone. Every value is escaped for the terminal and no line passes 80 columns.
// - json(): one line {"udi": ..., "counters": {id: [[time, value], ...]}}, every point as given,
//   oldest first.
// - counterNamed() finds a counter by its id or its readable name, in any case.
// Left to the caller: fetching the history, and saying that a drive has none.
#pragma once

#include <trends.h>

#include <QByteArray>
#include <QMap>
#include <QString>

namespace HistoryText {

// Each counter's points, oldest first, by counter id; the counters kept daily have theirs at the
// day's 00:00 UTC.
using Counters = QMap<QString, Trends::Points>;

// The widest line text() writes.
constexpr int lineWidth = 80;

// The id of the counter of history that name names, or an empty string when none does.
QString counterNamed(const Counters &history, const QString &name);

// All of history, or the counter only (an id of history) with every point it has.
QString text(const Counters &history, const QString &only = QString());

QByteArray json(const QString &udi, const Counters &history);

} // namespace HistoryText
