// SPDX-License-Identifier: GPL-2.0-or-later
// The lines that list and show print of a drive's health: its early warnings in words, its
// temperature and its power-on time.
//
// Promises: one line per warning ("  - ...", an item of the drive's "What is wrong", marked when
// its value is the accepted one),
// then the temperature and the power-on time where the monitor knows them (the unknown markers of
// the health interface give no line); every value escaped for the terminal; each line indented
// by two spaces and ended by a line break. An empty map (no health published) gives no lines.
// withTrends() adds below a warning whose sentence does not say its trend (the monitor's says
// how a rising one rose, and since when an accepted one has not moved) a line indented by four
// with the trend in words: "Unchanged since 3 March 2024.", "Back since 2 January.", "New since
// 2 January."; a record without a trend (an older monitor) gets none.
// Left to the caller: fetching the drive's history for withTrends() when needsHistory() says so.
#pragma once

#include "historytext.h"

#include <QString>
#include <QVariantMap>

namespace HealthText {
QString lines(const QVariantMap &health);

// Whether withTrends() takes a date from the history: a warning is stable, not at its accepted value.
bool needsHistory(const QVariantMap &health);
// history: the drive's, as History() gives it (empty when it could not be had: the stable
// warnings then get no trend line). Dates are written as in the monitor's sentences: without the
// year in the year of the drive's last read.
QString withTrends(const QVariantMap &health, const HistoryText::Counters &history);
}
