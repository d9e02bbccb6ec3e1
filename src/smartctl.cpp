// SPDX-License-Identifier: GPL-2.0-or-later
// The production report runner: one privileged smartctl action at a time, the rest queued.
#include "smartctl.h"

#include "hubd_debug.h"
#include "smartfailure.h"

#include <privilegedaction.h>
#include <translation.h>

#include <QFileInfo>
#include <QTimerEvent>

#include <algorithm>

namespace {

// The node name the helper is asked for: symbolic links resolved, only the last component kept.
QString deviceNameFor(const QString &devicePath)
{
    // A link leading to /dev/sda gives "sda"; a path that does not exist has no canonical form and
    // gives an empty name.
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    return canonical.isEmpty() ? QString() : QFileInfo(canonical).fileName();
}

} // namespace

// Indexed by the failures so far: the first failure waits 30 s, the fourth an hour. A fifth finds
// no entry and is reported, so a drive gets at most five reads in a row.
SMARTCtl::RetryDelays SMARTCtl::defaultRetryDelays()
{
    using namespace std::chrono_literals;
    // The first soon enough for a helper that was restarting, the last an hour on; after that the
    // daily read takes over.
    return {30s, 2min, 10min, 1h};
}

SMARTCtl::SMARTCtl()
    : SMARTCtl(nullptr)
{
}

SMARTCtl::SMARTCtl(std::shared_ptr<Privileged::Backend> backend, RetryDelays retryDelays)
    : m_backend(std::move(backend))
    , m_retryDelays(std::move(retryDelays))
{
}

// Begins a fresh count of failures. Older retries of the path are dropped first, or the drive
// would be read again for a request this one replaces.
void SMARTCtl::run(const QString &devicePath, const ReadOptions &options)
{
    dropRetries(devicePath);
    enqueue({devicePath, 0, false, false, options});
}

// Joins a read of the same path that is running or queued instead of adding another, so one
// finished() serves both. Failing that, it takes over a waiting retry, and only then is the
// request wholly new. A joined request keeps its place in the queue.
void SMARTCtl::runForUser(const QString &devicePath, bool interactive, const ReadOptions &options)
{
    // The action is already sent and its options are fixed. These flags are looked at when it
    // ends: they rule out a retry, so the user hears of a failure at once, and may call for a
    // second, waking read.
    if (m_busy && m_runningPath == devicePath) {
        m_runningForUser = true;
        m_runningWakesForUser = m_runningWakesForUser || !options.noWakeUp;
        m_runningInteractive = m_runningInteractive || interactive;
        return;
    }
    for (Request &queued : m_requestQueue) {
        if (queued.devicePath == devicePath) {
            queued.forUser = true;
            // The user wants the drive read now, asleep or not.
            queued.options.noWakeUp = queued.options.noWakeUp && options.noWakeUp;
            queued.interactive = queued.interactive || interactive;
            return;
        }
    }
    Request request{devicePath, 0, true, interactive, options};
    for (auto it = m_retries.begin(); it != m_retries.end(); ++it) {
        if (it->devicePath == devicePath) {
            killTimer(it.key());
            // The retry's device type replaces the caller's, and noWakeUp stays set only if both
            // ask for it. The count stays above zero, so dropRetries() still recognises the
            // request as a retry while it is queued.
            request.failures = it->failures;
            request.options = it->options;
            request.options.noWakeUp = it->options.noWakeUp && options.noWakeUp;
            m_retries.erase(it);
            break;
        }
    }
    enqueue(request);
}

// Tells of the last read whose outcome was stored; empty after a success. While a retry is pending
// it still gives the earlier outcome.
QString SMARTCtl::failureReason(const QString &devicePath) const
{
    return m_failureReasons.value(devicePath);
}

QString SMARTCtl::failureError(const QString &devicePath) const
{
    return m_failureErrors.value(devicePath);
}

QString SMARTCtl::deviceType(const QString &devicePath) const
{
    return m_deviceTypes.value(devicePath);
}

bool SMARTCtl::isAsleep(const QString &devicePath) const
{
    return m_asleep.contains(devicePath);
}

void SMARTCtl::timerEvent(QTimerEvent *event)
{
    const auto retry = m_retries.constFind(event->timerId());
    if (retry == m_retries.constEnd()) {
        AbstractSMARTCtl::timerEvent(event);
        return;
    }
    // QObject timers repeat, so this one is stopped at its first shot. The request is copied
    // before the erase, which would leave a reference to it dangling.
    killTimer(retry.key());
    const Request request = retry.value();
    m_retries.erase(retry);
    enqueue(request);
}

// One action runs at a time. The queue is empty whenever m_busy is false here, as the end of each
// read starts the next one.
void SMARTCtl::enqueue(const Request &request)
{
    if (m_busy) {
        m_requestQueue.enqueue(request);
    } else {
        start(request);
    }
}

// Each dropped retry still owes its run() an answer, so finished() is emitted once for each, with
// an empty document. A read already running is left alone.
void SMARTCtl::dropRetries(const QString &devicePath)
{
    int dropped = 0;
    for (auto it = m_retries.begin(); it != m_retries.end();) {
        if (it->devicePath == devicePath) {
            killTimer(it.key());
            it = m_retries.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    // A retry whose timer fired during another read waits here. The failure count tells it from a
    // first read, which stays.
    for (auto it = m_requestQueue.begin(); it != m_requestQueue.end();) {
        if (it->devicePath == devicePath && it->failures > 0) {
            it = m_requestQueue.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    // Queued, so that no receiver is called back from inside run().
    for (int i = 0; i < dropped; ++i) {
        qCDebug(HUBD) << "no more retries for" << devicePath << "- it is read anew";
        QMetaObject::invokeMethod(
            this, [this, devicePath] { Q_EMIT finished(devicePath, QJsonDocument(), QString()); }, Qt::QueuedConnection);
    }
}

void SMARTCtl::start(const Request &request)
{
    m_busy = true;
    // Copied out of the request because runForUser() may raise these flags while the action runs.
    m_runningForUser = request.forUser;
    m_runningWakesForUser = request.forUser && !request.options.noWakeUp;
    m_runningInteractive = request.interactive;
    m_runningPath = request.devicePath;
    const QString devicePath = request.devicePath;

    Privileged::Action action(QStringLiteral("org.orvo.hubd.smart.smartctl"), m_backend);
    action.setDetails({{QStringLiteral("message"),
                        Translation::message("@label description of authentication request to read SMART data. %1 "
                                             "is a device path e.g. /dev/sda",
                                             "Read SMART report for storage device %1")
                            .arg(devicePath)
                            .toString()}});
    action.setHelperId(QStringLiteral("org.orvo.hubd.smart"));
    action.addArgument(QStringLiteral("deviceName"), deviceNameFor(devicePath));
    if (!request.options.deviceType.isEmpty()) {
        action.addArgument(QStringLiteral("deviceType"), request.options.deviceType);
    }
    if (request.options.noWakeUp) {
        action.addArgument(QStringLiteral("noWakeUp"), true);
    }
    action.setInteractiveAuthorizationAllowed(request.interactive);
    qCDebug(HUBD) << action.isValid() << action.hasHelper() << action.helperId() << action.authorizationStatus();

    Privileged::Job *job = action.execute();
    // The request is captured by copy: the caller's may be a temporary just taken from the queue.
    connect(job, &Privileged::Job::finished, this, [this, request](Privileged::Job *job) {
        const QString &devicePath = request.devicePath;
        const bool temporary = job->isTemporaryFailure();
        // A newer run() of the path, already queued, reads it anyway: no retry of this one.
        const bool superseded = std::any_of(m_requestQueue.cbegin(), m_requestQueue.cend(),
                                            [&](const Request &queued) { return queued.devicePath == devicePath; });
        // Taken from the member, not from the request, since a user may have joined after the
        // start.
        const bool forUser = m_runningForUser;
        const bool retry = temporary && !superseded && !forUser && request.failures < m_retryDelays.size();
        if (retry) {
            const std::chrono::milliseconds delay = m_retryDelays.at(request.failures);
            qCDebug(HUBD) << "reading" << devicePath << "failed with" << job->errorName() << job->errorMessage()
                          << "- trying again in" << delay.count() << "ms";
            m_retries.insert(startTimer(delay), {devicePath, request.failures + 1, false, false, request.options});
        } else if (temporary && !superseded && !forUser) {
            qCDebug(HUBD) << "reading" << devicePath << "failed" << request.failures + 1 << "times, lastly with"
                          << job->errorName() << "- no more retries";
        }

        const QVariantMap reply = job->data();
        // Used for the log only: a non-zero status does not keep the report from being parsed and
        // delivered.
        const int exitCode = reply.value(QStringLiteral("exitCode")).toInt();
        const bool asleep = job->errorName().isEmpty() && reply.value(QStringLiteral("asleep")).toBool();
        // Asleep, "data" is smartctl's short note of it, no report.
        const QByteArray data = asleep ? QByteArray() : reply.value(QStringLiteral("data")).toByteArray();

        // The standby check was sent before a user asked for the drive: for the user's sake it
        // is read again at once, awake.
        const bool wakeForUser = asleep && request.options.noWakeUp && m_runningWakesForUser;
        if (wakeForUser) {
            qCDebug(HUBD) << devicePath << "is asleep, but a user asked for it: reading it again, awake";
        } else if (asleep) {
            qCDebug(HUBD) << devicePath << "is asleep and was left so; its last report stays";
        } else if (data.isEmpty() && !retry) {
            qCDebug(HUBD) << "looks like we got no data back for" << devicePath << SMART::Failures(exitCode)
                          << data.isEmpty();
        }

        // Saved before the flags are cleared, for the waking read below. The clearing comes before
        // start(), which sets them anew.
        const bool interactive = m_runningInteractive;
        m_busy = false;
        m_runningForUser = false;
        m_runningWakesForUser = false;
        m_runningInteractive = false;
        m_runningPath.clear();
        if (wakeForUser) {
            // Goes ahead of the queue, and no finished() is emitted for the sleeping answer: the
            // new read brings it. With noWakeUp false it cannot come back here a second time.
            start({devicePath, 0, true, interactive, {request.options.deviceType, false}});
            return;
        }
        // Also done when this read will be retried, so a waiting retry holds up no other drive.
        if (!m_requestQueue.isEmpty()) {
            start(m_requestQueue.dequeue());
        }
        if (retry) {
            return;
        }
        // Parsed once the next drive's read is on its way: the helper works while we parse.
        const QJsonDocument document = data.isEmpty() ? QJsonDocument() : QJsonDocument::fromJson(data);
        // The stored outcome is brought up to date before finished() is emitted, so a receiver
        // that asks for the reason, type or sleep state gets that of this read.
        if (job->errorName().isEmpty()) {
            m_failureReasons.remove(devicePath);
            m_failureErrors.remove(devicePath);
        } else {
            // The error name stands in for a missing message, so the reason is not left blank.
            m_failureReasons.insert(devicePath, job->errorMessage().isEmpty() ? job->errorName() : job->errorMessage());
            m_failureErrors.insert(devicePath, job->errorName());
        }
        const QString type = reply.value(QStringLiteral("deviceType")).toString();
        if (type.isEmpty()) {
            m_deviceTypes.remove(devicePath);
        } else {
            m_deviceTypes.insert(devicePath, type);
        }
        if (asleep) {
            m_asleep.insert(devicePath);
        } else {
            m_asleep.remove(devicePath);
        }
        // The document is empty for a sleeping drive as well as for a read without data;
        // isAsleep() tells them apart.
        Q_EMIT finished(devicePath, document, reply.value(QStringLiteral("cliData")).toString());
    });
    job->start();
}
