// SPDX-License-Identifier: GPL-2.0-or-later
// One call: validate the device name, ask polkit for the caller, run smartctl, reply once.
#include "smartctlhelper.h"

#include "boundedrun.h"
#include "devicename.h"
#include "smartctloutput.h"

#include <reportlimits.h>
#include <translation.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

const QString actionName = QStringLiteral("org.orvo.hubd.smart.smartctl");
const QString errorPrefix = QStringLiteral("org.orvo.hubd.smart.Error.");
const QString polkitService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString polkitPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString polkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// Long enough for a person to answer the authentication dialog; the client waits longer still.
constexpr int polkitTimeoutMs = 2 * 60 * 1000;
constexpr uint allowUserInteraction = 0x1;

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
// the wait for a run, the runs, the reply. Owned by the helper; deletes itself when ended.
class SmartctlHelper::Call : public QObject
{
public:
    Call(SmartctlHelper *helper, const QDBusMessage &request, const DeviceNode &node, const QString &cancellationId)
        : QObject(helper)
        , m_helper(helper)
        , m_request(request)
        , m_node(node)
        , m_cancellationId(cancellationId)
    {
    }

    QString caller() const { return m_request.service(); }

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
            Translation::message("@label description of authentication request to read SMART data. %1 is a device "
                                 "path e.g. /dev/sda",
                                 "Read SMART report for storage device %1")
                .arg(m_node.path)
                .toString();
        const StringMap details{{QStringLiteral("polkit.message"), message}};
        // A password dialog only for a caller that said it may have one: a read in the
        // background must not put one up on its own.
        const uint flags = m_request.isInteractiveAuthorizationAllowed() ? allowUserInteraction : 0;
        check << QVariant::fromValue(subject) << actionName << QVariant::fromValue(details) << flags << m_cancellationId;

        m_check = new QDBusPendingCallWatcher(m_helper->m_bus.asyncCall(check, polkitTimeoutMs), this);
        connect(m_check, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            m_check = nullptr;
            authorized(watcher->reply());
        });
    }

    // Granted one of the helper's runs.
    void run()
    {
        m_stage = Stage::Running;
        if (!nodeUnchanged()) {
            return;
        }
        // With `o`, smartctl 7 puts its text report in the JSON report: one run reads the drive.
        startRun({QStringLiteral("--all"), QStringLiteral("--json=co"), m_node.path}, [this](const BoundedRun::Result &json) {
            if (!json.ok) {
                endWithError(error("Failed"), json.problem);
                return;
            }
            if (std::optional<SplitReport> split = splitOutput(json.output)) {
                reply(json.exitCode, split->report, split->text);
                return;
            }
            // An older smartctl, or a report that does not parse (passed on as it came, for the
            // monitor to judge): the text report needs a run of its own.
            if (!nodeUnchanged()) {
                return;
            }
            startRun({QStringLiteral("--all"), m_node.path}, [this, json](const BoundedRun::Result &text) {
                // A failing text report still leaves the JSON report, which is what the monitor judges.
                const std::optional<QString> report =
                    text.ok ? std::optional<QString>(QString::fromUtf8(text.output)) : std::nullopt;
                reply(json.exitCode, json.output, report);
            });
        });
    }

    // The caller left the bus: nobody is left to answer.
    void abandon() { end(QDBusMessage()); }

    void fail(const QString &why) { endWithError(error("Failed"), why); }

private:
    enum class Stage { Created, Checking, WaitingForRun, Running, Ended };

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
                             ? QStringLiteral("Not authorized to read SMART data without authentication, which "
                                              "the caller did not allow")
                             : QStringLiteral("Not authorized to read SMART data"));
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

    void startRun(const QStringList &arguments, BoundedRun::Done done)
    {
        const BoundedRun::Limits limits{m_helper->m_options.smartctlTimeoutMs, ReportLimits::maxReportBytes};
        m_run = new BoundedRun(m_helper->m_options.smartctl, arguments, limits, std::move(done), this);
    }

    void reply(int exitCode, const QByteArray &data, const std::optional<QString> &text)
    {
        QVariantMap reply{{QStringLiteral("exitCode"), exitCode}, {QStringLiteral("data"), data}};
        // Bytes that are not UTF-8 become U+FFFD, three bytes each on the bus: a text of junk
        // grows threefold. Past the report limit it is left out like any text report that could
        // not be read, and the reply stays within the bus's limit.
        if (text && text->toUtf8().size() <= ReportLimits::maxReportBytes) {
            reply.insert(QStringLiteral("cliData"), *text);
        }
        end(m_request.createReply(QVariant(reply)));
    }

    void endWithError(const QString &name, const QString &text) { end(m_request.createErrorReply(name, text)); }

    // Sends reply (none when it is invalid), kills a run still going and cancels a check still
    // open, and gives back what the call held.
    void end(const QDBusMessage &reply)
    {
        if (m_stage == Stage::Ended) {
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
        if (m_check) {
            QDBusMessage cancel = QDBusMessage::createMethodCall(polkitService, polkitPath, polkitInterface,
                                                                 QStringLiteral("CancelCheckAuthorization"));
            cancel << m_cancellationId;
            m_helper->m_bus.asyncCall(cancel); // its answer (and the check's) go unread
            delete m_check;
            m_check = nullptr;
        }
        if (m_run) {
            m_run->cancel();
        }
        m_helper->callEnded(this);
        if (stage == Stage::Running) {
            m_helper->runEnded();
        }
        deleteLater();
    }

    SmartctlHelper *const m_helper;
    const QDBusMessage m_request;
    const DeviceNode m_node;
    const QString m_cancellationId;
    QDBusPendingCallWatcher *m_check = nullptr;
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
    if (action != actionName) {
        sendErrorReply(error("UnknownAction"), QStringLiteral("Unknown action \"%1\"").arg(action));
        return {};
    }
    const QVariant deviceName = arguments.value(QStringLiteral("deviceName"));
    if (deviceName.userType() != QMetaType::QString) {
        sendErrorReply(error("InvalidArgument"), QStringLiteral("deviceName must be a string"));
        return {};
    }
    DeviceNode node;
    const QString problem = checkDeviceName(deviceName.toString(), m_options.deviceDirectory, &node);
    if (!problem.isEmpty()) {
        sendErrorReply(error("InvalidArgument"), problem);
        return {};
    }
    const QString caller = message().service();
    if (m_calls.size() >= size_t(maxCalls)) {
        sendErrorReply(error("LimitsExceeded"),
                       QStringLiteral("diskhealth-helper has %1 calls in progress, its most; try again later").arg(maxCalls));
        return {};
    }
    if (m_callsPerCaller.value(caller) >= maxCallsPerCaller) {
        sendErrorReply(error("LimitsExceeded"),
                       QStringLiteral("%1 has %2 calls in progress, the most one caller may have")
                           .arg(caller)
                           .arg(maxCallsPerCaller));
        return {};
    }
    setDelayedReply(true);
    auto *call = new Call(this, message(), node, QStringLiteral("diskhealth-%1").arg(++m_checksSent));
    m_calls.push_back(call);
    ++m_callsPerCaller[caller];
    m_idleTimer.stop();
    call->authorize();
    return {};
}

void SmartctlHelper::nameOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    if (!newOwner.isEmpty() || !m_callsPerCaller.contains(name)) {
        return;
    }
    const std::vector<Call *> calls = m_calls;
    for (Call *call : calls) {
        if (call->caller() == name) {
            call->abandon();
        }
    }
}

void SmartctlHelper::callEnded(Call *call)
{
    m_calls.erase(std::remove(m_calls.begin(), m_calls.end(), call), m_calls.end());
    m_waitingRuns.erase(std::remove(m_waitingRuns.begin(), m_waitingRuns.end(), call), m_waitingRuns.end());
    const auto count = m_callsPerCaller.find(call->caller());
    if (count != m_callsPerCaller.end() && --count.value() <= 0) {
        m_callsPerCaller.erase(count);
    }
    if (!m_calls.empty()) {
        return;
    }
    if (m_draining) {
        emitDrainedWhenDone();
    } else if (m_options.idleExitMs > 0) {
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

void SmartctlHelper::startWaitingRuns()
{
    // A call may end inside run() (its node changed) and come back here: the loop looks afresh.
    while (m_runs < maxRuns && !m_waitingRuns.empty()) {
        Call *call = m_waitingRuns.front();
        m_waitingRuns.pop_front();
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

void SmartctlHelper::emitDrainedWhenDone()
{
    if (m_pastDelivered && m_calls.empty() && !m_drainedEmitted) {
        m_drainedEmitted = true;
        Q_EMIT drained();
    }
}
