// SPDX-License-Identifier: GPL-2.0-or-later
// All that the judging reads out of one report, as lines of text: the facts, every warning in
// full, the kept counters, the self-test state and the debug lines written on the way. Two
// implementations of the judging agree on a report when they give the same lines.
#pragma once

#include "counters.h"
#include "earlywarnings.h"
#include "logcapture.h"
#include "selftests.h"

#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace JudgingSummary {

// Flattens the judging of one report into lines that can be compared as plain text. of() assesses
// the report, reads the counters a second time on their own and asks for the self-test state,
// while number() and selfTest() give the parts their fixed form. Debug output is captured from
// before the first of these calls and added last. The order of the lines is fixed, so two lists
// can be compared entry by entry.
inline QString number(const std::optional<qint64> &value)
{
    // The dash keeps a value the report lacks apart from a real zero.
    return value ? QString::number(*value) : QStringLiteral("-");
}

// Every field is written whatever the state, so a difference in a field that does not matter for
// that state shows too.
inline QString selfTest(const SelfTests::Status &status)
{
    return QStringLiteral("%1 %2 remaining=%3 lba=%4 code=%5 nvme=%6 hours=%7 member=%8")
        .arg(SelfTests::stateName(status.state), SelfTests::typeName(status.type))
        .arg(status.percentRemaining)
        .arg(status.failingLba)
        .arg(status.failureCode)
        .arg(status.isNvme)
        .arg(status.lifetimeHours)
        .arg(status.member);
}

inline QStringList of(const QJsonObject &report)
{
    QStringList lines;
    // Has to exist before assess() runs, or the debug lines written while judging would be missing
    // from the end of the list.
    const LogCapture log;
    const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(report);
    const EarlyWarnings::Temperature &temperature = assessment.temperature;
    // All eight texts go into one arg() call, which fills the places in a single pass; in a chain
    // of calls, a serial containing "%4" would be taken for a place itself. A drive at 35 degrees
    // without limits ends in "temperature=35/-/-".
    lines << QStringLiteral("kind=%1 serial=%2 firmware=%3 capacity=%4 hours=%5 temperature=%6/%7/%8")
                 .arg(EarlyWarnings::kindName(assessment.kind), assessment.serial, assessment.firmware,
                      number(assessment.capacity), number(assessment.powerOnHours),
                      number(temperature.current ? std::optional<qint64>(*temperature.current) : std::nullopt),
                      number(temperature.warning ? std::optional<qint64>(*temperature.warning) : std::nullopt),
                      number(temperature.critical ? std::optional<qint64>(*temperature.critical) : std::nullopt));
    for (const EarlyWarnings::Warning &warning : assessment.warnings) {
        lines << QStringLiteral("warning %1=%2 threshold=%3 urgent=%4 whileBelow=%5 member=%6")
                     .arg(warning.id)
                     .arg(warning.value)
                     .arg(warning.threshold)
                     .arg(warning.urgent)
                     .arg(warning.whileBelow)
                     .arg(warning.member);
    }
    // Counters without a value get a line as well, so the number of these lines is the same for
    // every report. The cast needs the ids to run from 0 to count - 1 without gaps.
    for (int i = 0; i < Counters::count; ++i) {
        lines << QStringLiteral("counter %1=%2").arg(Counters::name(Counters::Id(i)), number(assessment.counters[Counters::Id(i)]));
    }
    // The counters read alone are those of the assessment.
    const Counters::Values alone = Counters::read(report);
    // Agreement adds nothing and a difference adds a line. Comparing the optionals also tells a
    // missing value from zero.
    for (int i = 0; i < Counters::count; ++i) {
        if (alone[Counters::Id(i)] != assessment.counters[Counters::Id(i)]) {
            lines << QStringLiteral("counter read alone differs: %1").arg(Counters::name(Counters::Id(i)));
        }
    }
    lines << QStringLiteral("self-test ") + selfTest(SelfTests::status(report));
    lines << QStringLiteral("logged self-test ") + selfTest(SelfTests::newestLogged(report));
    const QVariantMap minutes = SelfTests::minutes(report);
    // QVariantMap iterates in key order, so these lines do not depend on the order of insertion.
    for (auto it = minutes.cbegin(); it != minutes.cend(); ++it) {
        lines << QStringLiteral("minutes %1=%2").arg(it.key(), it.value().toString());
    }
    // Three answers are possible: 1 for offered, 0 for not offered and a dash when there is no
    // answer.
    for (SelfTests::Type type : {SelfTests::Type::Short, SelfTests::Type::Extended, SelfTests::Type::Conveyance}) {
        const std::optional<bool> offered = SelfTests::offers(report, type);
        lines << QStringLiteral("offers %1=%2").arg(SelfTests::typeName(type), offered ? QString::number(*offered) : QStringLiteral("-"));
    }
    // Read after all the calls above, so that the debug lines of each of them are included.
    for (const QString &line : LogCapture::lines()) {
        lines << QStringLiteral("debug ") + line;
    }
    return lines;
}

} // namespace JudgingSummary
