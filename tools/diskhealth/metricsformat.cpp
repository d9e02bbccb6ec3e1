// SPDX-License-Identifier: GPL-2.0-or-later
// The Prometheus text format of the drives' health.
#include "metricsformat.h"

#include <functional>

namespace MetricsFormat {

namespace {

// A sample: its extra labels (name, value) and its value; nullopt leaves it out.
struct Sample {
    // Written by encode() after the four labels that each sample of a drive carries, in this
    // order; the values are escaped there, so they are stored raw here.
    QVector<QPair<QByteArray, QString>> labels;
    // The finished text of the number. encode() copies it as it stands, without escaping.
    QByteArray value;
};

// One row of the table. name and help go into the output unescaped, so neither may hold a line
// feed, and help no backslash. samples may return none, one or several samples for a drive.
struct Family {
    const char *name;
    const char *help;
    std::function<QVector<Sample>(const Drive &)> samples;
};

QByteArray boolean(bool value)
{
    return value ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

// Seventeen significant digits are enough for any double to read back as the same value. The
// replacement drops the plus sign of an exponent: 1e+20 becomes 1e20.
QByteArray number(double value)
{
    // Shortest exact form; the format reads Go's float syntax, which this is.
    return QByteArray::number(value, 'g', 17).replace("e+", "e");
}

QVector<Sample> one(const QByteArray &value)
{
    return {Sample{{}, value}};
}

// Tests whether a value is there, not whether it is zero: a temperature of 0 gives a sample of 0,
// an empty optional gives none.
template<typename T>
QVector<Sample> optional(const std::optional<T> &value)
{
    return value ? one(QByteArray::number(*value)) : QVector<Sample>();
}

// Kept apart from optional() because QByteArray::number() writes a double with only six
// significant digits by default; number() keeps them all.
QVector<Sample> ratio(const std::optional<double> &value)
{
    return value ? one(number(*value)) : QVector<Sample>();
}

// One sample per warning, told apart only by the id label, so the ids must differ within a drive:
// two equal ones would give two samples with the same name and labels. The callback picks which
// field becomes the value.
QVector<Sample> perWarning(const Drive &drive, const std::function<QByteArray(const Warning &)> &value)
{
    QVector<Sample> samples;
    for (const Warning &warning : drive.warnings) {
        samples.append({{{"id", warning.id}}, value(warning)});
    }
    return samples;
}

// Built on the first call and then shared. families() and encode() both walk it, which keeps their
// order the same, so a new metric needs only a new row here.
const QVector<Family> &table()
{
    static const QVector<Family> families = {
        {"diskhealth_smart_passed", "Whether the drive's SMART self-assessment passed (0 when it could not be read).",
         [](const Drive &d) { return one(boolean(d.readOk && d.smartPassed)); }},
        {"diskhealth_read_ok", "Whether a usable SMART report was read.",
         [](const Drive &d) { return one(boolean(d.readOk)); }},
        {"diskhealth_read_error_info", "Why the drive's SMART report could not be read.",
         [](const Drive &d) {
             // The value is a constant 1, as the information is in the error label. A drive that
             // was read gives no sample, so the series exists only while there is an error.
             return d.readOk ? QVector<Sample>() : QVector<Sample>{Sample{{{"error", d.readError}}, "1"}};
         }},
        {"diskhealth_read_timestamp_seconds", "When the drive was read, in seconds since the epoch.",
         [](const Drive &d) { return optional(d.readTimestamp); }},
        {"diskhealth_asleep", "Whether the drive was left asleep in standby instead of being read.",
         [](const Drive &d) { return one(boolean(d.asleep)); }},
        {"diskhealth_warning_value", "The counter value of an early warning.",
         [](const Drive &d) { return perWarning(d, [](const Warning &w) { return QByteArray::number(w.value); }); }},
        {"diskhealth_warning_urgent", "Whether an early warning is urgent.",
         [](const Drive &d) { return perWarning(d, [](const Warning &w) { return boolean(w.urgent); }); }},
        {"diskhealth_temperature_celsius", "The drive's temperature.",
         [](const Drive &d) { return optional(d.temperature); }},
        {"diskhealth_temperature_warning_celsius", "The drive's own temperature warning threshold.",
         [](const Drive &d) { return optional(d.temperatureWarning); }},
        {"diskhealth_power_on_seconds", "How long the drive has been powered on.",
         [](const Drive &d) { return optional(d.powerOnSeconds); }},
        {"diskhealth_nvme_percentage_used_ratio", "The NVMe drive's estimate of its life used (1 is all, may exceed 1).",
         [](const Drive &d) { return ratio(d.nvmePercentageUsed); }},
        {"diskhealth_nvme_available_spare_ratio", "The NVMe drive's spare capacity left.",
         [](const Drive &d) { return ratio(d.nvmeAvailableSpare); }},
        {"diskhealth_self_test_passed", "Whether the drive's last self-test passed.",
         [](const Drive &d) {
             // A failed self-test gives 0, an unknown result gives no sample; the two must not be
             // merged.
             return d.selfTestPassed ? one(boolean(*d.selfTestPassed)) : QVector<Sample>();
         }},
        {"diskhealth_self_test_info", "The state and type of the drive's current or last self-test.",
         [](const Drive &d) {
             // Only the state decides whether there is a sample. With a state but no type, the
             // type label is written with an empty value.
             return d.selfTestState.isEmpty()
                 ? QVector<Sample>()
                 : QVector<Sample>{Sample{{{"state", d.selfTestState}, {"type", d.selfTestType}}, "1"}};
         }},
    };
    return families;
}

// Only the value is escaped. The name is written as it is, so it must already be a valid label
// name.
QByteArray labelPair(const QByteArray &name, const QString &value)
{
    return name + "=\"" + escapedLabelValue(value) + '"';
}

} // namespace

QStringList families()
{
    QStringList names;
    for (const Family &family : table()) {
        names << QString::fromLatin1(family.name);
    }
    return names;
}

QByteArray escapedLabelValue(const QString &value)
{
    // toUtf8() writes a lone surrogate (a byte that was no UTF-8, see Arguments::decode) as '?':
    // replaced before, character by character.
    QString text;
    text.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A complete pair is one character outside the basic plane. Both halves are copied and the
        // increment skips the second, which would otherwise be taken for a lone surrogate on the
        // next turn.
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            text += c;
            text += value.at(++i);
        } else if (c.isSurrogate()) {
            // Replaces one for one: two lone surrogates in a row give two replacement characters.
            text += QChar(QChar::ReplacementCharacter);
        } else if (c == QLatin1Char('\\')) {
            // Input is read from value and output goes to text, so a backslash added here is not
            // escaped again. A backslash followed by the letter n becomes two backslashes and n,
            // which stays distinct from an escaped line feed.
            text += QLatin1String("\\\\");
        } else if (c == QLatin1Char('"')) {
            text += QLatin1String("\\\"");
        } else if (c == QLatin1Char('\n')) {
            text += QLatin1String("\\n");
        } else {
            text += c;
        }
    }
    return text.toUtf8();
}

// Families are the outer loop and drives the inner one because the format wants all lines of a
// metric in one group below its header.
QByteArray encode(const QVector<Drive> &drives)
{
    QByteArray text;
    for (const Family &family : table()) {
        // Collected apart from text, since only after all drives is it known whether the family
        // has a sample and needs its header.
        QByteArray lines;
        for (const Drive &drive : drives) {
            // Ends without a comma; each label of the sample's own brings one in front, so a
            // sample with none still closes properly.
            const QByteArray common = labelPair("device", drive.device) + ',' + labelPair("model", drive.model) + ','
                + labelPair("serial", drive.serial) + ',' + labelPair("udi", drive.udi);
            for (const Sample &sample : family.samples(drive)) {
                QByteArray labels = common;
                for (const auto &label : sample.labels) {
                    labels += ',' + labelPair(label.first, label.second);
                }
                // The parentheses matter: family.name is a plain char pointer, and adding '{'
                // directly to it would move the pointer instead of joining text. A line comes out
                // as diskhealth_asleep{device="/dev/sda",model="...",serial="...",udi="..."} 0.
                lines += family.name + ('{' + labels + "} ") + sample.value + '\n';
            }
        }
        if (!lines.isEmpty()) {
            // Starts from a QByteArray for a like reason: two char pointers cannot be added.
            text += QByteArray("# HELP ") + family.name + ' ' + family.help + "\n# TYPE " + family.name + " gauge\n"
                + lines;
        }
    }
    return text;
}

} // namespace MetricsFormat
