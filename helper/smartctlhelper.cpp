// SPDX-License-Identifier: GPL-2.0-or-later
// One call: check its arguments, ask polkit for the caller, run smartctl, reply once.
#include "smartctlhelper.h"

#include "boundedrun.h"
#include "devicename.h"
#include "helperactions.h"
#include "runverdict.h"
#include "selftestarguments.h"
#include "smartctloutput.h"
#include "transport.h"

#include <reportlimits.h>
#include <translation.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

namespace {

const QString errorPrefix = QStringLiteral("org.orvo.hubd.smart.Error.");
const QString polkitService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString polkitPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString polkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
constexpr uint allowUserInteraction = 0x1;
// No time-out of the bus library's own: the helper keeps its own time and cancels the check, and
// until polkit answers, the bus still counts the check against the helper.
constexpr int untilAnswered = std::numeric_limits<int>::max();

// The system bus refuses a larger message and drops the connection that sent it, with every
// call in progress on it. A reply carries two reports of at most maxReportBytes each: the
// JSON report and the text report, each from a run of its own or both from one.
constexpr long long busMessageLimit = 32LL * 1024 * 1024;
static_assert(2 * ReportLimits::maxReportBytes + 1024 * 1024 < busMessageLimit,
              "a reply with two reports of the largest size must fit in one bus message");

using StringMap = QMap<QString, QString>;

QString error(const char *name)
{
    return errorPrefix + QLatin1String(name);
}

} // namespace

// The life of one performAction call after its arguments were found sound: the polkit check,
// the wait for a run, the runs (one after the other, under the one run it was granted, within
// one time-out), the reply, and a given-up check's answer. Owned by the helper; deletes itself
// when ended.
class SmartctlHelper::Call : public QObject
{
public:
    Call(SmartctlHelper *helper, const QDBusMessage &request, uint user, const HelperAction &action,
         const ActionRequest &arguments, const QString &cancellationId)
        : QObject(helper)
        , m_helper(helper)
        , m_request(request)
        , m_user(user)
        , m_action(action)
        , m_arguments(arguments)
        , m_node(arguments.node)
        , m_cancellationId(cancellationId)
        , m_interactive(request.isInteractiveAuthorizationAllowed())
    {
        m_polkitTimer.setSingleShot(true);
        connect(&m_polkitTimer, &QTimer::timeout, this, [this] {
            endWithError(error("Failed"), QStringLiteral("polkit did not answer within %1 s")
                                              .arg(m_helper->m_options.polkitTimeoutMs / 1000.0));
        });
    }

    QString caller() const { return m_request.service(); }
    uint user() const { return m_user; }
    // Its caller has had its answer (or left); a given-up check may still count.
    bool answered() const { return m_stage == Stage::Cancelling || m_stage == Stage::Ended; }
    // Holds an interactive place: its check may wait for the user's agent, and is still open.
    bool waitsForInteraction() const { return m_interactive && m_check; }
    bool running() const { return m_stage == Stage::Running; }

    void authorize()
    {
        m_stage = Stage::Checking;
        QDBusMessage check =
            QDBusMessage::createMethodCall(polkitService, polkitPath, polkitInterface, QStringLiteral("CheckAuthorization"));
        QDBusArgument subject;
        subject.beginStructure();
        subject << QStringLiteral("system-bus-name") << QVariantMap{{QStringLiteral("name"), QVariant::fromValue(caller())}};
        subject.endStructure();
        // Our own text with the path we checked; whatever the caller put in its details is ignored.
        const QString message =
            Translation::message(m_action.messageContext, m_action.messageText).arg(m_node.path).toString();
        const StringMap details{{QStringLiteral("polkit.message"), message}};
        // A password dialog only for a caller that said it may have one: a read in the
        // background must not put one up on its own.
        const uint flags = m_interactive ? allowUserInteraction : 0;
        check << QVariant::fromValue(subject) << m_action.polkitAction << QVariant::fromValue(details) << flags << m_cancellationId;

        m_check = new QDBusPendingCallWatcher(m_helper->m_bus.asyncCall(check, untilAnswered), this);
        connect(m_check, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            m_check = nullptr;
            m_polkitTimer.stop();
            if (m_stage == Stage::Cancelling) {
                release(); // polkit has let go of the check: the bus no longer counts it
                return;
            }
            authorized(watcher->reply());
        });
        m_polkitTimer.start(m_helper->m_options.polkitTimeoutMs);
    }

    // Granted one of the helper's runs: its time-out starts now, for all the runs it makes.
    void run()
    {
        m_stage = Stage::Running;
        m_budget.setRemainingTime(m_helper->m_options.smartctlTimeoutMs, Qt::PreciseTimer);
        if (m_action.runner == HelperAction::Runner::SelfTest) {
            runSelfTest();
        } else {
            read(m_arguments.deviceType, m_arguments.deviceType.isEmpty() ? 0 : -1);
        }
    }

    // The caller left the bus: nobody is left to answer.
    void abandon() { end(QDBusMessage()); }

    void fail(const QString &why) { endWithError(error("Failed"), why); }

private:
    QStringList readArguments(const QString &deviceType, bool json) const
    {
        QStringList arguments{QStringLiteral("--all")};
        if (json) {
            // With `o`, smartctl 7 puts its text report in the JSON report: one run reads the drive.
            arguments << QStringLiteral("--json=co");
        }
        if (m_arguments.noWakeUp) {
            arguments << QStringLiteral("-n") << QStringLiteral("standby");
        }
        if (!deviceType.isEmpty()) {
            arguments << QStringLiteral("-d") << deviceType;
        }
        return arguments << m_node.path;
    }

    // One read with deviceType (empty: smartctl's own choice). nextType is where the USB fallback
    // goes on when this read gives no report: -1 for none (a type the caller gave, or the last).
    void read(const QString &deviceType, int nextType)
    {
        if (!nodeUnchanged()) {
            return;
        }
        startRun(readArguments(deviceType, true), [this, deviceType, nextType](const BoundedRun::Result &json) {
            if (!json.ok) {
                runFailed(json.problem);
                return;
            }
            const bool asleep = m_arguments.noWakeUp && foundAsleep(json.output);
            if (m_firstRead) {
                // A try of the fallback: the first that reads a report (or finds the drive
                // asleep) is the answer; when none does, the read without a type is.
                if (asleep || hasReport(json.output, json.exitCode)) {
                    m_firstRead.reset();
                    answerRead(json, deviceType, asleep);
                } else if (nextType >= 0 && nextType < usbDeviceTypes().size()) {
                    read(usbDeviceTypes().at(nextType), nextType + 1);
                } else {
                    const BoundedRun::Result first = *m_firstRead;
                    m_firstRead.reset();
                    answerRead(first, QString(), false);
                }
                return;
            }
            // Only a USB bridge is helped by the types: a SCSI, SAS or RAID volume without SMART
            // data would get six runs on every read for nothing.
            if (deviceType.isEmpty() && !asleep && needsDeviceType(json.output, json.exitCode)
                && isOnUsb(m_helper->m_options.sysfsDirectory, m_node.device)) {
                m_firstRead = json;
                read(usbDeviceTypes().at(0), 1);
                return;
            }
            answerRead(json, deviceType, asleep);
        });
    }

    void answerRead(const BoundedRun::Result &json, const QString &deviceType, bool asleep)
    {
        const QVariantMap extra{{QStringLiteral("deviceType"), deviceType}, {QStringLiteral("asleep"), asleep}};
        if (std::optional<SplitReport> split = splitOutput(json.output)) {
            reply(json.exitCode, split->report, split->text, extra);
            return;
        }
        // An older smartctl, or a report that does not parse (passed on as it came, for the
        // monitor to judge): the text report needs a run of its own.
        if (m_budget.hasExpired()) {
            reply(json.exitCode, json.output, std::nullopt, extra); // no time left for the text
            return;
        }
        if (!nodeUnchanged()) {
            return;
        }
        startRun(readArguments(deviceType, false), [this, json, extra](const BoundedRun::Result &text) {
            // A failing text report still leaves the JSON report, which is what the monitor judges.
            // All of it: QString::fromUtf8(QByteArray) would stop at the first NUL.
            const std::optional<QString> report =
                text.ok ? std::optional<QString>(QString::fromUtf8(text.output.constData(), text.output.size()))
                        : std::nullopt;
            reply(json.exitCode, json.output, report, extra);
        });
    }

    // smartctl's refusal (a test the drive does not offer, one running already) is its own
    // answer, passed on as it came.
    void runSelfTest()
    {
        if (!nodeUnchanged()) {
            return;
        }
        startRun(selfTestArguments(m_arguments.test, m_arguments.deviceType, m_node.path),
                 [this](const BoundedRun::Result &result) {
            if (!result.ok) {
                runFailed(result.problem);
                return;
            }
            const QVariantMap reply{{QStringLiteral("exitCode"), result.exitCode},
                                    {QStringLiteral("data"), QString::fromUtf8(result.output.constData(), result.output.size())}};
            end(m_request.createReply(QVariant(reply)));
        });
    }

    // Cancelling: answered, its check given up, and polkit's answer to it still to come.
    enum class Stage { Created, Checking, WaitingForRun, Running, Cancelling, Ended };

    void authorized(const QDBusMessage &reply)
    {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // polkit absent, too slow or failing says nothing about the caller: not a refusal.
            endWithError(error("Failed"), QStringLiteral("polkit could not check the authorization: %1: %2")
                                              .arg(reply.errorName(), reply.errorMessage()));
            return;
        }
        if (reply.signature() != QLatin1String("(bba{ss})")) {
            endWithError(error("Failed"),
                         QStringLiteral("polkit answered with the signature \"%1\"").arg(reply.signature()));
            return;
        }
        bool authorized = false;
        bool challenge = false;
        StringMap resultDetails;
        const QDBusArgument result = reply.arguments().at(0).value<QDBusArgument>();
        result.beginStructure();
        result >> authorized >> challenge >> resultDetails;
        result.endStructure();
        if (!authorized) {
            endWithError(error("NotAuthorized"),
                         challenge && !m_request.isInteractiveAuthorizationAllowed()
                             ? QStringLiteral("%1 without authentication, which the caller did not allow")
                                   .arg(m_action.refusal)
                             : m_action.refusal);
            return;
        }
        m_stage = Stage::WaitingForRun;
        m_helper->requestRun(this);
    }

    // The node may have been replaced since it was checked, while polkit or a run took its time.
    bool nodeUnchanged()
    {
        const QString problem = stillTheSame(m_node);
        if (!problem.isEmpty()) {
            endWithError(error("InvalidArgument"), problem);
            return false;
        }
        return true;
    }

    // Each run gets what is left of the call's time-out.
    void startRun(const QStringList &arguments, BoundedRun::Done done)
    {
        const qint64 left = m_budget.remainingTime();
        if (left <= 0) {
            runFailed(QString());
            return;
        }
        const BoundedRun::Limits limits{int(left), ReportLimits::maxReportBytes};
        m_run = new BoundedRun(m_helper->m_options.smartctl, arguments, limits, std::move(done), this);
    }

    void reply(int exitCode, const QByteArray &data, std::optional<QString> text, const QVariantMap &extra)
    {
        QVariantMap reply = extra;
        reply.insert(QStringLiteral("exitCode"), exitCode);
        reply.insert(QStringLiteral("data"), data);
        if (text) {
            // The bus library takes U+0000 for the end of a string and drops what follows.
            text->replace(QChar(0), QChar(QChar::ReplacementCharacter));
            // Bytes that are not UTF-8 become U+FFFD, three bytes each on the bus: a text of junk
            // grows threefold. Past the report limit it is left out like any text report that
            // could not be read, and the reply stays within the bus's limit.
            if (text->toUtf8().size() <= ReportLimits::maxReportBytes) {
                reply.insert(QStringLiteral("cliData"), *text);
            }
        }
        end(m_request.createReply(QVariant(reply)));
    }

    void endWithError(const QString &name, const QString &text) { end(m_request.createErrorReply(name, text)); }

    // A run cut off by the end of the call's time-out says so, whichever of the call's runs it was.
    void runFailed(const QString &problem)
    {
        fail(m_budget.hasExpired() ? QStringLiteral("smartctl did not finish with %1 within %2 s")
                                         .arg(m_node.path)
                                         .arg(m_helper->m_options.smartctlTimeoutMs / 1000.0)
                                   : problem);
    }

    // Sends reply (none when it is invalid), kills a run still going and cancels a check still
    // open, and gives back what the call held; a cancelled check's share once polkit answers it.
    void end(const QDBusMessage &reply)
    {
        if (answered()) {
            return;
        }
        const Stage stage = m_stage;
        m_stage = Stage::Ended;
        if (reply.type() != QDBusMessage::InvalidMessage && !m_helper->m_bus.send(reply)) {
            // Left unanswered, the caller would wait for its time-out.
            qWarning("diskhealth-helper: the reply to %s could not be sent: %s", qUtf8Printable(caller()),
                     qUtf8Printable(m_helper->m_bus.lastError().message()));
            m_helper->m_bus.send(m_request.createErrorReply(error("Failed"), QStringLiteral("The reply could not be sent")));
        }
        m_polkitTimer.stop();
        if (m_run) {
            m_run->cancel();
        }
        if (m_check) {
            QDBusMessage cancel = QDBusMessage::createMethodCall(polkitService, polkitPath, polkitInterface,
                                                                 QStringLiteral("CancelCheckAuthorization"));
            cancel << m_cancellationId;
            // Sent without asking for a reply, which the bus would count against the helper too.
            // polkit answers the check itself at once, with an error.
            m_helper->m_bus.send(cancel);
            m_stage = Stage::Cancelling;
            m_helper->callAnswered();
            return;
        }
        m_helper->callEnded(this);
        if (stage == Stage::Running) {
            m_helper->runEnded();
        }
        deleteLater();
    }

    void release()
    {
        m_stage = Stage::Ended;
        m_helper->callEnded(this);
        deleteLater();
    }

    SmartctlHelper *const m_helper;
    const QDBusMessage m_request;
    const uint m_user;
    const HelperAction &m_action;
    const ActionRequest m_arguments;
    const DeviceNode m_node;
    std::optional<BoundedRun::Result> m_firstRead; // the read without a type, while the fallback tries others
    const QString m_cancellationId;
    const bool m_interactive; // the caller allows interactive authorisation
    QDeadlineTimer m_budget; // the call's time-out, from the run it was granted
    QDBusPendingCallWatcher *m_check = nullptr; // open until polkit answers, given up or not
    QTimer m_polkitTimer;
    QPointer<BoundedRun> m_run; // the one going or last gone; it deletes itself when done
    Stage m_stage = Stage::Created;
};

SmartctlHelper::SmartctlHelper(const Options &options, const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_bus(bus)
{
    qDBusRegisterMetaType<StringMap>();
    // Every connection that leaves, not only our callers: subscribed before the helper owns its
    // name, so a caller's leaving always comes after its calls.
    m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                  {QString(), QString(), QLatin1String("")}, QString(), this,
                  SLOT(nameOwnerChanged(QString, QString, QString)));
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &SmartctlHelper::idle);
    if (m_options.idleExitMs > 0) {
        m_idleTimer.start(m_options.idleExitMs);
    }
}

// The calls, children of the helper, go with it; destroyed, they touch nothing of it.
SmartctlHelper::~SmartctlHelper() = default;

QVariantMap SmartctlHelper::performAction(const QString &action, const QVariantMap &arguments, const QVariantMap &)
{
    if (m_stopping) {
        sendErrorReply(error("Failed"), QStringLiteral("diskhealth-helper is stopping"));
        return {};
    }
    const HelperAction *const helperAction = findAction(action);
    if (!helperAction) {
        sendErrorReply(error("UnknownAction"), QStringLiteral("Unknown action \"%1\"").arg(action));
        return {};
    }
    ActionRequest request;
    const QString problem = helperAction->check(arguments, m_options.deviceDirectory, &request);
    if (!problem.isEmpty()) {
        sendErrorReply(error("InvalidArgument"), problem);
        return {};
    }
    const QString caller = message().service();
    const std::optional<uint> user = userOf(caller);
    if (!user) {
        sendErrorReply(error("Failed"), QStringLiteral("The bus does not know the user of %1").arg(caller));
        return {};
    }
    const bool interactive = message().isInteractiveAuthorizationAllowed();
    const QString refused = refusal(*user, interactive);
    if (!refused.isEmpty()) {
        sendErrorReply(error("LimitsExceeded"), refused);
        return {};
    }
    setDelayedReply(true);
    auto *call = new Call(this, message(), *user, *helperAction, request, QStringLiteral("diskhealth-%1").arg(++m_checksSent));
    m_calls.push_back(call);
    m_idleTimer.stop();
    call->authorize();
    return {};
}

QString SmartctlHelper::refusal(uint user, bool interactive) const
{
    // Counted afresh: a few dozen calls at most, and no count to get out of step.
    int ofUser = 0;
    int inAll = 0; // of users other than root
    for (const Call *call : m_calls) {
        if (call->waitsForInteraction() == interactive) {
            ofUser += call->user() == user;
            inAll += call->user() != 0;
        }
    }
    if (interactive) {
        if (ofUser >= maxInteractivePerUser) {
            return QStringLiteral("User %1 has %2 calls waiting for interactive authorization, the most one user may have")
                .arg(user)
                .arg(maxInteractivePerUser);
        }
        if (user != 0 && inAll >= maxInteractive) {
            return QStringLiteral("diskhealth-helper has %1 calls waiting for interactive authorization, the most it "
                                  "takes; try again later")
                .arg(inAll);
        }
        return {};
    }
    if (ofUser >= maxCallsPerUser) {
        return QStringLiteral("User %1 has %2 calls in progress, the most one user may have").arg(user).arg(maxCallsPerUser);
    }
    if (user != 0 && (inAll >= maxCalls || (ofUser > 0 && inAll >= maxCalls - reservedCalls))) {
        return QStringLiteral("diskhealth-helper has %1 calls in progress; the last %2 of its %3 are kept for users "
                              "with none; try again later")
            .arg(inAll)
            .arg(reservedCalls)
            .arg(maxCalls);
    }
    return {};
}

std::optional<uint> SmartctlHelper::userOf(const QString &caller)
{
    const auto known = m_users.constFind(caller);
    if (known != m_users.cend()) {
        return *known;
    }
    // The bus answers this itself, at once, and it is no reply the bus counts against the helper.
    // Waiting for it here lets the limits see every call with its user from the start.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixUser"));
    ask << caller;
    const QDBusMessage reply = m_bus.call(ask);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).userType() != QMetaType::UInt) {
        return std::nullopt; // the caller has left already, or the bus is failing
    }
    // The bus never gives a unique name twice: kept until the name leaves.
    return *m_users.insert(caller, reply.arguments().at(0).toUInt());
}

void SmartctlHelper::nameOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    if (!newOwner.isEmpty() || m_users.remove(name) == 0) {
        return;
    }
    const std::vector<Call *> calls = m_calls;
    for (Call *call : calls) {
        if (call->caller() == name) {
            call->abandon();
        }
    }
}

void SmartctlHelper::callAnswered()
{
    if (m_draining) {
        emitDrainedWhenDone();
    }
}

void SmartctlHelper::callEnded(Call *call)
{
    m_calls.erase(std::remove(m_calls.begin(), m_calls.end(), call), m_calls.end());
    m_waitingRuns.erase(std::remove(m_waitingRuns.begin(), m_waitingRuns.end(), call), m_waitingRuns.end());
    if (m_draining) {
        emitDrainedWhenDone();
    } else if (m_calls.empty() && m_options.idleExitMs > 0) {
        m_idleTimer.start(m_options.idleExitMs);
    }
}

void SmartctlHelper::requestRun(Call *call)
{
    m_waitingRuns.push_back(call);
    startWaitingRuns();
}

void SmartctlHelper::runEnded()
{
    --m_runs;
    startWaitingRuns();
}

// Half the runs for a user while another waits: one user's slow reads (a bridge that takes its
// time-out on every try) keep nobody waiting for longer than one of them.
bool SmartctlHelper::mayRunNow(uint user) const
{
    const int ofUser = int(std::count_if(m_calls.begin(), m_calls.end(),
                                         [user](const Call *call) { return call->user() == user && call->running(); }));
    return ofUser < maxRuns / 2
        || std::none_of(m_waitingRuns.begin(), m_waitingRuns.end(), [user](const Call *call) { return call->user() != user; });
}

void SmartctlHelper::startWaitingRuns()
{
    // A call may end inside run() (its node changed) and come back here: the loop looks afresh.
    while (m_runs < maxRuns) {
        const auto next = std::find_if(m_waitingRuns.begin(), m_waitingRuns.end(),
                                       [this](const Call *call) { return mayRunNow(call->user()); });
        if (next == m_waitingRuns.end()) {
            return;
        }
        Call *call = *next;
        m_waitingRuns.erase(next);
        ++m_runs;
        call->run();
    }
}

void SmartctlHelper::drain()
{
    beginDrain();
}

void SmartctlHelper::stop()
{
    m_stopping = true;
    beginDrain();
    const std::vector<Call *> calls = m_calls;
    for (Call *call : calls) {
        call->fail(QStringLiteral("diskhealth-helper is stopping"));
    }
}

void SmartctlHelper::beginDrain()
{
    if (m_draining) {
        return;
    }
    m_draining = true;
    m_idleTimer.stop();
    // Calls that reached us before the name was released are already posted to this thread:
    // a queued check runs after them, so it counts the calls they started.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pastDelivered = true;
            emitDrainedWhenDone();
        },
        Qt::QueuedConnection);
}

// Checks given up may still be open: leaving, the helper's connection closes, and the bus
// forgets the replies it awaited with it.
void SmartctlHelper::emitDrainedWhenDone()
{
    const bool allAnswered = std::all_of(m_calls.begin(), m_calls.end(), [](const Call *call) { return call->answered(); });
    if (m_pastDelivered && allAnswered && !m_drainedEmitted) {
        m_drainedEmitted = true;
        Q_EMIT drained();
    }
}
