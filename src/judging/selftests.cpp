// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the self-test status, log and durations out of one smartctl JSON report, ATA and NVMe.
#include "selftests.h"

#include "reportsections.h"

#include <QJsonArray>
#include <QJsonValue>

#include <climits>
#include <cmath>
#include <optional>
#include <utility>

namespace {

using namespace SelfTests;

// A whole number in [0, 2^53), or -1.
qint64 wholeOf(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return -1;
    }
    const double number = value.toDouble();
    // The range is checked before the cast, so the conversion to qint64 cannot overflow. 12.5, -3
    // and 2^53 itself all become -1; from 2^53 on a double no longer holds each whole number
    // exactly.
    if (!std::isfinite(number) || number != std::floor(number) || number < 0 || number >= 9007199254740992.0) {
        return -1;
    }
    return qint64(number);
}

QJsonObject member(const QJsonObject &object, const char *name)
{
    // A missing member, or one that is not an object, gives an empty object. Calls can therefore
    // be nested through absent levels, and the last value() is Undefined, which wholeOf() turns
    // into -1.
    return object.value(QLatin1String(name)).toObject();
}

// ATA log types: 1-3 offline, 129-131 the same in captive mode.
Type ataType(qint64 value)
{
    // The mask drops the captive bit: 129 & 0x7f is 1, a short test. An unknown value of -1
    // becomes 127 and so falls to Unknown.
    switch (value & 0x7f) {
    case 1:
        return Type::Short;
    case 2:
        return Type::Extended;
    case 3:
        return Type::Conveyance;
    default:
        return Type::Unknown;
    }
}

Type nvmeType(qint64 value)
{
    switch (value) {
    case 1:
        return Type::Short;
    case 2:
        return Type::Extended;
    default:
        return Type::Unknown;
    }
}

// One entry of an ATA self-test log.
Status ataEntry(const QJsonObject &entry, const QString &memberName)
{
    Status status;
    const QJsonObject result = member(entry, "status");
    status.member = memberName;
    status.type = ataType(wholeOf(member(entry, "type").value(QLatin1String("value"))));
    status.percentRemaining = int(wholeOf(result.value(QLatin1String("remaining_percent"))));
    status.lifetimeHours = wholeOf(entry.value(QLatin1String("lifetime_hours")));
    const QJsonValue passed = result.value(QLatin1String("passed"));
    const qint64 code = wholeOf(result.value(QLatin1String("value")));
    // A boolean "passed" decides first; the status value picks between Running and Aborted only
    // when there is none.
    if (passed.isBool() && passed.toBool()) {
        status.state = State::Passed;
    } else if (passed.isBool()) {
        status.state = State::Failed;
        // The high nibble is the failure code: a status value of 121 (0x79) gives 7, which
        // findingName() calls "read".
        status.failureCode = code < 0 ? -1 : int(code >> 4);
        status.failingLba = wholeOf(entry.value(QLatin1String("lba")));
    } else if (code >= 0 && (code >> 4) == 15) {
        // Logged while it ran: smartctl read the log in the middle of a test.
        status.state = State::Running;
    } else {
        status.state = State::Aborted;
    }
    return status;
}

Status ataLogged(const ReportSections &report)
{
    // The newer of the two logs' first entries by lifetime hours; the extended one on a tie.
    const QJsonObject logs = report.object(ReportSections::AtaSelfTestLog);
    // Empty until a table has an entry, so that a first entry with unknown hours (-1) is still
    // taken.
    std::optional<Status> newest;
    const std::pair<const char *, QString> tables[] = {
        {"standard", QStringLiteral("ata_smart_self_test_log.standard.table[0]")},
        {"extended", QStringLiteral("ata_smart_self_test_log.extended.table[0]")},
    };
    for (const auto &[log, firstMember] : tables) {
        const QJsonArray table = member(logs, log).value(QLatin1String("table")).toArray();
        if (table.isEmpty()) {
            continue;
        }
        const Status entry = ataEntry(table.first().toObject(), firstMember);
        // The standard log is visited first, so >= lets the extended one win a tie, also when both
        // lack their hours (-1). An extended entry without hours loses to a standard entry that
        // has them.
        if (!newest || entry.lifetimeHours >= newest->lifetimeHours) {
            newest = entry;
        }
    }
    // With both tables empty or absent this is a default Status: State::None, numbers at -1 and no
    // member name.
    return newest.value_or(Status());
}

// One entry of the NVMe self-test log; State::None for an unused one.
Status nvmeEntry(const QJsonObject &entry, const QString &memberName)
{
    Status status;
    status.isNvme = true;
    const qint64 result = wholeOf(member(entry, "self_test_result").value(QLatin1String("value")));
    status.member = memberName;
    status.type = nvmeType(wholeOf(member(entry, "self_test_code").value(QLatin1String("value"))));
    status.lifetimeHours = wholeOf(entry.value(QLatin1String("power_on_hours")));
    switch (result) {
    case 0:
        status.state = State::Passed;
        break;
    case 5:
    case 6:
    case 7:
        status.state = State::Failed;
        status.failureCode = int(result);
        // Stays -1 when the entry names no LBA; failedSelfTest() in the early warnings then
        // reports 1 in its place.
        status.failingLba = wholeOf(entry.value(QLatin1String("lba")));
        break;
    // wholeOf() gives -1 for a missing or malformed result, which counts as no entry rather than
    // as an aborted test.
    case -1:
    case 15: // an unused entry
        status.state = State::None;
        break;
    default:
        status.state = State::Aborted;
        break;
    }
    return status;
}

Status nvmeLogged(const ReportSections &report)
{
    const QJsonArray table = report.object(ReportSections::NvmeSelfTestLog).value(QLatin1String("table")).toArray();
    if (table.isEmpty()) {
        Status none;
        // Set even without an entry, since failedSelfTest() chooses the log's member name by this
        // flag.
        none.isNvme = true;
        return none;
    }
    return nvmeEntry(table.first().toObject(), QStringLiteral("nvme_self_test_log.table[0]"));
}

bool isNvme(const ReportSections &report)
{
    // Either sign is enough: a report without the self-test log still counts as NVMe by its
    // protocol.
    return report.contains(ReportSections::NvmeSelfTestLog)
        || report.object(ReportSections::Device).value(QLatin1String("protocol")).toString() == QLatin1String("NVMe");
}

} // namespace

namespace SelfTests {

QString stateName(State state)
{
    switch (state) {
    case State::Running:
        return QStringLiteral("running");
    case State::Passed:
        return QStringLiteral("passed");
    case State::Failed:
        return QStringLiteral("failed");
    case State::Aborted:
        return QStringLiteral("aborted");
    case State::None:
        break;
    }
    return QStringLiteral("none");
}

// These names are also JSON keys: minutes() looks up polling_minutes by them, so changing one here
// would lose that estimate.
QString typeName(Type type)
{
    switch (type) {
    case Type::Short:
        return QStringLiteral("short");
    case Type::Extended:
        return QStringLiteral("extended");
    case Type::Conveyance:
        return QStringLiteral("conveyance");
    case Type::Unknown:
        break;
    }
    return {};
}

std::optional<Type> typeFromName(const QString &name)
{
    // Compares against typeName() itself, so the two directions cannot drift apart. Unknown is
    // left out of the list, so an empty name gives nullopt.
    for (Type type : {Type::Short, Type::Extended, Type::Conveyance}) {
        if (name == typeName(type)) {
            return type;
        }
    }
    return std::nullopt;
}

Status newestLogged(const QJsonObject &report)
{
    return newestLogged(ReportSections(report));
}

Status newestLogged(const ReportSections &report)
{
    // An ATA entry logged in mid-test is returned as Running here; only status() checks it against
    // the drive's current state.
    return isNvme(report) ? nvmeLogged(report) : ataLogged(report);
}

Status ataLogEntry(const QJsonObject &entry)
{
    // The entry's place in the log is not known here, so the member name stays empty.
    return ataEntry(entry, QString());
}

Status nvmeLogEntry(const QJsonObject &entry)
{
    return nvmeEntry(entry, QString());
}

QString findingName(const Status &status)
{
    if (status.isNvme || status.state != State::Failed) {
        return {};
    }
    switch (status.failureCode) {
    case 5:
        return QStringLiteral("electrical");
    case 6:
        return QStringLiteral("servo");
    case 7:
        return QStringLiteral("read");
    case 8:
        return QStringLiteral("handling");
    default:
        break;
    }
    return {};
}

int failureCodeOf(const QString &finding)
{
    // Indexed by code - 5, so the order must match the cases in findingName(): "read" is at index
    // 2 and gives 7.
    static const char *const names[] = {"electrical", "servo", "read", "handling"};
    for (int code = 5; code <= 8; ++code) {
        if (finding == QLatin1String(names[code - 5])) {
            return code;
        }
    }
    return -1;
}

// Looks for a running test first and falls back to the newest logged one, with separate paths for
// NVMe and ATA.
Status status(const QJsonObject &object)
{
    const ReportSections report(object);
    if (isNvme(report)) {
        const QJsonObject log = report.object(ReportSections::NvmeSelfTestLog);
        const qint64 operation = wholeOf(member(log, "current_self_test_operation").value(QLatin1String("value")));
        // Excludes both 0, no test running, and -1, a missing or malformed member.
        if (operation > 0) {
            Status running;
            running.isNvme = true;
            running.state = State::Running;
            running.type = nvmeType(operation);
            const qint64 done = wholeOf(log.value(QLatin1String("current_self_test_completion_percent")));
            // NVMe reports the part done, Status holds the part left: 30 done gives 70. Anything
            // outside 0 to 100 is unknown.
            running.percentRemaining = done >= 0 && done <= 100 ? int(100 - done) : -1;
            return running;
        }
        return nvmeLogged(report);
    }
    const QJsonObject current = member(member(report.object(ReportSections::AtaSmartData), "self_test"), "status");
    const qint64 code = wholeOf(current.value(QLatin1String("value")));
    if (code >= 0 && (code >> 4) == 15) {
        Status running;
        running.state = State::Running;
        const qint64 remaining = wholeOf(current.value(QLatin1String("remaining_percent")));
        // Without remaining_percent the low nibble counts the tenths left: 249 (0xF9) has 15 above
        // and 9 below, so 90 percent.
        running.percentRemaining = remaining >= 0 ? int(remaining) : int((code & 0x0f) * 10);
        return running;
    }
    Status logged = ataLogged(report);
    if (logged.state == State::Running) {
        // The drive's own status says no test runs now: the logged one ended unrecorded.
        logged.state = State::Aborted;
    }
    return logged;
}

QVariantMap minutes(const QJsonObject &report)
{
    QVariantMap minutes;
    const QJsonObject polling = member(member(member(report, "ata_smart_data"), "self_test"), "polling_minutes");
    for (Type type : {Type::Short, Type::Extended, Type::Conveyance}) {
        const qint64 value = wholeOf(polling.value(typeName(type)));
        // A missing estimate (-1) is left out of the map, and the upper bound keeps the conversion
        // to int exact.
        if (value >= 0 && value <= INT_MAX) {
            minutes.insert(typeName(type), int(value));
        }
    }
    return minutes;
}

std::optional<bool> offers(const QJsonObject &report, Type type)
{
    if (type == Type::Unknown) {
        return false;
    }
    if (isNvme(ReportSections(report))) {
        // NVMe self-tests are short and extended only; whether the controller has them at all is
        // not in smartctl's JSON report, so smartctl is asked and its answer taken.
        if (type == Type::Conveyance) {
            return false;
        }
        return std::nullopt;
    }
    const QJsonObject capabilities = member(member(report, "ata_smart_data"), "capabilities");
    const QJsonValue any = capabilities.value(QLatin1String("self_tests_supported"));
    // Without this flag the report does not tell, which must stay distinct from a plain no.
    if (!any.isBool()) {
        return std::nullopt;
    }
    if (!any.toBool()) {
        return false;
    }
    if (type == Type::Conveyance) {
        const QJsonValue conveyance = capabilities.value(QLatin1String("conveyance_self_test_supported"));
        // The general flag does not settle conveyance tests: without a flag of their own the
        // answer is unknown, not false.
        return conveyance.isBool() ? std::optional<bool>(conveyance.toBool()) : std::nullopt;
    }
    // Short and extended tests rest on the general flag alone.
    return true;
}

} // namespace SelfTests
