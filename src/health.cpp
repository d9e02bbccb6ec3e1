// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's health object: the report's facts, tables and warnings as bus values, and its methods.
#include "health.h"

#include "device.h"
#include "smartdata.h"
#include "wirenames.h"

#include <warningtexts.h>

#include <QDataStream>
#include <QIODevice>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>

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
    // A missing member arrives as an undefined value and ends here too, so callers need not test
    // for it first.
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    // 5.0 passes and 5.5 does not. The bound itself is refused as well, because 2^53 + 1 rounds to
    // the same double and the two could not be told apart.
    if (std::trunc(number) != number || std::fabs(number) >= exactIntegerBound) {
        return std::nullopt;
    }
    // Exact after the checks above: no fraction is cut off and the number fits.
    return qint64(number);
}

// Members copied into a record only where the report has them with the right type: a missing
// member stays missing, as the interface documents, rather than becoming a zero.
void insertInteger(QVariantMap &record, const QString &key, const QJsonValue &value, bool asInt = false)
{
    // `asInt` picks the type that goes over the bus, 32 bits or 64. A reader of the record depends
    // on it, so a key should keep its width.
    if (const std::optional<qint64> number = integerOf(value)) {
        // A number outside the 32-bit range is left out rather than cut: 3000000000 is dropped
        // with `asInt` and kept without it.
        if (asInt && (*number < INT_MIN || *number > INT_MAX)) {
            return;
        }
        record.insert(key, asInt ? QVariant(int(*number)) : QVariant(qlonglong(*number)));
    }
}

void insertText(QVariantMap &record, const QString &key, const QJsonValue &value)
{
    // An empty text is still a text and is kept; only another type or a missing member is left
    // out.
    if (value.isString()) {
        record.insert(key, value.toString());
    }
}

void insertBool(QVariantMap &record, const QString &key, const QJsonValue &value)
{
    // A false is kept, so readers can tell "no" from "not reported".
    if (value.isBool()) {
        record.insert(key, value.toBool());
    }
}

// The record form shared by the NVMe and the SCSI counters, which have no thresholds or flags as
// ATA attributes do.
QVariantMap nameValue(const QString &name, qint64 value)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("value"), qlonglong(value)}};
}

// Every integer member of a flat object as {name, value}, prefixed; other members are left out.
void appendCounters(QList<QVariantMap> &records, const QJsonObject &object, const QString &prefix = {})
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // A nested object or array is no integer and is passed over, not descended into.
        if (const std::optional<qint64> number = integerOf(it.value())) {
            records.append(nameValue(prefix + it.key(), *number));
        }
    }
}

// The long record lists are kept serialised: as maps they cost a node per member, several times
// the bytes, and each drive holds them until its next read. The stream keeps every value's type.
constexpr QDataStream::Version packVersion = QDataStream::Qt_5_15;

// update() compares these bytes to see whether a list changed. That works because a map is written
// in the order of its keys, so equal records give equal bytes.
QByteArray packed(const QList<QVariantMap> &records)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Has to be the version unpacked() sets, or the bytes would be read by other rules than they
    // were written by.
    stream.setVersion(packVersion);
    stream << records;
    // The stream writes through a buffer on `bytes`; closing it ends the writing before the array
    // is resized below.
    stream.device()->close();
    bytes.squeeze(); // grown by doubling while written
    return bytes;
}

// The reverse of packed(). An empty byte array gives an empty list.
QList<QVariantMap> unpacked(const QByteArray &bytes)
{
    QList<QVariantMap> records;
    QDataStream stream(bytes);
    stream.setVersion(packVersion);
    stream >> records;
    return records;
}

// The kind of report is told by which section it holds, tried in the order ATA, NVMe, SCSI. The
// first two return at once, so records of different kinds are not mixed; a report with none of
// them gives an empty list.
QList<QVariantMap> attributesOf(const QJsonObject &report)
{
    QList<QVariantMap> records;
    // Each step through a missing member yields an empty object, so the chain needs no checks in
    // between.
    const QJsonValue ata = report.value(QLatin1String("ata_smart_attributes")).toObject().value(QLatin1String("table"));
    // An empty table counts as ATA as well and ends the search with no records.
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
            // The one number here kept in 64 bits, as raw values can exceed 32. The text form goes
            // along in rawString, since one raw value may pack several numbers.
            insertInteger(record, QStringLiteral("raw"), raw.value(QLatin1String("value")));
            insertText(record, QStringLiteral("rawString"), raw.value(QLatin1String("string")));
            insertInteger(record, QStringLiteral("flags"), flags.value(QLatin1String("value")), true);
            insertBool(record, QStringLiteral("prefailure"), flags.value(QLatin1String("prefailure")));
            insertText(record, QStringLiteral("whenFailed"), attribute.value(QLatin1String("when_failed")));
            // An entry that is no object, or has none of these members, leaves the record empty
            // and is not listed.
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
        // The direction becomes part of the name, so a counter that exists for both stays
        // distinct: "read." before one and "write." before the other.
        appendCounters(records, it.value().toObject(), it.key() + QLatin1Char('.'));
    }
    return records;
}

// What the window needs to say a logged test in words of its own: its type and state by their
// bus names, and of a failed one what it found and where.
void insertLogged(QVariantMap &record, const SelfTests::Status &status)
{
    // An unknown type leaves the key out rather than giving a name for it; the state below is
    // always written.
    if (status.type != SelfTests::Type::Unknown) {
        record.insert(QStringLiteral("test"), SelfTests::typeName(status.type));
    }
    record.insert(QStringLiteral("state"), SelfTests::stateName(status.state));
    // A negative number stands for "not given". Zero is a real value, both here and for the block
    // address below, hence the comparison with >= 0.
    if (status.percentRemaining >= 0) {
        record.insert(QStringLiteral("percentRemaining"), status.percentRemaining);
    }
    if (status.failingLba >= 0) {
        record.insert(QStringLiteral("failingLba"), qlonglong(status.failingLba));
    }
    if (const QString finding = SelfTests::findingName(status); !finding.isEmpty()) {
        record.insert(QStringLiteral("finding"), finding);
    }
}

// ATA and NVMe logs are brought to the same keys, so a reader handles one form. A report holds
// whichever log its drive has; the missing one adds nothing.
QList<QVariantMap> selfTestsOf(const QJsonObject &report)
{
    QList<QVariantMap> records;
    const QJsonObject ata = report.value(QLatin1String("ata_smart_self_test_log")).toObject();
    // Entries of the standard log come before those of the extended one, each in the order of the
    // report.
    for (const char *log : {"standard", "extended"}) {
        for (const QJsonValue &entry : ata.value(QLatin1String(log)).toObject().value(QLatin1String("table")).toArray()) {
            const QJsonObject test = entry.toObject();
            const QJsonObject status = test.value(QLatin1String("status")).toObject();
            QVariantMap record;
            insertText(record, QStringLiteral("type"), test.value(QLatin1String("type")).toObject().value(QLatin1String("string")));
            insertText(record, QStringLiteral("status"), status.value(QLatin1String("string")));
            insertBool(record, QStringLiteral("passed"), status.value(QLatin1String("passed")));
            insertInteger(record, QStringLiteral("lifetimeHours"), test.value(QLatin1String("lifetime_hours")));
            // Tested before insertLogged(), which always writes a state: after it, an entry with
            // nothing in it would no longer look empty.
            if (!record.isEmpty()) {
                insertLogged(record, SelfTests::ataLogEntry(test));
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
            // Written only when the result is a whole number: 0 gives true, any other number
            // false, and no number leaves the key out.
            record.insert(QStringLiteral("passed"), *code == 0);
        }
        // NVMe's name for the hours differs from ATA's; the record uses the one key for both.
        insertInteger(record, QStringLiteral("lifetimeHours"), test.value(QLatin1String("power_on_hours")));
        // As for ATA, the test for an empty record has to come before the state is added.
        if (!record.isEmpty()) {
            insertLogged(record, SelfTests::nvmeLogEntry(test));
            records.append(record);
        }
    }
    return records;
}

// smartctl's own signs of trouble: the warning bits of its exit status, by their bus names.
QStringList signsOf(const QJsonObject &report)
{
    static const std::pair<SMART::Failure, const char *> names[] = {
        {SMART::Failure::Prefail, "attributes-failing"},
        {SMART::Failure::PastPrefail, "attributes-failed-before"},
        {SMART::Failure::ErrorsRecorded, "error-log"},
        {SMART::Failure::SelfTestErrors, "self-test-log"},
    };
    // Without the smartctl section an empty object is decoded.
    const SMART::Failures failures = SMARTCtlData(report.value(QLatin1String("smartctl")).toObject()).failure();
    QStringList signs;
    // Goes by the table and not by the bits, so the same set of bits always gives the same list
    // and update() sees no change. Bits that are not in the table are ignored.
    for (const auto &[failure, name] : names) {
        if (failures.testFlag(failure)) {
            signs.append(QLatin1String(name));
        }
    }
    return signs;
}

// Turns the general map of variants into the typed map the property has, under the same keys.
DriveHealth::Minutes minutesOf(const QJsonObject &report)
{
    DriveHealth::Minutes minutes;
    const QVariantMap given = SelfTests::minutes(report);
    for (auto it = given.constBegin(); it != given.constEnd(); ++it) {
        minutes.insert(it.key(), it.value().toInt());
    }
    return minutes;
}

// Sets a property and tells the bus side about it only when the value differs, so that a reread
// with the same result stays silent. Both values share the type T, which is why unknown numbers
// are passed in the member's own type.
template<typename T, typename Signal>
void assign(DriveHealth *object, T &member, const T &value, Signal changed)
{
    if (member == value) {
        return;
    }
    // Stored before the signal, so that a slot reading the property back gets the new value.
    member = value;
    Q_EMIT(object->*changed)();
}

} // namespace

// One Refresh call waiting for its outcome: whichever comes first, the outcome or the object's
// end, answers it; the other finds it answered.
struct DriveHealth::PendingReply {
    // Both this and the message are copies taken during the call: QDBusContext offers them only
    // while the method runs, and the answer comes later.
    QDBusConnection connection;
    // Besides making the reply, it tells which method was called and by which connection;
    // Refresh() counts the waiting calls by these.
    QDBusMessage call;
    // Goes from false to true once and never back.
    bool answered = false;

    // An empty error means success and sends a reply without values, which suits methods that
    // return nothing.
    void answer(const QString &error)
    {
        if (answered) {
            return;
        }
        // Set ahead of the sending, so that a later outcome finds the call closed: a call gets one
        // reply.
        answered = true;
        connection.send(error.isEmpty() ? call.createReply()
                                        : call.createErrorReply(WireNames::failedError, error));
    }
};

// The device is only read here; the object keeps its UDI and path, not the device.
DriveHealth::DriveHealth(const Device &device, HealthActions &actions, WarningText warningText, QObject *parent)
    : QObject(parent)
    , m_udi(device.udi())
    , m_path(device.path())
    , m_actions(actions)
    , m_warningText(std::move(warningText))
{
    setObjectName(device.objectName());
}

// Unlike the logged records, this one always has all its keys, with the unknown numbers passed on
// as the status gives them.
QVariantMap DriveHealth::selfTestRecord(const SelfTests::Status &status, SelfTests::Type startedType)
{
    SelfTests::Status shown = status;
    // A drive may report that a test runs without saying which. The type that was started through
    // this object then fills the gap; a type the report names itself is left alone.
    if (shown.state == SelfTests::State::Running && shown.type == SelfTests::Type::Unknown) {
        shown.type = startedType;
    }
    return {{QStringLiteral("state"), SelfTests::stateName(shown.state)},
            {QStringLiteral("type"), SelfTests::typeName(shown.type)},
            {QStringLiteral("percentRemaining"), shown.percentRemaining},
            {QStringLiteral("failingLba"), qlonglong(shown.failingLba)},
            {QStringLiteral("finding"), SelfTests::findingName(shown)},
            {QStringLiteral("text"), WarningTexts::selfTestSentence(shown)}};
}

// Whoever still waits gets an answer instead of running into a timeout. A callback that arrives
// afterwards finds the call answered and sends nothing.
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

// Seconds since the epoch, or unknownNumber when the read had no valid time.
qint64 DriveHealth::lastRead() const
{
    return m_lastRead;
}

QList<QVariantMap> DriveHealth::warnings() const
{
    return m_warnings;
}

// The list is rebuilt from its bytes on each call, so a caller that needs it repeatedly should
// keep the result.
QList<QVariantMap> DriveHealth::attributes() const
{
    return unpacked(m_attributes);
}

QList<QVariantMap> DriveHealth::selfTests() const
{
    return unpacked(m_selfTests);
}

QStringList DriveHealth::signs() const
{
    return m_signs;
}

QVariantMap DriveHealth::selfTest() const
{
    return m_selfTest;
}

DriveHealth::Minutes DriveHealth::selfTestMinutes() const
{
    return m_selfTestMinutes;
}

bool DriveHealth::isAsleep() const
{
    return m_asleep;
}

// Changes this flag only: the facts, warnings and tables of the last report stay readable while
// the drive sleeps.
void DriveHealth::setAsleep(bool asleep)
{
    assign(this, m_asleep, asleep, &DriveHealth::asleepChanged);
}

// Takes over a new report. The order matters in two places: what warningRecords() reads must be
// set before the warnings are built, and the started type must be settled before the self-test
// record. Each property announces its own change.
void DriveHealth::update(const QJsonObject &report, const EarlyWarnings::Assessment &assessment,
                         const QHash<QString, qint64> &accepted, const QDateTime &readTime,
                         const Trends::ByWarning &trends)
{
    // These three are the input of warningRecords() and are kept so that setAccepted() can build
    // the warnings again without a report.
    m_warningList = assessment.warnings;
    m_accepted = accepted;
    m_trends = trends;
    assign(this, m_kind, EarlyWarnings::kindName(assessment.kind), &DriveHealth::kindChanged);
    assign(this, m_serial, assessment.serial, &DriveHealth::serialChanged);
    assign(this, m_firmware, assessment.firmware, &DriveHealth::firmwareChanged);
    // Values the report lacks are shown as the fixed "unknown" number, since a property cannot be
    // left out as a record's member can.
    assign(this, m_capacity, assessment.capacity.value_or(unknownNumber), &DriveHealth::capacityChanged);
    assign(this, m_temperature, assessment.temperature.current.value_or(unknownTemperature),
           &DriveHealth::temperatureChanged);
    assign(this, m_temperatureWarning, assessment.temperature.warning.value_or(unknownTemperature),
           &DriveHealth::temperatureWarningChanged);
    assign(this, m_powerOnHours, assessment.powerOnHours.value_or(unknownNumber), &DriveHealth::powerOnHoursChanged);
    // Has to precede the warnings: their texts are worded for the day of this read.
    assign(this, m_lastRead, readTime.isValid() ? readTime.toSecsSinceEpoch() : unknownNumber,
           &DriveHealth::lastReadChanged);
    assign(this, m_warnings, warningRecords(), &DriveHealth::warningsChanged);
    // Packed first and then compared as bytes, so an unchanged table costs no signal.
    assign(this, m_attributes, packed(attributesOf(report)), &DriveHealth::attributesChanged);
    assign(this, m_selfTests, packed(selfTestsOf(report)), &DriveHealth::selfTestsChanged);
    assign(this, m_signs, signsOf(report), &DriveHealth::signsChanged);
    m_selfTestStatus = SelfTests::status(report);
    // Once no test runs, the remembered type is dropped; otherwise it would be given to a later
    // test that was started elsewhere.
    if (m_selfTestStatus.state != SelfTests::State::Running) {
        m_startedType = SelfTests::Type::Unknown;
    }
    assign(this, m_selfTest, selfTestRecord(m_selfTestStatus, m_startedType), &DriveHealth::selfTestChanged);
    assign(this, m_selfTestMinutes, minutesOf(report), &DriveHealth::selfTestMinutesChanged);
    // A report came in, so the drive is taken as awake.
    setAsleep(false);
}

// For a change of the accepted values alone. The warnings are built again from the last assessment
// and trends, and the drive is not read.
void DriveHealth::setAccepted(const QHash<QString, qint64> &accepted)
{
    m_accepted = accepted;
    assign(this, m_warnings, warningRecords(), &DriveHealth::warningsChanged);
}

QList<QVariantMap> DriveHealth::warningRecords() const
{
    // The day of the last read rather than the present one, so that rebuilding the warnings later
    // words them the same. Only without a known read time does the clock decide.
    const QDate today = m_lastRead >= 0 ? QDateTime::fromSecsSinceEpoch(m_lastRead).date() : QDate::currentDate();
    QList<QVariantMap> records;
    for (const EarlyWarnings::Warning &warning : m_warningList) {
        // A warning without a trend gets a default one, so its fields can be read without a check.
        const Trends::Trend trend = m_trends.value(warning.id);
        // Looked up with find and not with value(), which would make "accepted at 0" and "not
        // accepted" the same. The record shows the latter as unknownNumber, while the text
        // function gets no value at all.
        const auto accepted = m_accepted.constFind(warning.id);
        QVariantMap record{{QStringLiteral("id"), warning.id},
                           {QStringLiteral("value"), qlonglong(warning.value)},
                           {QStringLiteral("threshold"), qlonglong(warning.threshold)},
                           {QStringLiteral("accepted"), qlonglong(accepted == m_accepted.cend() ? unknownNumber : *accepted)},
                           {QStringLiteral("urgent"), warning.urgent},
                           {QStringLiteral("text"),
                            m_warningText(warning, trend,
                                          accepted == m_accepted.cend() ? std::nullopt : std::optional<qint64>(*accepted), today)},
                           {QStringLiteral("member"), warning.member},
                           {QStringLiteral("since"), qlonglong(trend.since)},
                           {QStringLiteral("stableSince"), qlonglong(trend.stableSince)},
                           {QStringLiteral("trend"), Trends::kindName(trend.kind)}};
        // Present only when there is an earlier point; the same goes for the start of the rise
        // below. A reader has to test for both keys.
        if (trend.previous) {
            record.insert(QStringLiteral("previous"),
                          QVariant::fromValue(OrvoDBusHistoryPoint{trend.previous->time, trend.previous->value}));
        }
        if (trend.riseStart) {
            record.insert(QStringLiteral("riseStart"),
                          QVariant::fromValue(OrvoDBusHistoryPoint{trend.riseStart->time, trend.riseStart->value}));
        }
        records.append(record);
    }
    return records;
}

// To be called at most once in a bus call, and only during one, as it takes the connection and the
// message of the current call. From then on the caller is answered by the returned function or by
// the destructor, whichever comes first.
HealthActions::Done DriveHealth::delayedReply()
{
    // Keeps QtDBus from sending its own reply when the method returns, which would report success
    // before the outcome is known.
    setDelayedReply(true);
    auto pending = std::make_shared<PendingReply>(PendingReply{connection(), message()});
    // Shared with the callback: this list lets the destructor answer the call, while the
    // callback's copy keeps the entry alive even after the object is gone.
    m_pendingReplies.append(pending);
    // The callback may come after this object is gone: it reaches the object only through a
    // guarded pointer, and drops the answered call at once, so nothing is kept once answered.
    QPointer<DriveHealth> self(this);
    return [pending, self](const QString &error) {
        pending->answer(error);
        if (self) {
            // Makes room again in the limits that Refresh() checks. A second run would find
            // nothing to remove.
            self->m_pendingReplies.removeOne(pending);
        }
    };
}

// Starts or joins a read and answers once it has ended. The refusals come first, so that a refused
// call leaves no entry in the waiting list.
void DriveHealth::Refresh()
{
    // A call from inside the program has no message to read or answer, so it does nothing.
    if (!calledFromDBus()) {
        return;
    }
    const QDBusMessage call = message();
    if (!call.isReplyRequired()) {
        // Nobody waits for the answer: the read is started or joined all the same, holding nothing.
        m_actions.refresh(m_udi, call.isInteractiveAuthorizationAllowed(), {});
        return;
    }
    // The list also holds waiting self-test calls, which must not count against the limits for
    // Refresh.
    const auto isRefresh = [](const std::shared_ptr<PendingReply> &pending) {
        return pending->call.member() == QLatin1String("Refresh");
    };
    // The sender's name on the bus, which tells one connection from another.
    const QString caller = call.service();
    // One waiting call per connection is all a client needs to learn the outcome; a second one
    // of the same connection would only be a copy of it to keep.
    if (std::any_of(m_pendingReplies.cbegin(), m_pendingReplies.cend(), [&](const std::shared_ptr<PendingReply> &pending) {
            return isRefresh(pending) && pending->call.service() == caller;
        })) {
        // An error with a standard bus name, for which the clients' error table has words about an
        // earlier request that is still busy.
        sendErrorReply(QDBusError::LimitsExceeded,
                       QStringLiteral("A Refresh of this drive from this connection is waiting already"));
        return;
    }
    // Counts over all connections. With one place left the call is accepted and fills it; the next
    // one is refused until an answer frees a place.
    if (std::count_if(m_pendingReplies.cbegin(), m_pendingReplies.cend(), isRefresh) >= maxWaitingRefreshes) {
        sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("Too many Refresh calls of this drive are waiting"));
        return;
    }
    // The waiting entry is made before refresh() begins, so an outcome reported at once still
    // finds it.
    m_actions.refresh(m_udi, call.isInteractiveAuthorizationAllowed(), delayedReply());
}

// The name is checked before the reply is delayed, so a wrong one is answered at once and does not
// reach the actions.
void DriveHealth::StartSelfTest(const QString &type)
{
    if (!calledFromDBus()) {
        return;
    }
    const std::optional<SelfTests::Type> parsed = SelfTests::typeFromName(type);
    if (!parsed) {
        sendErrorReply(QLatin1String(invalidArgumentError),
                       QStringLiteral("No self-test \"%1\": short, extended or conveyance").arg(type));
        return;
    }
    // Taken while the call's message is at hand, then wrapped by the function below, which has to
    // do one more step before it answers.
    const HealthActions::Done reply = delayedReply();
    QPointer<DriveHealth> self(this);
    const SelfTests::Type started = *parsed;
    // The last argument of this call tells whether the caller allows a password prompt; it is read
    // now, as the message is not available later.
    m_actions.startSelfTest(m_udi, started, message().isInteractiveAuthorizationAllowed(),
                            [reply, self, started](const QString &error) {
                                // Remembered before the reply, so the next report names it.
                                if (error.isEmpty() && self) {
                                    // Only a start that succeeded counts. update() uses the type
                                    // as long as the drive reports a running test and clears it
                                    // afterwards.
                                    self->m_startedType = started;
                                }
                                // Called even when the object is gone: the destructor has answered
                                // by then, and this does nothing more.
                                reply(error);
                            });
}

// The remembered type is not cleared here; the next report that shows no running test does it.
void DriveHealth::AbortSelfTest()
{
    if (!calledFromDBus()) {
        return;
    }
    m_actions.abortSelfTest(m_udi, message().isInteractiveAuthorizationAllowed(), delayedReply());
}

// Answered at once, unlike the self-test methods: the actions fill `history` and return an error
// text, empty on success.
OrvoDBusHistory DriveHealth::History()
{
    OrvoDBusHistory history;
    if (!calledFromDBus()) {
        return history;
    }
    const QString error = m_actions.history(m_udi, history);
    if (!error.isEmpty()) {
        sendErrorReply(WireNames::failedError, error);
        // Not sent: after an error reply QtDBus ignores what the method returns.
        return {};
    }
    return history;
}

void DriveHealth::Acknowledge()
{
    changeAccepted(&HealthActions::acknowledge);
}

void DriveHealth::ForgetAccepted()
{
    changeAccepted(&HealthActions::forgetAccepted);
}

// The common path of Acknowledge() and ForgetAccepted(), which differ only in the action they
// name. On an error the values and warnings shown stay as they were.
void DriveHealth::changeAccepted(QString (HealthActions::*change)(const QString &udi))
{
    if (!calledFromDBus()) {
        return;
    }
    const QString error = (m_actions.*change)(m_udi);
    if (!error.isEmpty()) {
        sendErrorReply(WireNames::failedError, error);
        return;
    }
    // The values are fetched again after the change rather than worked out here, so the warnings
    // show what the actions now hold. warningsChanged follows only if a record differs.
    setAccepted(m_actions.accepted(m_udi));
}
