// SPDX-License-Identifier: GPL-2.0-or-later
// The lines that list and show print of a drive's health: its early warnings in words, its
// temperature and its power-on time.
//
// Promises: one line per warning ("  early warning: ...", marked when its value is the accepted one),
// then the temperature and the power-on time where the monitor knows them (the unknown markers of
// the health interface give no line); every value escaped for the terminal; each line indented
// by two spaces and ended by a line break. An empty map (no health published) gives no lines.
#pragma once

#include <QString>
#include <QVariantMap>

namespace HealthText {
QString lines(const QVariantMap &health);
}
