// SPDX-License-Identifier: GPL-2.0-or-later
// Report runners: the interface the monitor asks for SMART reports.
#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QVector>

#include <chrono>
#include <memory>

namespace Privileged {
class Backend;
}

// How a drive is read. deviceType: smartctl's -d type to read with, as the helper reported it
// for an earlier read (empty: let the helper find one). noWakeUp: a spun-down drive is left
// asleep and the read answered as such (AbstractSMARTCtl::isAsleep()).
struct SMARTReadOptions {
    QString deviceType;
    bool noWakeUp = false;
};

class AbstractSMARTCtl : public QObject
{
    Q_OBJECT
public:
    using ReadOptions = SMARTReadOptions;

    ~AbstractSMARTCtl() override = default;
    // Asks for one report of the drive at devicePath; answered by exactly one finished().
    virtual void run(const QString &devicePath, const ReadOptions &options = {}) = 0;
    // A read the user asked for. interactive: polkit may ask the user for a password. A read of
    // the path already asked for is joined: one finished() answers both, and the joined read
    // keeps its own device type (options.deviceType is then not used). By default a run().
    virtual void runForUser(const QString &devicePath, bool interactive, const ReadOptions &options = {})
    {
        Q_UNUSED(interactive)
        run(devicePath, options);
    }
    // Why the last read of devicePath brought no document back, where the helper or the bus said
    // so; empty otherwise. Valid from its finished() on, until the next read of the path ends.
    virtual QString failureReason(const QString &devicePath) const
    {
        Q_UNUSED(devicePath)
        return {};
    }
    // The name of that error ("org.freedesktop.DBus.Error.ServiceUnknown" for a helper that is
    // not installed); empty when failureReason() is. Valid as failureReason().
    virtual QString failureError(const QString &devicePath) const
    {
        Q_UNUSED(devicePath)
        return {};
    }
    // The -d type the last report of devicePath was read with; empty when none was needed or
    // nothing came back. Valid as failureReason().
    virtual QString deviceType(const QString &devicePath) const
    {
        Q_UNUSED(devicePath)
        return {};
    }
    // Whether the last read of devicePath found the drive asleep (a read with noWakeUp): its
    // finished() then has no document, and the drive's last report still holds. Valid as
    // failureReason().
    virtual bool isAsleep(const QString &devicePath) const
    {
        Q_UNUSED(devicePath)
        return false;
    }

Q_SIGNALS:
    // document is null when nothing usable came back; textDocument is the text report.
    void finished(const QString &devicePath, const QJsonDocument &document, const QString &textDocument) const;

protected:
    AbstractSMARTCtl() = default;

private:
    Q_DISABLE_COPY(AbstractSMARTCtl)
};

// Reads reports through the privileged action "org.orvo.hubd.smart.smartctl", one at a time,
// queueing further requests in arrival order.
//
// Promises:
// - No read of run() allows interactive authorisation: none of them is asked for by the user, and
//   none may bring up a password prompt by itself. runForUser() allows it when asked to.
// - Each run() is answered by exactly one finished(), from the event loop; none comes after
//   destruction.
// - A read that fails for a reason that may pass (Privileged::Job::isTemporaryFailure: the helper
//   absent, restarting or busy, no reply in time, the helper's Failed) is tried again after each
//   retry delay in turn (by default 30 s, 2 min, 10 min, 1 h), and answered with no document when
//   the last try fails too. Each retry is logged at debug level with the device, the error and
//   the delay. A read waiting for its retry is outside the queue: the other drives' reads go on.
// - A new run() of a path with a retry still to come answers that read at once with no document,
//   and the new read takes over; so does a new run() queued while a read of the path is under way,
//   should that read fail for a passing reason. A path is never queued twice for a retry's sake.
// - Any other answer, a refusal by polkit or an unusable report alike, is given at once.
// - runForUser() joins a read of the path that is queued, under way or waiting for its retry
//   (a waiting one is queued at once); the joined read is retried no more, and its failure is
//   answered at once. A read that fails at the helper or the bus tells why (failureReason())
//   from its finished() on. Joined without noWakeUp, a queued or waiting read drops its standby
//   check, and one under way with it that finds the drive asleep is read again at once without
//   it (and as interactive as either asked), its finished() coming after that second read.
// - The options are sent as the arguments "deviceType" (when not empty) and "noWakeUp" (when set);
//   the reply's "deviceType" and "asleep" are kept for deviceType() and isAsleep(). A drive found
//   asleep is no failure: answered at once, never retried here, with a debug line.
// Left to the caller: which answer counts when a path is asked for more than once.
class SMARTCtl : public AbstractSMARTCtl
{
public:
    using RetryDelays = QVector<std::chrono::milliseconds>;
    static RetryDelays defaultRetryDelays();

    SMARTCtl();
    void run(const QString &devicePath, const ReadOptions &options = {}) override;
    void runForUser(const QString &devicePath, bool interactive, const ReadOptions &options = {}) override;
    QString failureReason(const QString &devicePath) const override;
    QString failureError(const QString &devicePath) const override;
    QString deviceType(const QString &devicePath) const override;
    bool isAsleep(const QString &devicePath) const override;

protected:
    // For tests: sends the actions to backend (null: the system bus), with retryDelays between tries.
    explicit SMARTCtl(std::shared_ptr<Privileged::Backend> backend, RetryDelays retryDelays = defaultRetryDelays());

    void timerEvent(QTimerEvent *event) override;

private:
    struct Request {
        QString devicePath;
        int failures = 0; // earlier tries that failed for a reason that may pass
        bool forUser = false; // asked for by the user: answered at once, never retried
        bool interactive = false;
        ReadOptions options;
    };

    void enqueue(const Request &request);
    void start(const Request &request);
    // Drops every retry still to come for the path, answering each with no document.
    void dropRetries(const QString &devicePath);

    bool m_busy = false;
    bool m_runningForUser = false; // the read under way was asked for, or joined, by the user
    // Whether the read under way is asked for by a user without noWakeUp: found asleep, it is read
    // again awake. Whether it, or a user who joined it, lets polkit prompt.
    bool m_runningWakesForUser = false;
    bool m_runningInteractive = false;
    QString m_runningPath;
    QHash<QString, QString> m_failureReasons; // of the last read of each path that failed
    QHash<QString, QString> m_failureErrors; // their error names
    QHash<QString, QString> m_deviceTypes; // of the last read of each path that needed one
    QSet<QString> m_asleep; // the paths whose last read found the drive asleep
    QQueue<Request> m_requestQueue;
    // Reads waiting for their next try, by the id of the timer that ends the wait.
    QHash<int, Request> m_retries;
    const std::shared_ptr<Privileged::Backend> m_backend;
    const RetryDelays m_retryDelays;
};
