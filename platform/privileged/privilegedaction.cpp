// SPDX-License-Identifier: GPL-2.0-or-later
// Privileged actions sent as one asynchronous performAction call to the helper on the system bus.
#include "privilegedaction.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QMetaObject>

namespace Privileged {

namespace {

// At least two elements joined by dots, each a letter or underscore followed by letters, digits,
// underscores or dashes; 255 characters at most. Checked by hand: a regular expression would keep
// the expression engine's compiler in the memory of every process that runs an action.
bool isDottedName(const QString &name)
{
    if (name.size() > 255) {
        return false;
    }
    int elements = 0;
    bool elementStart = true;
    for (const QChar c : name) {
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || c == QLatin1Char('_');
        if (elementStart) {
            if (!letter) {
                return false;
            }
            elementStart = false;
            ++elements;
        } else if (c == QLatin1Char('.')) {
            elementStart = true;
        } else if (!letter && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('-')) {
            return false;
        }
    }
    return elements >= 2 && !elementStart;
}

// Last known outcome per helper and action; touched only on the event-loop thread.
QHash<QString, AuthorizationStatus> &outcomes()
{
    static QHash<QString, AuthorizationStatus> map;
    return map;
}

// Failures that may pass by itself: the helper not there (yet, or any more), slow, busy, or unable
// to do it just now. Any other error would come back the same on a new call.
bool isTemporaryError(const QString &errorName, const QString &helperId)
{
    static const char *const busErrors[] = {
        "ServiceUnknown", // not running, and not started by the bus (yet)
        "NameHasNoOwner",
        "NoReply", // gone mid-call, or no answer within the time-out
        "Timeout",
        "TimedOut",
        "Disconnected", // the connection to the system bus is gone
        "NoServer",
        "LimitsExceeded", // the bus's own limits for this connection
        "NoMemory",
        "Spawn.ChildExited", // bus activation: the helper ended or crashed while starting
        "Spawn.ChildSignaled",
        "Spawn.Timeout",
    };
    const QLatin1String busPrefix("org.freedesktop.DBus.Error.");
    if (errorName.startsWith(busPrefix)) {
        const QStringView name = QStringView(errorName).mid(busPrefix.size());
        for (const char *temporary : busErrors) {
            if (name == QLatin1String(temporary)) {
                return true;
            }
        }
        return false;
    }
    return errorName == helperId + QLatin1String(".Error.LimitsExceeded")
        || errorName == helperId + QLatin1String(".Error.Failed");
}

QString outcomeKey(const Action &action)
{
    return action.helperId() + QLatin1Char('\n') + action.name();
}

class RejectedJob : public Job
{
public:
    explicit RejectedJob(const Action &action)
        : Job(action)
    {
    }

protected:
    void begin() override
    {
        complete({}, QString::fromLatin1(invalidActionError),
                 QStringLiteral("Action \"%1\" is invalid or has no helper").arg(action().name()));
    }
};

class BusJob : public Job
{
public:
    BusJob(const Action &action, int timeoutMs)
        : Job(action)
        , m_timeoutMs(timeoutMs)
    {
    }

protected:
    void begin() override
    {
        const QString helper = action().helperId();
        QDBusMessage call = QDBusMessage::createMethodCall(helper, QStringLiteral("/"), helper,
                                                           QStringLiteral("performAction"));
        call << action().name() << action().arguments() << action().details();
        // The helper has polkit ask the user to authenticate only for calls that carry this flag.
        call.setInteractiveAuthorizationAllowed(action().isInteractiveAuthorizationAllowed());
        QDBusConnection bus = QDBusConnection::systemBus();
        // A finished pending call (not connected, for instance) still reports through the event loop.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, m_timeoutMs), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            // A reply of another signature than a{sv} arrives here as an InvalidSignature error.
            const QDBusPendingReply<QVariantMap> reply = *w;
            if (reply.isError()) {
                complete({}, reply.error().name(), reply.error().message());
            } else {
                complete(reply.value());
            }
        });
    }

private:
    const int m_timeoutMs;
};

} // namespace

Action::Action(const QString &name, std::shared_ptr<Backend> backend)
    : m_name(name)
    , m_backend(backend ? std::move(backend) : BusBackend::system())
{
}

QString Action::name() const
{
    return m_name;
}

QVariantMap Action::details() const
{
    return m_details;
}

void Action::setDetails(const QVariantMap &details)
{
    m_details = details;
}

QString Action::helperId() const
{
    return m_helperId;
}

void Action::setHelperId(const QString &helperId)
{
    m_helperId = helperId;
}

QVariantMap Action::arguments() const
{
    return m_arguments;
}

void Action::addArgument(const QString &key, const QVariant &value)
{
    m_arguments.insert(key, value);
}

bool Action::isInteractiveAuthorizationAllowed() const
{
    return m_interactiveAuthorizationAllowed;
}

void Action::setInteractiveAuthorizationAllowed(bool allowed)
{
    m_interactiveAuthorizationAllowed = allowed;
}

bool Action::isValid() const
{
    return isDottedName(m_name);
}

bool Action::hasHelper() const
{
    return isDottedName(m_helperId);
}

AuthorizationStatus Action::authorizationStatus() const
{
    return outcomes().value(outcomeKey(*this), AuthorizationStatus::Unknown);
}

Job *Action::execute() const
{
    if (!isValid() || !hasHelper()) {
        return new RejectedJob(*this);
    }
    return m_backend->createJob(*this);
}

Job::Job(const Action &action)
    // Owned by the application object until it deletes itself, so a job in flight at exit is freed.
    : QObject(QCoreApplication::instance())
    , m_action(action)
{
}

void Job::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    begin();
}

QString Job::actionName() const
{
    return m_action.name();
}

QVariantMap Job::data() const
{
    return m_data;
}

QString Job::errorName() const
{
    return m_errorName;
}

QString Job::errorMessage() const
{
    return m_errorMessage;
}

bool Job::isTemporaryFailure() const
{
    return !m_errorName.isEmpty() && isTemporaryError(m_errorName, m_action.helperId());
}

void Job::complete(const QVariantMap &data, const QString &errorName, const QString &errorMessage)
{
    if (m_completed) {
        return;
    }
    m_completed = true;
    m_errorName = errorName;
    m_errorMessage = errorMessage;
    m_data = errorName.isEmpty() ? data : QVariantMap();

    AuthorizationStatus outcome = AuthorizationStatus::Unknown;
    if (errorName.isEmpty()) {
        outcome = AuthorizationStatus::Authorized;
    } else if (errorName == m_action.helperId() + QLatin1String(".Error.NotAuthorized")) {
        outcome = AuthorizationStatus::Denied;
    }
    outcomes().insert(outcomeKey(m_action), outcome);

    QMetaObject::invokeMethod(
        this,
        [this] {
            Q_EMIT finished(this);
            deleteLater();
        },
        Qt::QueuedConnection);
}

const Action &Job::action() const
{
    return m_action;
}

BusBackend::BusBackend(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

Job *BusBackend::createJob(const Action &action)
{
    return new BusJob(action, m_timeoutMs);
}

std::shared_ptr<Backend> BusBackend::system()
{
    static const std::shared_ptr<Backend> backend = std::make_shared<BusBackend>();
    return backend;
}

} // namespace Privileged
