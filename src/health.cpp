// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's health object: the report's facts, tables and warnings as bus values, and its methods.
#include "health.h"

#include "device.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace {

// Above this a double no longer holds every integer, so a JSON number there is not trusted.
constexpr double exactIntegerBound = 9007199254740992.0; // 2^53

// The integer a JSON value holds, or nothing for another type, a fraction or a number too large.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (std::trunc(number) != number || std::fabs(number) >= exactIntegerBound) {
        return std::nullopt;
    }
    return qint64(number);
}

// Members copied into a record only where the report has them with the right type: a missing
// member stays missing, as the interface documents, rather than becoming a zero.
void insertInteger(QVariantMap &record, const QString &key, const QJsonValue &value, bool asInt = false)
{
    if (const std::optional<qint64> number = integerOf(value)) {
        if (asInt && (*number < INT_MIN || *number > INT_MAX)) {
            return;
        }
        record.insert(key, asInt ? QVariant(int(*number)) : QVariant(qlonglong(*number)));
    }
}

void insertText(QVariantMap &record, const QString &key, const QJsonValue &value)
{
    if (value.isString()) {
        record.insert(key, value.toString());
    }
}

void insertBool(QVariantMap &record, const QString &key, const QJsonValue &value)
{
    if (value.isBool()) {
        record.insert(key, value.toBool());
    }
}

QVariantMap nameValue(const QString &name, qint64 value)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("value"), qlonglong(value)}};
}

// Every integer member of a flat object as {name, value}, prefixed; other members are left out.
void appendCounters(QList<QVariantMap> &records, const QJsonObject &object, const QString &prefix = {})
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (const std::optional<qint64> number = integerOf(it.value())) {
            records.append(nameValue(prefix + it.key(), *number));
        }
    }
}

QList<QVariantMap> attributesOf(const QJsonObject &report)
{
    QList<QVariantMap> records;
    const QJsonValue ata = report.value(QLatin1String("ata_smart_attributes")).toObject().value(QLatin1String("table"));
    if (ata.isArray()) {
        for (const QJsonValue &entry : ata.toArray()) {
            const QJsonObject attribute = entry.toObject();
            const QJsonObject flags = attribute.value(QLatin1String("flags")).toObject();
            const QJsonObject raw = attribute.value(QLatin1String("raw")).toObject();
            QVariantMap record;
            insertInteger(record, QStringLiteral("id"), attribute.value(QLatin1String("id")), true);
            insertText(record, QStringLiteral("name"), attribute.value(QLatin1String("name")));
            insertInteger(record, QStringLiteral("value"), attribute.value(QLatin1String("value")), true);
            insertInteger(record, QStringLiteral("worst"), attribute.value(QLatin1String("worst")), true);
            insertInteger(record, QStringLiteral("thresh"), attribute.value(QLatin1String("thresh")), true);
            insertInteger(record, QStringLiteral("raw"), raw.value(QLatin1String("value")));
            insertText(record, QStringLiteral("rawString"), raw.value(QLatin1String("string")));
            insertInteger(record, QStringLiteral("flags"), flags.value(QLatin1String("value")), true);
            insertBool(record, QStringLiteral("prefailure"), flags.value(QLatin1String("prefailure")));
            insertText(record, QStringLiteral("whenFailed"), attribute.value(QLatin1String("when_failed")));
            if (!record.isEmpty()) {
                records.append(record);
            }
        }
        return records;
    }
    const QJsonValue nvme = report.value(QLatin1String("nvme_smart_health_information_log"));
    if (nvme.isObject()) {
        appendCounters(records, nvme.toObject());
        return records;
    }
    // SCSI: the grown defects and the error counters of each direction.
    if (const std::optional<qint64> defects = integerOf(report.value(QLatin1String("scsi_grown_defect_list")))) {
        records.append(nameValue(QStringLiteral("grown_defect_list"), *defects));
    }
    const QJsonObject counters = report.value(QLatin1String("scsi_error_counter_log")).toObject();
    for (auto it = counters.constBegin(); it != counters.constEnd(); ++it) {
        appendCounters(records, it.value().toObject(), it.key() + QLatin1Char('.'));
    }
    return records;
}

QList<QVariantMap> selfTestsOf(const QJsonObject &report)
{
    QList<QVariantMap> records;
    const QJsonObject ata = report.value(QLatin1String("ata_smart_self_test_log")).toObject();
    for (const char *log : {"standard", "extended"}) {
        for (const QJsonValue &entry : ata.value(QLatin1String(log)).toObject().value(QLatin1String("table")).toArray()) {
            const QJsonObject test = entry.toObject();
            const QJsonObject status = test.value(QLatin1String("status")).toObject();
            QVariantMap record;
            insertText(record, QStringLiteral("type"), test.value(QLatin1String("type")).toObject().value(QLatin1String("string")));
            insertText(record, QStringLiteral("status"), status.value(QLatin1String("string")));
            insertBool(record, QStringLiteral("passed"), status.value(QLatin1String("passed")));
            insertInteger(record, QStringLiteral("lifetimeHours"), test.value(QLatin1String("lifetime_hours")));
            if (!record.isEmpty()) {
                records.append(record);
            }
        }
    }
    const QJsonObject nvme = report.value(QLatin1String("nvme_self_test_log")).toObject();
    for (const QJsonValue &entry : nvme.value(QLatin1String("table")).toArray()) {
        const QJsonObject test = entry.toObject();
        const QJsonObject result = test.value(QLatin1String("self_test_result")).toObject();
        QVariantMap record;
        insertText(record, QStringLiteral("type"),
                   test.value(QLatin1String("self_test_code")).toObject().value(QLatin1String("string")));
        insertText(record, QStringLiteral("status"), result.value(QLatin1String("string")));
        // NVMe's result 0 is "completed without error"; the log has no flag of its own.
        if (const std::optional<qint64> code = integerOf(result.value(QLatin1String("value")))) {
            record.insert(QStringLiteral("passed"), *code == 0);
        }
        insertInteger(record, QStringLiteral("lifetimeHours"), test.value(QLatin1String("power_on_hours")));
        if (!record.isEmpty()) {
            records.append(record);
        }
    }
    return records;
}

template<typename T, typename Signal>
void assign(DriveHealth *object, T &member, const T &value, Signal changed)
{
    if (member == value) {
        return;
    }
    member = value;
    Q_EMIT(object->*changed)();
}

} // namespace

// One Refresh call waiting for its outcome: whichever comes first, the outcome or the object's
// end, answers it; the other finds it answered.
struct DriveHealth::PendingReply {
    QDBusConnection connection;
    QDBusMessage call;
    bool answered = false;

    void answer(const QString &error)
    {
        if (answered) {
            return;
        }
        answered = true;
        connection.send(error.isEmpty() ? call.createReply()
                                        : call.createErrorReply(QLatin1String(DriveHealth::failedError), error));
    }
};

DriveHealth::DriveHealth(const Device &device, HealthActions &actions, WarningText warningText, QObject *parent)
    : QObject(parent)
    , m_udi(device.udi())
    , m_path(device.path())
    , m_actions(actions)
    , m_warningText(std::move(warningText))
{
    setObjectName(device.objectName());
}

DriveHealth::~DriveHealth()
{
    for (const std::shared_ptr<PendingReply> &pending : qAsConst(m_pendingReplies)) {
        pending->answer(QStringLiteral("The drive is gone"));
    }
}

QString DriveHealth::udi() const
{
    return m_udi;
}

QString DriveHealth::path() const
{
    return m_path;
}

QString DriveHealth::kind() const
{
    return m_kind;
}

QString DriveHealth::serial() const
{
    return m_serial;
}

QString DriveHealth::firmware() const
{
    return m_firmware;
}

qint64 DriveHealth::capacity() const
{
    return m_capacity;
}

int DriveHealth::temperature() const
{
    return m_temperature;
}

int DriveHealth::temperatureWarning() const
{
    return m_temperatureWarning;
}

qint64 DriveHealth::powerOnHours() const
{
    return m_powerOnHours;
}

qint64 DriveHealth::lastRead() const
{
    return m_lastRead;
}

QList<QVariantMap> DriveHealth::warnings() const
{
    return m_warnings;
}

QList<QVariantMap> DriveHealth::attributes() const
{
    return m_attributes;
}

QList<QVariantMap> DriveHealth::selfTests() const
{
    return m_selfTests;
}

void DriveHealth::update(const QJsonObject &report, const EarlyWarnings::Assessment &assessment,
                         const QHash<QString, qint64> &accepted, const QDateTime &readTime)
{
    m_warningList = assessment.warnings;
    m_accepted = accepted;
    assign(this, m_kind, EarlyWarnings::kindName(assessment.kind), &DriveHealth::kindChanged);
    assign(this, m_serial, assessment.serial, &DriveHealth::serialChanged);
    assign(this, m_firmware, assessment.firmware, &DriveHealth::firmwareChanged);
    assign(this, m_capacity, assessment.capacity.value_or(unknownNumber), &DriveHealth::capacityChanged);
    assign(this, m_temperature, assessment.temperature.current.value_or(unknownTemperature),
           &DriveHealth::temperatureChanged);
    assign(this, m_temperatureWarning, assessment.temperature.warning.value_or(unknownTemperature),
           &DriveHealth::temperatureWarningChanged);
    assign(this, m_powerOnHours, assessment.powerOnHours.value_or(unknownNumber), &DriveHealth::powerOnHoursChanged);
    assign(this, m_lastRead, readTime.isValid() ? readTime.toSecsSinceEpoch() : unknownNumber,
           &DriveHealth::lastReadChanged);
    assign(this, m_warnings, warningRecords(), &DriveHealth::warningsChanged);
    assign(this, m_attributes, attributesOf(report), &DriveHealth::attributesChanged);
    assign(this, m_selfTests, selfTestsOf(report), &DriveHealth::selfTestsChanged);
}

void DriveHealth::setAccepted(const QHash<QString, qint64> &accepted)
{
    m_accepted = accepted;
    assign(this, m_warnings, warningRecords(), &DriveHealth::warningsChanged);
}

QList<QVariantMap> DriveHealth::warningRecords() const
{
    QList<QVariantMap> records;
    for (const EarlyWarnings::Warning &warning : m_warningList) {
        records.append({{QStringLiteral("id"), warning.id},
                        {QStringLiteral("value"), qlonglong(warning.value)},
                        {QStringLiteral("threshold"), qlonglong(warning.threshold)},
                        {QStringLiteral("accepted"), qlonglong(m_accepted.value(warning.id, unknownNumber))},
                        {QStringLiteral("urgent"), warning.urgent},
                        {QStringLiteral("text"), m_warningText(warning)},
                        {QStringLiteral("member"), warning.member}});
    }
    return records;
}

void DriveHealth::Refresh()
{
    if (!calledFromDBus()) {
        return;
    }
    setDelayedReply(true);
    auto pending = std::make_shared<PendingReply>(PendingReply{connection(), message()});
    m_pendingReplies.append(pending);
    // The callback holds no pointer to this object: it may come after the object is gone.
    m_actions.refresh(m_udi, message().isInteractiveAuthorizationAllowed(), [pending](const QString &error) {
        pending->answer(error);
    });
    // Answered ones are dropped here, those answered synchronously included, so the list stays short.
    m_pendingReplies.erase(std::remove_if(m_pendingReplies.begin(), m_pendingReplies.end(),
                                          [](const std::shared_ptr<PendingReply> &p) { return p->answered; }),
                           m_pendingReplies.end());
}

void DriveHealth::Acknowledge()
{
    if (!calledFromDBus()) {
        return;
    }
    const QString error = m_actions.acknowledge(m_udi);
    if (!error.isEmpty()) {
        sendErrorReply(QLatin1String(failedError), error);
        return;
    }
    setAccepted(m_actions.accepted(m_udi));
}
