// SPDX-License-Identifier: GPL-2.0-or-later
// Report runners: the interface the monitor asks for SMART reports.
#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QVector>

#include <chrono>
#include <memory>

namespace Privileged {
class Backend;
}

class AbstractSMARTCtl : public QObject
{
    Q_OBJECT
public:
    ~AbstractSMARTCtl() override = default;
    // Asks for one report of the drive at devicePath; answered by exactly one finished().
    virtual void run(const QString &devicePath) = 0;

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
// - No read allows interactive authorisation: none of them is asked for by the user, and none
//   may bring up a password prompt by itself.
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
// Left to the caller: which answer counts when a path is asked for more than once.
class SMARTCtl : public AbstractSMARTCtl
{
public:
    using RetryDelays = QVector<std::chrono::milliseconds>;
    static RetryDelays defaultRetryDelays();

    SMARTCtl();
    void run(const QString &devicePath) override;

protected:
    // For tests: sends the actions to backend (null: the system bus), with retryDelays between tries.
    explicit SMARTCtl(std::shared_ptr<Privileged::Backend> backend, RetryDelays retryDelays = defaultRetryDelays());

    void timerEvent(QTimerEvent *event) override;

private:
    struct Request {
        QString devicePath;
        int failures = 0; // earlier tries that failed for a reason that may pass
    };

    void enqueue(const Request &request);
    void start(const Request &request);
    // Drops every retry still to come for the path, answering each with no document.
    void dropRetries(const QString &devicePath);

    bool m_busy = false;
    QQueue<Request> m_requestQueue;
    // Reads waiting for their next try, by the id of the timer that ends the wait.
    QHash<int, Request> m_retries;
    const std::shared_ptr<Privileged::Backend> m_backend;
    const RetryDelays m_retryDelays;
};
