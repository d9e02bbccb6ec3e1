// SPDX-License-Identifier: GPL-2.0-or-later
// A privileged backend for tests of the report runner: it records the jobs it starts, and each
// ends when the test finishes (or ends) it. Also the runners with their test constructors made public.
#pragma once

#include "selftestrunner.h"
#include "smartctl.h"

#include <privilegedaction.h>

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTest>

#include <memory>

class FakeBackend;

class FakeJob : public Privileged::Job
{
public:
    FakeJob(const Privileged::Action &action, FakeBackend *backend)
        : Job(action)
        , m_backend(backend)
    {
    }
    using Job::action;
    void finish(const QVariantMap &data, const QString &errorName = {}) { complete(data, errorName); }

protected:
    void begin() override;

private:
    FakeBackend *m_backend;
};

class FakeBackend : public Privileged::Backend
{
public:
    Privileged::Job *createJob(const Privileged::Action &action) override { return new FakeJob(action, this); }

    // Finishes the index-th started job and waits until its answer has been delivered (the job
    // deletes itself after its finished()); false if that takes more than five seconds.
    bool end(int index, const QVariantMap &data, const QString &errorName = {})
    {
        const QPointer<FakeJob> job = started.value(index);
        if (!job) {
            return false;
        }
        job->finish(data, errorName);
        return QTest::qWaitFor([&job] { return job.isNull(); }, 5000);
    }

    // Started jobs in order; a job removes nothing when it deletes itself, hence QPointer.
    QList<QPointer<FakeJob>> started;
    // Of each started job, kept after it is gone: its device name, arguments and whether it may prompt.
    QStringList startedNames;
    QList<QVariantMap> startedArguments;
    QList<bool> startedInteractive;
};

inline void FakeJob::begin()
{
    m_backend->started.append(this);
    m_backend->startedNames.append(action().arguments().value(QStringLiteral("deviceName")).toString());
    m_backend->startedArguments.append(action().arguments());
    m_backend->startedInteractive.append(action().isInteractiveAuthorizationAllowed());
}

class TestableSMARTCtl : public SMARTCtl
{
public:
    explicit TestableSMARTCtl(std::shared_ptr<Privileged::Backend> backend, RetryDelays retryDelays = defaultRetryDelays())
        : SMARTCtl(std::move(backend), std::move(retryDelays))
    {
    }
};

class TestableSelfTestRunner : public SelfTestRunner
{
public:
    explicit TestableSelfTestRunner(std::shared_ptr<Privileged::Backend> backend)
        : SelfTestRunner(std::move(backend))
    {
    }
};
