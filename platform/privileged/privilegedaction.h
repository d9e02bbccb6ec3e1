// SPDX-License-Identifier: GPL-2.0-or-later
// Privileged actions: a named request that a root helper on the system bus answers once.
//
// Wire contract with the helper: the helper owns the bus name equal to the helper id on the
// system bus and serves object "/", interface equal to the helper id, method
// performAction(s action, a{sv} arguments, a{sv} details) -> a{sv} reply; its errors are named
// "<helper id>.Error.NotAuthorized", ".InvalidArgument", ".UnknownAction", ".LimitsExceeded"
// (too many calls in progress) and ".Failed" (it could not do it now: polkit absent or failing,
// the work timed out, the helper is stopping). A call carries the message flag that allows
// interactive authorisation only when its action allows it: then, and only then, the helper may
// have the user authenticate. Reads nobody asked for leave it off, so that no password prompt
// comes up by itself in an inactive or remote session.
//
// Promises:
// - Action::execute() yields a Job that deletes itself after its finished(); callers never delete it.
// - Job::start() sends one asynchronous call; finished() comes exactly once, from the event loop
//   (never inside start()): with the reply in data(), or with errorName() set and data() empty
//   when the call fails, the action is invalid, the helper is missing or dies, or the call
//   outlives the backend's time-out (BusBackend::defaultTimeoutMs, five minutes, settable).
// - Job::isTemporaryFailure() tells a failure that may pass by itself (the helper absent,
//   restarting or gone mid-call, no reply in time, the call's connection gone, the helper's
//   LimitsExceeded or Failed) from one that a new call would meet again (a refusal by polkit, an
//   invalid argument or action, an unknown action, any other error); a success is neither.
// - Details are informational only: the helper builds its own authentication text.
// - authorizationStatus() never blocks and asks nobody: it is the outcome of the last completed
//   call of the same action to the same helper in this process, Unknown before there was one
//   and after failures that say nothing about authorisation.
// Left to the caller: whether to allow interactive authorisation, what a failure means, and any
// retry.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace Privileged {
Q_NAMESPACE

enum class AuthorizationStatus { Unknown, Authorized, Denied };
Q_ENUM_NS(AuthorizationStatus)

// Name of the job error for an action that is invalid or has no helper; nothing is sent then.
inline constexpr char invalidActionError[] = "org.orvo.privileged.Error.InvalidAction";

class Backend;
class Job;

class Action
{
public:
    // backend: where execute() sends the action; null means the system bus (BusBackend::system()).
    explicit Action(const QString &name, std::shared_ptr<Backend> backend = {});

    QString name() const;
    QVariantMap details() const;
    void setDetails(const QVariantMap &details);
    QString helperId() const;
    void setHelperId(const QString &helperId);
    QVariantMap arguments() const;
    void addArgument(const QString &key, const QVariant &value);
    // Off unless set: only an action the user asked for should be able to bring up a prompt.
    bool isInteractiveAuthorizationAllowed() const;
    void setInteractiveAuthorizationAllowed(bool allowed);

    // A dotted name such as "org.example.action".
    bool isValid() const;
    bool hasHelper() const;
    AuthorizationStatus authorizationStatus() const;

    Job *execute() const;

private:
    QString m_name;
    QString m_helperId;
    QVariantMap m_details;
    QVariantMap m_arguments;
    std::shared_ptr<Backend> m_backend;
    bool m_interactiveAuthorizationAllowed = false;
};

class Job : public QObject
{
    Q_OBJECT
public:
    // Idempotent: only the first call starts the job.
    void start();

    QString actionName() const;
    QVariantMap data() const;
    // Empty on success; otherwise a bus error name such as "org.freedesktop.DBus.Error.NoReply".
    QString errorName() const;
    QString errorMessage() const;
    // A failure that may pass by itself, so that the same call may succeed later.
    bool isTemporaryFailure() const;

Q_SIGNALS:
    void finished(Privileged::Job *job);

protected:
    explicit Job(const Action &action);
    // Sends the request; the implementation ends it with complete().
    virtual void begin() = 0;
    // Ends the job; only the first call counts. finished() follows from the event loop.
    void complete(const QVariantMap &data, const QString &errorName = {}, const QString &errorMessage = {});
    const Action &action() const;

private:
    const Action m_action;
    QVariantMap m_data;
    QString m_errorName;
    QString m_errorMessage;
    bool m_started = false;
    bool m_completed = false;
};

// Turns actions into jobs; the seam between callers and the transport.
class Backend
{
public:
    virtual ~Backend() = default;
    // A job for the valid action with a helper; it must end with exactly one complete().
    virtual Job *createJob(const Action &action) = 0;
};

// Sends performAction to the helper over the system bus.
class BusBackend : public Backend
{
public:
    static constexpr int defaultTimeoutMs = 5 * 60 * 1000;

    explicit BusBackend(int timeoutMs = defaultTimeoutMs);
    Job *createJob(const Action &action) override;

    // The process-wide backend that actions use by default.
    static std::shared_ptr<Backend> system();

private:
    int m_timeoutMs;
};

} // namespace Privileged
