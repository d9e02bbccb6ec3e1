// SPDX-License-Identifier: GPL-2.0-or-later
// Self-test runners: start or abort a drive's own self-test through the root helper.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Privileged {
class Backend;
}

class AbstractSelfTestRunner : public QObject
{
    Q_OBJECT
public:
    enum class Command { Short, Extended, Conveyance, Abort };
    // Called exactly once, from the event loop: an empty text once smartctl started (or aborted)
    // the test, else why not, in words for the user.
    using Done = std::function<void(const QString &error)>;

    ~AbstractSelfTestRunner() override = default;
    // deviceType: smartctl's -d type the drive is read with, empty for none. interactive: polkit
    // may ask the user for a password.
    virtual void request(const QString &devicePath, Command command, const QString &deviceType, bool interactive,
                         Done done) = 0;

protected:
    AbstractSelfTestRunner() = default;

private:
    Q_DISABLE_COPY(AbstractSelfTestRunner)
};

// Sends each request as the privileged action "org.orvo.hubd.smart.selftest" (arguments
// "deviceName", "test": "short", "long", "conveyance" or "abort", and "deviceType" when known).
//
// Promises:
// - Requests run side by side: a self-test call returns as soon as smartctl has told the drive.
// - A request is answered as started only when the helper replied and smartctl's exit status has
//   none of its bits 0-2 (command line, device open, command failed) set; the higher bits speak
//   of the drive's health, not of the request. smartctl's refusal is told in words: a test
//   already running ("Can't start self-test without aborting current test"), a test the drive
//   does not offer ("... Self-test functions not supported"), else smartctl's own messages.
//   polkit's refusal, a helper that is missing or failed, are told as such.
// - No answer comes after destruction.
// Left to the caller: checking beforehand what the drive offers, and following the test.
class SelfTestRunner : public AbstractSelfTestRunner
{
public:
    SelfTestRunner();
    void request(const QString &devicePath, Command command, const QString &deviceType, bool interactive,
                 Done done) override;

    // The answer to a helper reply of exitCode and smartctl's JSON data: empty when started.
    static QString refusalOf(int exitCode, const QByteArray &data);

protected:
    // For tests: sends the actions to backend (null: the system bus).
    explicit SelfTestRunner(std::shared_ptr<Privileged::Backend> backend);

private:
    const std::shared_ptr<Privileged::Backend> m_backend;
};
