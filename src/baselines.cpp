// SPDX-License-Identifier: GPL-2.0-or-later
// Baselines of early warnings, kept as one JSON text per drive in the monitor's configuration.
#include "baselines.h"

#include "hubd_debug.h"

#include <configuration.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace {

// The file of the ignore choices (see device.cpp): one file holds all of a user's monitor state.
const QString configName = QStringLiteral("org.orvo.hubd.smart");
const QString baselinesGroup = QStringLiteral("Baselines");
const QString acceptedMember = QStringLiteral("accepted");
const QString notifiedMember = QStringLiteral("notified");

using Counters = QHash<QString, qint64>;

// The largest integer a JSON number (a double) holds exactly.
constexpr double largestCounter = 9007199254740992.0;

std::optional<Counters> countersFrom(const QJsonValue &value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    Counters counters;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const double number = it.value().toDouble(-1);
        if (!it.value().isDouble() || number < 0 || number > largestCounter || std::trunc(number) != number) {
            return std::nullopt;
        }
        counters.insert(it.key(), qint64(number));
    }
    return counters;
}

QJsonObject jsonOf(const Counters &counters)
{
    QJsonObject object;
    for (auto it = counters.constBegin(); it != counters.constEnd(); ++it) {
        object.insert(it.key(), double(it.value()));
    }
    return object;
}

bool store(const QString &udi, const Counters &accepted, const Counters &notified)
{
    Configuration config(configName);
    const QJsonObject entry{{acceptedMember, jsonOf(accepted)}, {notifiedMember, jsonOf(notified)}};
    const QString text = QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    if (!config.writeString(baselinesGroup, udi, text)) {
        qCWarning(HUBD) << "cannot save the baseline of" << udi << "in" << config.fileName();
        return false;
    }
    return true;
}

} // namespace

Baselines::Baselines() = default;
Baselines::~Baselines() = default;

Baselines::Entry &Baselines::entry(const QString &udi)
{
    if (const auto known = m_entries.find(udi); known != m_entries.end()) {
        return known.value();
    }
    Entry entry;
    const QString text = Configuration(configName).readString(baselinesGroup, udi);
    if (!text.isEmpty()) {
        // Strict: a damaged entry must neither silence a warning nor raise one it never had.
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        const auto accepted = countersFrom(document.object().value(acceptedMember));
        const auto notified = countersFrom(document.object().value(notifiedMember));
        if (document.isObject() && accepted && notified) {
            entry = {*accepted, *notified};
        } else {
            qCWarning(HUBD) << "the baseline of" << udi << "cannot be read; starting without one";
            entry.inFile = false;
        }
    }
    return m_entries.insert(udi, entry).value();
}

QVector<EarlyWarnings::Warning> Baselines::update(const QString &udi, const QVector<EarlyWarnings::Warning> &warnings)
{
    Entry &known = entry(udi);
    QVector<EarlyWarnings::Warning> worsened;
    Counters notified;
    for (const EarlyWarnings::Warning &warning : warnings) {
        if (!warning.urgent) {
            continue;
        }
        // Worse is higher for a count, lower for a reserve running out (whileBelow).
        const auto worse = [&warning](qint64 value, qint64 than) {
            return warning.whileBelow ? value < than : value > than;
        };
        std::optional<qint64> reference;
        for (const Counters *counters : {&known.accepted, &known.notified}) {
            if (const auto value = counters->constFind(warning.id); value != counters->cend()) {
                reference = reference && !worse(*value, *reference) ? *reference : *value;
            }
        }
        const auto lastNotified = known.notified.constFind(warning.id);
        if (!reference || worse(warning.value, *reference)) {
            worsened.append(warning);
            notified.insert(warning.id, warning.value);
        } else if (lastNotified != known.notified.cend()) {
            // Still holding, no worse than what was shown: worse is measured from what was shown.
            notified.insert(warning.id, *lastNotified);
        }
    }
    if (notified != known.notified) {
        known.notified = notified;
        known.inFile = store(udi, known.accepted, known.notified);
    }
    return worsened;
}

bool Baselines::acknowledge(const QString &udi, const QVector<EarlyWarnings::Warning> &warnings)
{
    Counters accepted;
    for (const EarlyWarnings::Warning &warning : warnings) {
        accepted.insert(warning.id, warning.value);
    }
    // Accepting what is accepted already changes nothing: no rewrite of the file, no waiting for
    // the disk.
    const Entry &known = entry(udi);
    if (known.inFile && known.accepted == accepted && known.notified.isEmpty()) {
        return true;
    }
    if (!store(udi, accepted, {})) {
        return false;
    }
    m_entries.insert(udi, {accepted, {}});
    return true;
}

bool Baselines::forgetAccepted(const QString &udi, const QVector<EarlyWarnings::Warning> &warnings)
{
    const Entry &known = entry(udi);
    if (known.accepted.isEmpty()) {
        return true;
    }
    Counters notified = known.notified;
    for (const EarlyWarnings::Warning &warning : warnings) {
        if (!warning.urgent) {
            continue;
        }
        // What the user has seen is shown: only worse than that, or a return, notifies.
        const auto shown = notified.constFind(warning.id);
        const bool worse = shown == notified.cend()
            || (warning.whileBelow ? warning.value < *shown : warning.value > *shown);
        if (worse) {
            notified.insert(warning.id, warning.value);
        }
    }
    if (!store(udi, {}, notified)) {
        return false;
    }
    m_entries.insert(udi, {{}, notified});
    return true;
}

QHash<QString, qint64> Baselines::accepted(const QString &udi)
{
    return entry(udi).accepted;
}
