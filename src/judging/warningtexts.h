// SPDX-License-Identifier: GPL-2.0-or-later
// The translated sentence of an early warning, for the notification, the bus and the command line.
//
// Promises: one sentence a person understands for every warning id, with its value in it
// ("10 sectors could not be read and wait to be reassigned"), plural forms by the value; an
// unknown id gives a generic sentence naming the id, never an empty text. counterName() gives
// every counter of a drive's history a readable name, likewise never an empty text.
// Left to the caller: the translation catalogue being set up (platform/i18n).
#pragma once

#include "earlywarnings.h"

#include <QString>

namespace WarningTexts {
QString sentence(const EarlyWarnings::Warning &warning);

// The readable name of a counter a drive's history keeps ("Pending sectors" for "ata-197"), for
// headings and chart titles; an id this version does not know gives the id itself.
QString counterName(const QString &counterId);
}
