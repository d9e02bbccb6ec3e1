// SPDX-License-Identifier: GPL-2.0-or-later
// The production self-test runner: one privileged self-test action per request.
#include "selftestrunner.h"

#include "errorwords.h"
#include "hubd_debug.h"

#include <privilegedaction.h>
#include <translation.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Turns each request into one asynchronous privileged action and its outcome into a single text,
// empty when smartctl took the command. request() packs the node name, the test word and any
// device type into the action, connects to its job and starts it. When the job ends, its own error
// is passed on in words; otherwise refusalOf() judges the exit status and report in the reply.
// Nothing about a request is stored in the runner: what the answer needs travels in the connected
// lambda, so requests do not wait for each other.
const QString helperId = QStringLiteral("org.orvo.hubd.smart");

// Symbolic links are resolved and only the last component is kept: a link leading to /dev/sda
// gives "sda". A path that does not exist has no canonical form and gives an empty name.
QString deviceNameFor(const QString &devicePath)
{
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    return canonical.isEmpty() ? QString() : QFileInfo(canonical).fileName();
}

// The words are smartctl's, hence "long" for Extended. Abort leaves the switch for the final
// return, so a Command added without its own case would be sent as "abort".
QString testArgument(AbstractSelfTestRunner::Command command)
{
    switch (command) {
    case AbstractSelfTestRunner::Command::Short:
        return QStringLiteral("short");
    case AbstractSelfTestRunner::Command::Extended:
        return QStringLiteral("long");
    case AbstractSelfTestRunner::Command::Conveyance:
        return QStringLiteral("conveyance");
    case AbstractSelfTestRunner::Command::Abort:
        break;
    }
    return QStringLiteral("abort");
}

// smartctl's messages in its JSON report, one per line.
QStringList messagesOf(const QByteArray &data)
{
    QStringList messages;
    // Each step of this chain yields an empty value when its key is absent or the data is no JSON,
    // so an unreadable report gives no messages rather than an error.
    const QJsonArray list = QJsonDocument::fromJson(data).object().value(QLatin1String("smartctl")).toObject().value(QLatin1String("messages")).toArray();
    for (const QJsonValue &message : list) {
        const QString text = message.toObject().value(QLatin1String("string")).toString().trimmed();
        if (!text.isEmpty()) {
            messages << text;
        }
    }
    return messages;
}

} // namespace

SelfTestRunner::SelfTestRunner()
    : SelfTestRunner(nullptr)
{
}

SelfTestRunner::SelfTestRunner(std::shared_ptr<Privileged::Backend> backend)
    : m_backend(std::move(backend))
{
}

// Goes from the most specific answer to the least: known phrases, then smartctl's messages, then
// the bare exit status. A status of 64 has none of the low three bits set and counts as started;
// 68 (64 + 4) has bit 2 set and is a refusal.
QString SelfTestRunner::refusalOf(int exitCode, const QByteArray &data)
{
    // Bits 3 and up tell of the drive's health (failing, old errors logged): no refusal.
    if ((exitCode & 0x07) == 0) {
        return {};
    }
    const QStringList messages = messagesOf(data);
    // Matched in the whole text too: not every smartctl puts these lines among its JSON messages.
    const QString text = messages.join(QLatin1Char('\n')) + QLatin1Char('\n') + QString::fromUtf8(data);
    if (text.contains(QLatin1String("without aborting current test")) || text.contains(QLatin1String("Self-test routine in progress"))) {
        return Translation::message("@info", "A self-test is already running on the drive").toString();
    }
    if (text.contains(QLatin1String("Self-test functions not supported"))
        || text.contains(QLatin1String("does not support Self Test"))) {
        return Translation::message("@info", "The drive does not offer this self-test").toString();
    }
    if (!messages.isEmpty()) {
        // Translators: %1 is smartctl's own message, in English.
        return Translation::message("@info", "smartctl could not do it: %1").arg(messages.join(QLatin1String("; "))).toString();
    }
    // Translators: %1 is smartctl's exit status, a number.
    return Translation::message("@info", "smartctl could not do it (exit status %1)").arg(QString::number(exitCode)).toString();
}

void SelfTestRunner::request(const QString &devicePath, Command command, const QString &deviceType, bool interactive,
                             Done done)
{
    Privileged::Action action(QStringLiteral("org.orvo.hubd.smart.selftest"), m_backend);
    action.setHelperId(helperId);
    action.setDetails({{QStringLiteral("message"),
                        (command == Command::Abort
                             ? Translation::message("@label description of authentication request to stop a drive's "
                                                    "self-test. %1 is a device path e.g. /dev/sda",
                                                    "Stop the self-test of storage device %1")
                             : Translation::message("@label description of authentication request to start a drive's "
                                                    "self-test. %1 is a device path e.g. /dev/sda",
                                                    "Start a self-test of storage device %1"))
                            .arg(devicePath)
                            .toString()}});
    action.addArgument(QStringLiteral("deviceName"), deviceNameFor(devicePath));
    action.addArgument(QStringLiteral("test"), testArgument(command));
    // With no type known the argument is left out altogether, not sent empty.
    if (!deviceType.isEmpty()) {
        action.addArgument(QStringLiteral("deviceType"), deviceType);
    }
    action.setInteractiveAuthorizationAllowed(interactive);

    Privileged::Job *job = action.execute();
    // Connected before start(), so the end of the job cannot be missed. With this as context, the
    // connection goes with the runner and done is not called after its destruction. The path is
    // captured by copy because the reference need not outlive the call.
    connect(job, &Privileged::Job::finished, this, [devicePath, done = std::move(done)](Privileged::Job *job) {
        const QString errorName = job->errorName();
        if (!errorName.isEmpty()) {
            qCDebug(HUBD) << "self-test request for" << devicePath << "failed with" << errorName << job->errorMessage();
            // Named, polkit's refusal too, so that clients can say it in words.
            done(ErrorWords::passedOn(errorName, job->errorMessage()));
            // Leaves before the reply is read: a failed job is answered by its error alone, and
            // done is called once.
            return;
        }
        const QVariantMap reply = job->data();
        const QString refusal = refusalOf(reply.value(QStringLiteral("exitCode")).toInt(),
                                          reply.value(QStringLiteral("data")).toByteArray());
        if (!refusal.isEmpty()) {
            qCDebug(HUBD) << "smartctl refused the self-test request for" << devicePath << ":" << refusal;
        }
        // Reached for success as well: an empty refusal is the answer that the test started or was
        // aborted.
        done(refusal);
    });
    job->start();
}
