// SPDX-License-Identifier: GPL-2.0-or-later
// The sentences of the early warnings: one per id, its count in it and its plural form by the count.
#include "warningtexts.h"

#include <translation.h>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <optional>

namespace {

QString number(qint64 value)
{
    return QString::number(value);
}

// The sentence with plural forms of a counting warning, %1 being its count; nullopt for other ids.
// Written for someone who knows their drive, not SMART: what happened to their data, not the
// attribute's name. The literals stay in the calls so that xgettext finds them.
std::optional<Translation::Message> countedMessage(const QString &id, quint64 count)
{
    using Translation::pluralMessage;
    // Translators: the early warnings of a drive below; %1 is a count.
    if (id == QLatin1String("reallocated-sectors")) {
        return pluralMessage("@info", "%1 sector was found bad and has been replaced by a spare",
                             "%1 sectors were found bad and have been replaced by spares", count);
    }
    if (id == QLatin1String("reported-uncorrectable")) {
        return pluralMessage("@info", "%1 read could not be corrected by the drive",
                             "%1 reads could not be corrected by the drive", count);
    }
    if (id == QLatin1String("pending-sectors")) {
        return pluralMessage("@info", "%1 sector could not be read and waits to be reassigned",
                             "%1 sectors could not be read and wait to be reassigned", count);
    }
    if (id == QLatin1String("offline-uncorrectable")) {
        return pluralMessage("@info", "%1 sector could not be read in the drive's own surface scan",
                             "%1 sectors could not be read in the drive's own surface scan", count);
    }
    if (id == QLatin1String("nvme-media-errors")) {
        return pluralMessage("@info", "The drive could not recover its data %1 time",
                             "The drive could not recover its data %1 times", count);
    }
    if (id == QLatin1String("scsi-grown-defects")) {
        return pluralMessage("@info", "%1 block was found bad and has been replaced by a spare",
                             "%1 blocks were found bad and have been replaced by spares", count);
    }
    if (id == QLatin1String("scsi-uncorrected-errors")) {
        return pluralMessage("@info", "%1 read or write error could not be corrected",
                             "%1 read or write errors could not be corrected", count);
    }
    return std::nullopt;
}

// The counted thing of a warning as a noun phrase with its count ("8 reallocated sectors"), for the
// calm sentence of a stable one; nullopt for ids that count nothing.
std::optional<Translation::Message> countedPhrase(const QString &id, quint64 count)
{
    using Translation::pluralMessage;
    // Translators: a counter's value in the calm sentence of a stable warning below ("%1, unchanged
    // since %2."); %1 is a count.
    if (id == QLatin1String("reallocated-sectors")) {
        return pluralMessage("@info counter", "%1 reallocated sector", "%1 reallocated sectors", count);
    }
    if (id == QLatin1String("reported-uncorrectable")) {
        return pluralMessage("@info counter", "%1 uncorrectable read", "%1 uncorrectable reads", count);
    }
    if (id == QLatin1String("pending-sectors")) {
        return pluralMessage("@info counter", "%1 pending sector", "%1 pending sectors", count);
    }
    if (id == QLatin1String("offline-uncorrectable")) {
        return pluralMessage("@info counter", "%1 sector unreadable in the drive's own scan",
                             "%1 sectors unreadable in the drive's own scan", count);
    }
    if (id == QLatin1String("nvme-media-errors")) {
        return pluralMessage("@info counter", "%1 media error", "%1 media errors", count);
    }
    if (id == QLatin1String("scsi-grown-defects")) {
        return pluralMessage("@info counter", "%1 grown defect", "%1 grown defects", count);
    }
    if (id == QLatin1String("scsi-uncorrected-errors")) {
        return pluralMessage("@info counter", "%1 uncorrected error", "%1 uncorrected errors", count);
    }
    return std::nullopt;
}

// How a warning's value is written: the critical warning's bits in hex, the spare area and the
// endurance used as percentages, everything else in decimal.
QString valueText(const QString &id, qint64 value)
{
    if (id == QLatin1String("nvme-critical-warning")) {
        return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    if (id == QLatin1String("nvme-spare-below-threshold") || id == QLatin1String("nvme-worn-out")) {
        return WarningTexts::percent(value);
    }
    return number(value);
}

// The rising sentence of a warning: %1 the value before the rise, %2 today's, %3 the date it began.
Translation::Message risingMessage(const QString &id)
{
    using Translation::message;
    // Translators: how a warning's counter rose; %1 is its value before the rise, %2 today's and %3
    // the day the rise began ("28 December", or "3 March 2024" in another year).
    if (id == QLatin1String("reallocated-sectors")) {
        return message("@info", "Reallocated sectors rose from %1 to %2 since %3.");
    }
    if (id == QLatin1String("reported-uncorrectable")) {
        return message("@info", "Uncorrectable reads rose from %1 to %2 since %3.");
    }
    if (id == QLatin1String("pending-sectors")) {
        return message("@info", "Pending sectors rose from %1 to %2 since %3.");
    }
    if (id == QLatin1String("offline-uncorrectable")) {
        return message("@info", "Sectors unreadable in the drive's own scan rose from %1 to %2 since %3.");
    }
    if (id == QLatin1String("nvme-media-errors")) {
        return message("@info", "Media errors rose from %1 to %2 since %3.");
    }
    if (id == QLatin1String("nvme-critical-warning")) {
        // Translators: %1 and %2 are the drive's warning bits in hex, as 0x04.
        return message("@info", "The drive's critical warning went from code %1 to %2 since %3.");
    }
    if (id == QLatin1String("nvme-spare-below-threshold")) {
        // Translators: %1 and %2 are percentages.
        return message("@info", "The spare area fell from %1 to %2 since %3.");
    }
    if (id == QLatin1String("nvme-worn-out")) {
        // Translators: %1 and %2 are percentages.
        return message("@info", "The endurance used rose from %1 to %2 since %3.");
    }
    if (id == QLatin1String("scsi-grown-defects")) {
        return message("@info", "Grown defects rose from %1 to %2 since %3.");
    }
    if (id == QLatin1String("scsi-uncorrected-errors")) {
        return message("@info", "Uncorrected errors rose from %1 to %2 since %3.");
    }
    // Translators: a warning this version has no rising sentence for; %1 is its value before the
    // rise, %2 today's, %3 the day the rise began.
    return message("@info", "The counter rose from %1 to %2 since %3.");
}

QDate localDate(qint64 time)
{
    return QDateTime::fromSecsSinceEpoch(time).date();
}

} // namespace

QString WarningTexts::dayAndMonth(const QDate &date, const QDate &today)
{
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The long form without its weekday, and without its year in the current year.
    static const QRegularExpression weekday(QStringLiteral("\\s*,?\\s*dddd[,.]?\\s*"));
    static const QRegularExpression year(QStringLiteral("[\\s,.]*y+\\x{5e74}?[\\s,./-]*"));
    format.replace(weekday, QStringLiteral(" "));
    if (date.year() == today.year()) {
        format.replace(year, QStringLiteral(" "));
    }
    return locale.toString(date, format.trimmed());
}

QString WarningTexts::percent(qint64 value)
{
    const QLocale locale;
    return locale.toString(value) + locale.percent();
}

QString WarningTexts::trendSentence(const EarlyWarnings::Warning &warning, const Trends::Trend &trend,
                                    std::optional<qint64> accepted, const QDate &today)
{
    if (trend.kind == Trends::Kind::Rising && trend.riseStart) {
        return risingMessage(warning.id)
            .arg(valueText(warning.id, trend.riseStart->value))
            .arg(valueText(warning.id, warning.value))
            .arg(dayAndMonth(localDate(trend.riseStart->time), today))
            .toString();
    }
    const bool withinAccepted = accepted && (warning.whileBelow ? warning.value >= *accepted : warning.value <= *accepted);
    if (trend.kind == Trends::Kind::Stable && withinAccepted && trend.stableSince >= 0) {
        const quint64 count = warning.value > 0 ? static_cast<quint64>(warning.value) : 0;
        const std::optional<Translation::Message> phrase = countedPhrase(warning.id, count);
        const QString what = phrase ? phrase->arg(number(warning.value)).toString() : sentence(warning);
        // Translators: a warning the user accepted that has not moved since; %1 is what it counts
        // ("8 reallocated sectors") or its sentence, %2 the day it took this value.
        return Translation::message("@info", "%1, unchanged since %2.")
            .arg(what)
            .arg(dayAndMonth(localDate(trend.stableSince), today))
            .toString();
    }
    return sentence(warning);
}

QString WarningTexts::sentence(const EarlyWarnings::Warning &warning)
{
    const quint64 count = warning.value > 0 ? static_cast<quint64>(warning.value) : 0;
    if (const std::optional<Translation::Message> counted = countedMessage(warning.id, count)) {
        return counted->arg(number(warning.value)).toString();
    }
    if (warning.id == QLatin1String("nvme-critical-warning")) {
        // Translators: an early warning of an NVMe drive; %1 is the drive's warning bits in hex, as 0x04.
        return Translation::message("@info", "The drive raised its own critical warning (code %1)")
            .arg(QStringLiteral("0x%1").arg(warning.value, 2, 16, QLatin1Char('0')))
            .toString();
    }
    if (warning.id == QLatin1String("nvme-spare-below-threshold")) {
        // Translators: an early warning of an NVMe drive; %1 and %2 are percentages.
        return Translation::message("@info", "Only %1 of the spare area is left, below the drive's own limit of %2")
            .arg(percent(warning.value))
            .arg(percent(warning.threshold))
            .toString();
    }
    if (warning.id == QLatin1String("nvme-worn-out")) {
        // Translators: an early warning of an NVMe drive; %1 is a percentage, 100 or more.
        return Translation::message("@info", "The drive has used %1 of the endurance it was built for")
            .arg(percent(warning.value))
            .toString();
    }
    if (warning.id == QLatin1String("self-test-failed")) {
        // The value is the failing LBA, or 1 where the log gives none: 1 itself reads as unknown.
        if (warning.value > 1) {
            // Translators: an early warning; %1 is the number of the first sector the test could not read.
            return Translation::message("@info", "The drive's last self-test failed; it could not read sector %1")
                .arg(number(warning.value))
                .toString();
        }
        // Translators: an early warning.
        return Translation::message("@info", "The drive's last self-test failed").toString();
    }
    // Translators: an early warning this version has no sentence for; %1 is its id, %2 its value.
    return Translation::message("@info", "Early warning %1 (value %2)").arg(warning.id).arg(number(warning.value)).toString();
}

QString WarningTexts::counterName(const QString &counterId)
{
    // Translators: the names of the counters a drive's history keeps, as headings of its changes.
    static const struct {
        const char *id;
        const char *name;
    } names[] = {
        {"ata-5", Translation::noop("@title counter", "Reallocated sectors")},
        {"ata-10", Translation::noop("@title counter", "Spin-up retries")},
        {"ata-187", Translation::noop("@title counter", "Reported uncorrectable errors")},
        {"ata-188", Translation::noop("@title counter", "Command timeouts")},
        {"ata-196", Translation::noop("@title counter", "Reallocation events")},
        {"ata-197", Translation::noop("@title counter", "Pending sectors")},
        {"ata-198", Translation::noop("@title counter", "Offline uncorrectable sectors")},
        {"ata-199", Translation::noop("@title counter", "Interface CRC errors")},
        {"nvme-media-errors", Translation::noop("@title counter", "Media errors")},
        {"nvme-error-log-entries", Translation::noop("@title counter", "Error log entries")},
        {"nvme-available-spare", Translation::noop("@title counter", "Available spare")},
        {"nvme-percentage-used", Translation::noop("@title counter", "Endurance used")},
        {"nvme-critical-warning", Translation::noop("@title counter", "Critical warning")},
        {"scsi-grown-defects", Translation::noop("@title counter", "Grown defects")},
        {"scsi-uncorrected-errors", Translation::noop("@title counter", "Uncorrected errors")},
        {"self-test-failed-lba", Translation::noop("@title counter", "Failed self-test")},
        {"power-on-hours", Translation::noop("@title counter", "Power-on hours")},
        {"temperature-min", Translation::noop("@title counter", "Lowest temperature of the day")},
        {"temperature-max", Translation::noop("@title counter", "Highest temperature of the day")},
        {"seen", Translation::noop("@title counter", "Days read")},
    };
    for (const auto &entry : names) {
        if (counterId == QLatin1String(entry.id)) {
            return Translation::message("@title counter", entry.name).toString();
        }
    }
    return counterId;
}

QString WarningTexts::trendWords(Trends::Kind kind, const QDate &date, const QDate &today)
{
    const QString day = dayAndMonth(date, today);
    switch (kind) {
    case Trends::Kind::Rising:
        // Translators: a warning's trend, said apart from its sentence; %1 is the day its counter
        // began to rise ("28 December", or "3 March 2024" in another year).
        return Translation::message("@info", "Rising since %1.").arg(day).toString();
    case Trends::Kind::Stable:
        // Translators: a warning's trend; %1 is the day its counter took today's value.
        return Translation::message("@info", "Unchanged since %1.").arg(day).toString();
    case Trends::Kind::Returned:
        // Translators: a warning's trend; %1 is the day it came back after it had cleared.
        return Translation::message("@info", "Back since %1.").arg(day).toString();
    case Trends::Kind::New:
        break;
    }
    // Translators: a warning's trend; %1 is the day of its first read.
    return Translation::message("@info", "New since %1.").arg(day).toString();
}

QString WarningTexts::selfTestTypeWords(SelfTests::Type type)
{
    switch (type) {
    case SelfTests::Type::Short:
        return Translation::message("@item self-test type, in a sentence", "short").toString();
    case SelfTests::Type::Extended:
        return Translation::message("@item self-test type, in a sentence", "extended").toString();
    case SelfTests::Type::Conveyance:
        return Translation::message("@item self-test type, in a sentence", "conveyance").toString();
    case SelfTests::Type::Unknown:
        break;
    }
    return {};
}

// What a failed test found, by ATA's status nibble or NVMe's result code.
QString WarningTexts::selfTestFindingWords(const SelfTests::Status &status)
{
    if (!status.isNvme) {
        switch (status.failureCode) {
        case 5:
            return Translation::message("@info what a self-test found", "an electrical fault").toString();
        case 6:
            return Translation::message("@info what a self-test found", "a servo or seek fault").toString();
        case 7:
            return Translation::message("@info what a self-test found", "a read error").toString();
        case 8:
            return Translation::message("@info what a self-test found", "signs of handling damage").toString();
        default:
            break;
        }
    }
    return Translation::message("@info what a self-test found", "a fault").toString();
}

QString WarningTexts::selfTestSentence(const SelfTests::Status &status)
{
    using Translation::message;
    const QString type = selfTestTypeWords(status.type);
    const bool typed = !type.isEmpty();
    const QString left = percent(status.percentRemaining);
    // Translators: the self-test sentences below; %1 is a test type ("short", "extended",
    // "conveyance"), %2 the percentage of the test still to do, written as 10%.
    switch (status.state) {
    case SelfTests::State::None:
        return message("@info", "No self-test has run on the drive").toString();
    case SelfTests::State::Running:
        if (status.percentRemaining >= 0) {
            return (typed ? message("@info", "The %1 test is running, %2 to go").arg(type).arg(left)
                          : message("@info", "A self-test is running, %1 to go").arg(left))
                .toString();
        }
        return (typed ? message("@info", "The %1 test is running").arg(type) : message("@info", "A self-test is running"))
            .toString();
    case SelfTests::State::Passed:
        return (typed ? message("@info", "The %1 test passed").arg(type) : message("@info", "The last self-test passed"))
            .toString();
    case SelfTests::State::Aborted:
        return (typed ? message("@info", "The %1 test was stopped before it ended").arg(type)
                      : message("@info", "The last self-test was stopped before it ended"))
            .toString();
    case SelfTests::State::Failed:
        break;
    }
    const QString finding = selfTestFindingWords(status);
    // Translators: %1 is a test type, %2 what it found ("a read error"), %3 the percentage of the
    // test that was still to do when it stopped, written as 10%.
    if (status.percentRemaining >= 0) {
        return (typed ? message("@info", "The %1 test found %2 with %3 to go").arg(type).arg(finding).arg(left)
                      : message("@info", "The last self-test found %1 with %2 to go").arg(finding).arg(left))
            .toString();
    }
    return (typed ? message("@info", "The %1 test found %2").arg(type).arg(finding)
                  : message("@info", "The last self-test found %1").arg(finding))
        .toString();
}
