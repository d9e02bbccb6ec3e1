// SPDX-License-Identifier: GPL-2.0-or-later
// The window's words for a drive's warnings, smartctl's signs and its self-tests, from the bus records.
#include "healthwords.h"

#include "counternames.h"

#include <earlywarnings.h>
#include <selftests.h>
#include <translation.h>
#include <trends.h>
#include <warningtexts.h>

#include <QLocale>

#include <algorithm>
#include <optional>

namespace {

// A point is a list of exactly two numbers, taken in order. A missing key gives an invalid
// QVariant whose list is empty, so an absent point and one of the wrong length both come out as
// nullopt, not as a point of zeros.
std::optional<Trends::Point> pointOf(const QVariant &value)
{
    const QVariantList pair = value.toList();
    if (pair.size() != 2) {
        return std::nullopt;
    }
    return Trends::Point{pair.at(0).toLongLong(), pair.at(1).toLongLong()};
}

// Compares against Trends::kindName(), so the spelling of the names stays in Trends. A missing,
// empty or unlisted name reads as New; a further kind has to join this list, or its records are
// taken for New ones.
Trends::Kind trendKindOf(const QString &name)
{
    for (const Trends::Kind kind : {Trends::Kind::Rising, Trends::Kind::Stable, Trends::Kind::Returned}) {
        if (Trends::kindName(kind) == name) {
            return kind;
        }
    }
    return Trends::Kind::New;
}

SelfTests::State stateOf(const QVariantMap &record)
{
    const QString name = record.value(QStringLiteral("state")).toString();
    // None is not in the list because it is also what every unmatched name ends as.
    for (const SelfTests::State state : {SelfTests::State::Running, SelfTests::State::Passed, SelfTests::State::Failed,
                                         SelfTests::State::Aborted}) {
        if (SelfTests::stateName(state) == name) {
            return state;
        }
    }
    // A monitor that gives no state in its log says whether the test passed.
    const QVariant passed = record.value(QStringLiteral("passed"));
    // Only a record without a state falls back to "passed": {passed: false} gives Failed. A state
    // name that is not recognised gives None even when "passed" is there, and so does a record
    // with neither.
    if (name.isEmpty() && passed.isValid()) {
        return passed.toBool() ? SelfTests::State::Passed : SelfTests::State::Failed;
    }
    return SelfTests::State::None;
}

// A selfTest record, or a selfTests one (whose "type" is smartctl's text, its bus name "test").
SelfTests::Status statusOf(const QVariantMap &record, const QString &kind)
{
    SelfTests::Status status;
    status.state = stateOf(record);
    // value() takes "type" only where the key "test" is absent, so an empty "test" stays empty and
    // smartctl's text is not tried in its place. A name that typeFromName() does not know becomes
    // Unknown, and typeText() then goes back to the record for its wording.
    status.type = SelfTests::typeFromName(record.value(QStringLiteral("test"), record.value(QStringLiteral("type"))).toString())
                      .value_or(SelfTests::Type::Unknown);
    // The -1 defaults keep absent apart from zero. Without them a record with no "failingLba"
    // would read as sector 0, which the texts below accept as a real sector and would name.
    status.percentRemaining = record.value(QStringLiteral("percentRemaining"), -1).toInt();
    status.failingLba = record.value(QStringLiteral("failingLba"), -1).toLongLong();
    status.isNvme = kind == QLatin1String("nvme");
    status.failureCode = SelfTests::failureCodeOf(record.value(QStringLiteral("finding")).toString());
    status.lifetimeHours = record.value(QStringLiteral("lifetimeHours"), -1).toLongLong();
    return status;
}

// A counter's name inside a sentence: in English with a small first letter ("failing:
// reallocated sectors"), kept as it is where the language writes it so.
QString inSentence(const QString &name)
{
    // Translators: "lower" where a counter's name ("Reallocated sectors") begins with a small
    // letter inside a sentence, as in English; anything else (such as "keep") leaves the names as
    // the counter table writes them.
    const bool lower = Translation::message("@info counter names inside a sentence", "lower").toString()
        == QLatin1String("lower");
    // The second letter decides: "Reallocated sectors" becomes "reallocated sectors", while a name
    // that opens with an abbreviation, such as "CRC errors", keeps its capitals. The size test
    // comes first because at(1) needs a second character.
    if (lower && name.size() > 1 && name.at(0).isUpper() && name.at(1).isLower()) {
        return name.at(0).toLower() + name.mid(1);
    }
    return name;
}

// The names of the attributes whose "whenFailed" is when.
QStringList failedNames(const QVariantList &attributes, const QString &when)
{
    QStringList names;
    for (const QVariant &entry : attributes) {
        const QVariantMap attribute = entry.toMap();
        // An attribute without "whenFailed" gives an empty string here and so counts neither for
        // "now" nor for "past".
        if (attribute.value(QStringLiteral("whenFailed")).toString() == when) {
            names.append(inSentence(CounterNames::describe(attribute).name));
        }
    }
    return names;
}

QString failedCountersText(const QVariantList &attributes, bool now)
{
    const QStringList names = failedNames(attributes, now ? QStringLiteral("now") : QStringLiteral("past"));
    // Joined by the rules of the process locale, with its own commas and word for "and". An empty
    // list gives an empty string, which the branches for no names below keep out of the sentence.
    const QString list = QLocale().createSeparatedList(names);
    const auto count = quint64(names.size());
    // Translators: smartctl's signs of trouble; %1 is a count of the drive's counters, %2 their
    // names ("reallocated sectors").
    if (now) {
        // The sign and the attributes are separate values on the bus, so the sign can be set with
        // no attribute marked. The general sentence then stands in for one that would count 0
        // counters and name none.
        if (names.isEmpty()) {
            return Translation::message("@info", "The drive rates some of its counters as failing.").toString();
        }
        // The count is used twice: as a number it picks the plural form, and as locale text it
        // fills %1. Both English forms read alike, but a translation may need different ones.
        return Translation::pluralMessage("@info", "The drive rates %1 of its counters as failing: %2.",
                                          "The drive rates %1 of its counters as failing: %2.", count)
            .arg(QLocale().toString(names.size()))
            .arg(list)
            .toString();
    }
    if (names.isEmpty()) {
        return Translation::message("@info", "The drive rates some of its counters as having failed before.").toString();
    }
    return Translation::pluralMessage("@info", "The drive rates %1 of its counters as having failed before: %2.",
                                      "The drive rates %1 of its counters as having failed before: %2.", count)
        .arg(QLocale().toString(names.size()))
        .arg(list)
        .toString();
}

QString errorLogText(const QVariantList &attributes, const QString &kind)
{
    // Only NVMe has a count to look up. Other kinds, and an NVMe drive whose counter is missing,
    // zero or unreadable (toLongLong() then gives 0), get the sentence without a number at the
    // end.
    if (kind == QLatin1String("nvme")) {
        for (const QVariant &entry : attributes) {
            const QVariantMap attribute = entry.toMap();
            const qint64 count = attribute.value(QStringLiteral("value")).toLongLong();
            if (attribute.value(QStringLiteral("name")).toString() == QLatin1String("num_err_log_entries") && count > 0) {
                // Translators: %1 is the count of entries in an NVMe drive's error log.
                return Translation::pluralMessage("@info", "The drive's own error log holds %1 entry; the full report lists it.",
                                                  "The drive's own error log holds %1 entries; the full report lists them.",
                                                  quint64(count))
                    .arg(QLocale().toString(count))
                    .toString();
            }
        }
    }
    return Translation::message("@info", "The drive's own error log holds errors; the full report lists them.").toString();
}

QString hoursText(qint64 hours)
{
    // Unknown hours (-1) become an empty text, so no "-1" reaches the window.
    return hours < 0 ? QString() : QLocale().toString(hours);
}

// Besides being shown, this text is the key by which selfTestLog() tells types apart, so two types
// must not share a wording.
QString typeText(const SelfTests::Status &status, const QVariantMap &record)
{
    switch (status.type) {
    case SelfTests::Type::Short:
        return Translation::message("@item self-test type", "Short test").toString();
    case SelfTests::Type::Extended:
        return Translation::message("@item self-test type", "Extended test").toString();
    case SelfTests::Type::Conveyance:
        return Translation::message("@item self-test type", "Conveyance test").toString();
    case SelfTests::Type::Unknown:
        break;
    }
    // Another kind of test (selective, a maker's own): as smartctl names it.
    const QString named = record.value(QStringLiteral("type")).toString();
    // The plain "Self-test" is left for a record that has no type text at all.
    return named.isEmpty() ? Translation::message("@item self-test type", "Self-test").toString() : named;
}

QString resultText(const SelfTests::Status &status)
{
    switch (status.state) {
    case SelfTests::State::Passed:
        return Translation::message("@item self-test result", "Passed").toString();
    case SelfTests::State::Aborted:
        return Translation::message("@item self-test result", "Stopped before it ended").toString();
    case SelfTests::State::Running:
        return Translation::message("@item self-test result", "Running").toString();
    case SelfTests::State::None:
        return Translation::message("@item self-test result", "Not known").toString();
    case SelfTests::State::Failed:
        break;
    }
    // Translators: a failed self-test in the drive's log; %1 what it found ("a read error"), %2
    // the first sector it could not read.
    if (status.failingLba >= 0) {
        // Sector 0 is a valid place, hence the test for >= 0. QString::number() writes the sector
        // as plain digits without group separators, unlike the counts and hours, which go through
        // QLocale.
        return Translation::message("@item self-test result", "Found %1 at sector %2")
            .arg(WarningTexts::selfTestFindingWords(status))
            .arg(QString::number(status.failingLba))
            .toString();
    }
    return Translation::message("@item self-test result", "Found %1").arg(WarningTexts::selfTestFindingWords(status)).toString();
}

// The hour an ATA test ran at, past 65,535 where the drive's own hours show its 16-bit count wrapped.
qint64 unwrappedHours(qint64 hours, qint64 powerOnHours, bool nvme)
{
    // Hours are left alone where no wrap can be shown: NVMe, an unknown hour (-1), one already
    // past 16 bits, or a drive whose own hours are unknown or still fit in 16 bits.
    if (nvme || hours < 0 || hours > 0xffff || powerOnHours <= 0xffff || hours > powerOnHours) {
        return hours;
    }
    // Adds as many whole wraps of 65,536 as fit, which gives the latest hour not past the drive's
    // own. At 70,000 power-on hours a logged 4,000 becomes 69,536 (66,000 / 65,536 = 1), while a
    // logged 5,000 stays (65,000 / 65,536 = 0).
    return hours + ((powerOnHours - hours) / 0x10000) * 0x10000;
}

// Builds one to three sentences, each optional one left out when its value is unknown or zero. The
// caller must pass hours that are already unwrapped, since they are printed as they come.
QString extendedFailureText(const SelfTests::Status &failed, int shortsPassedSince)
{
    QStringList sentences;
    // Translators: the newest extended self-test failed; %1 is what it found ("a read error"), %2
    // the first sector it could not read.
    if (failed.failingLba >= 0) {
        sentences << Translation::message("@info", "The last extended test found %1 at sector %2.")
                         .arg(WarningTexts::selfTestFindingWords(failed))
                         .arg(QString::number(failed.failingLba))
                         .toString();
    } else {
        sentences << Translation::message("@info", "The last extended test found %1.")
                         .arg(WarningTexts::selfTestFindingWords(failed))
                         .toString();
    }
    if (failed.lifetimeHours >= 0) {
        // Translators: %1 is the drive's power-on hours when the test ran.
        sentences << Translation::message("@info", "It ran at power-on hour %1.").arg(hoursText(failed.lifetimeHours)).toString();
    }
    if (shortsPassedSince > 0) {
        sentences << Translation::pluralMessage("@info", "%1 short test has passed since; a short test reads only part of the drive.",
                                                "%1 short tests have passed since; a short test reads only part of the drive.",
                                                quint64(shortsPassedSince))
                         .arg(QLocale().toString(shortsPassedSince))
                         .toString();
    }
    return sentences.join(QLatin1Char(' '));
}

} // namespace

namespace HealthWords {

// Rebuilds the warning and its trend from the bus record, so that WarningTexts can phrase them.
// Numbers missing from the record read as 0, except those where -1 is given as the default for
// unknown.
QString warningText(const QVariantMap &record, const QDate &today)
{
    EarlyWarnings::Warning warning;
    warning.id = record.value(QStringLiteral("id")).toString();
    warning.value = record.value(QStringLiteral("value")).toLongLong();
    warning.threshold = record.value(QStringLiteral("threshold")).toLongLong();
    warning.urgent = record.value(QStringLiteral("urgent")).toBool();
    warning.member = record.value(QStringLiteral("member")).toString();
    // A listed warning holds, so a value below its threshold is a reserve running out.
    warning.whileBelow = warning.value < warning.threshold;
    Trends::Trend trend;
    trend.kind = trendKindOf(record.value(QStringLiteral("trend")).toString());
    trend.since = record.value(QStringLiteral("since"), -1).toLongLong();
    trend.stableSince = record.value(QStringLiteral("stableSince"), -1).toLongLong();
    trend.previous = pointOf(record.value(QStringLiteral("previous")));
    trend.riseStart = pointOf(record.value(QStringLiteral("riseStart")));
    const qint64 accepted = record.value(QStringLiteral("accepted"), -1).toLongLong();
    // An accepted value of 0 is a real one and is passed on; only a negative or absent one becomes
    // nullopt.
    return WarningTexts::trendSentence(warning, trend, accepted >= 0 ? std::optional<qint64>(accepted) : std::nullopt, today);
}

QStringList signTexts(const QStringList &signs, const QVariantList &attributes, const QVariantList &warnings,
                      const QString &kind)
{
    // Worked out before the loop because it concerns the warnings, not the sign at hand. It
    // silences only the "self-test-log" sign, so one failed test is not told twice.
    const bool selfTestWarned = std::any_of(warnings.cbegin(), warnings.cend(), [](const QVariant &warning) {
        return warning.toMap().value(QStringLiteral("id")).toString() == QLatin1String("self-test-failed");
    });
    // Can end up shorter than signs, since a sign may give no sentence; the two lists must not be
    // matched by index.
    QStringList texts;
    for (const QString &sign : signs) {
        if (sign == QLatin1String("attributes-failing")) {
            texts << failedCountersText(attributes, true);
        } else if (sign == QLatin1String("attributes-failed-before")) {
            texts << failedCountersText(attributes, false);
        } else if (sign == QLatin1String("error-log")) {
            texts << errorLogText(attributes, kind);
        } else if (sign == QLatin1String("self-test-log") && !selfTestWarned) {
            texts << Translation::message("@info", "The drive's self-test log holds a failed test that no extended test has passed since.")
                         .toString();
        }
    }
    return texts;
}

QString selfTestText(const QVariantMap &record, const QString &kind)
{
    return WarningTexts::selfTestSentence(statusOf(record, kind));
}

SelfTestLog selfTestLog(const QVariantList &selfTests, qint64 powerOnHours, const QString &kind)
{
    const bool nvme = kind == QLatin1String("nvme");
    struct Logged {
        SelfTests::Status status;
        QVariantMap entry;
    };
    QVector<Logged> logged;
    for (const QVariant &value : selfTests) {
        const QVariantMap record = value.toMap();
        SelfTests::Status status = statusOf(record, kind);
        // Has to come before the entry is built and the list sorted, as both use the hour. At
        // 70,000 power-on hours a logged 4,000 is really later than a logged 60,000, and only as
        // 69,536 does it sort ahead of it.
        status.lifetimeHours = unwrappedHours(status.lifetimeHours, powerOnHours, nvme);
        logged.append({status, QVariantMap{
                                   {QStringLiteral("hours"), status.lifetimeHours},
                                   {QStringLiteral("hoursText"), hoursText(status.lifetimeHours)},
                                   {QStringLiteral("test"), SelfTests::typeName(status.type)},
                                   {QStringLiteral("typeText"), typeText(status, record)},
                                   {QStringLiteral("resultText"), resultText(status)},
                                   {QStringLiteral("state"), SelfTests::stateName(status.state)},
                                   {QStringLiteral("failed"), status.state == SelfTests::State::Failed},
                               }});
    }
    // Each log lists its newest first; the two ATA logs are merged by the hours.
    std::stable_sort(logged.begin(), logged.end(), [](const Logged &a, const Logged &b) {
        // Strictly greater, as the sort requires. Tests of the same hour count as equal and keep
        // their order from the bus, and those of unknown hour (-1) go last.
        return a.status.lifetimeHours > b.status.lifetimeHours;
    });

    SelfTestLog log;
    QStringList typesSeen;
    int shortsPassed = 0;
    bool extendedSeen = false;
    // Relies on the order just made: the first test met of a type is its newest, and short tests
    // met before the first extended one ran after it.
    for (const Logged &test : logged) {
        log.entries.append(test.entry);
        const QString type = test.entry.value(QStringLiteral("typeText")).toString();
        // Compared by the shown text, not by the type's id: tests of Unknown type with different
        // smartctl names would otherwise fall together, and only one would be listed as newest.
        if (!typesSeen.contains(type)) {
            typesSeen.append(type);
            log.newest.append(test.entry);
        }
        // Stands after the entry is stored, so older tests still reach entries and newest but no
        // longer touch the failure sentence or the count.
        if (extendedSeen) {
            continue;
        }
        // The newest extended test settles it whatever its state, so a passed, running or stopped
        // one hides an older failure. For short passed, short passed, extended failed, newest
        // first, the sentence is made with a count of 2.
        if (test.status.type == SelfTests::Type::Extended) {
            extendedSeen = true;
            if (test.status.state == SelfTests::State::Failed) {
                log.extendedFailure = extendedFailureText(test.status, shortsPassed);
            }
        } else if (test.status.type == SelfTests::Type::Short && test.status.state == SelfTests::State::Passed) {
            ++shortsPassed;
        }
    }
    return log;
}

} // namespace HealthWords
