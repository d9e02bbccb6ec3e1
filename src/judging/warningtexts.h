// SPDX-License-Identifier: GPL-2.0-or-later
// The translated sentence of an early warning, for the notification, the bus and the command line.
//
// Promises: one sentence a person understands for every warning id, with its value in it
// ("10 sectors could not be read and wait to be reassigned"), plural forms by the value; an
// unknown id gives a generic sentence naming the id, never an empty text. trendSentence() says a
// rising warning's change ("Pending sectors rose from 2 to 11 since 28 December.") and a stable one
// the user accepted calmly with its date ("8 reallocated sectors, unchanged since 3 March 2024."),
// every other warning as sentence() does. Dates are in the locale's day-and-month form, with the
// year when it is not today's, and percentages as percent() writes them. counterName() gives every
// counter of a drive's history a readable name, likewise never an empty text; trendWords() says a
// trend alone; selfTestSentence() says a self-test's state, type and finding in one sentence.
// Left to the caller: the translation catalogue being set up (platform/i18n), the process locale.
#pragma once

#include "earlywarnings.h"
#include "selftests.h"
#include "trends.h"

#include <QDate>
#include <QString>

#include <optional>

namespace WarningTexts {
QString sentence(const EarlyWarnings::Warning &warning);
// The sentence of a warning with its trend; accepted: the value the user accepted, if any.
QString trendSentence(const EarlyWarnings::Warning &warning, const Trends::Trend &trend,
                      std::optional<qint64> accepted, const QDate &today);
// "28 December", or "3 March 2024" in another year than today's, in the locale's form.
QString dayAndMonth(const QDate &date, const QDate &today);
// A percentage as the locale writes it ("10%"): every text of ours writes them so.
QString percent(qint64 value);

// The readable name of a counter a drive's history keeps ("Pending sectors" for "ata-197"), for
// headings and chart titles; an id this version does not know gives the id itself.
QString counterName(const QString &counterId);

// A warning's trend in words, for where its sentence does not say it: "Rising since 28
// December." (date: when the rise began), "Unchanged since 3 March 2024." (when the counter took
// today's value), "Back since 2 January." (when it held again after it had cleared), "New since
// 2 January." (its first read).
QString trendWords(Trends::Kind kind, const QDate &date, const QDate &today);

// A self-test in words: "The short test passed", "The extended test is running, 60% to go", "The
// extended test found a read error with 90% to go".
QString selfTestSentence(const SelfTests::Status &status);
// A test type inside a sentence ("short", "extended", "conveyance"); empty for Unknown.
QString selfTestTypeWords(SelfTests::Type type);
// What a failed test found, inside a sentence: "a read error", "an electrical fault", "a fault".
QString selfTestFindingWords(const SelfTests::Status &status);
}
