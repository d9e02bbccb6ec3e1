// SPDX-License-Identifier: GPL-2.0-or-later
// The production report runner: one privileged smartctl action at a time, the rest queued.
#include "smartctl.h"

#include "hubd_debug.h"
#include "smartfailure.h"

#include <privilegedaction.h>
#include <translation.h>

#include <QFileInfo>

namespace {

// The node name the helper is asked for: symbolic links resolved, only the last component kept.
QString deviceNameFor(const QString &devicePath)
{
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    return canonical.isEmpty() ? QString() : QFileInfo(canonical).fileName();
}

} // namespace

SMARTCtl::SMARTCtl()
    : SMARTCtl(nullptr)
{
}

SMARTCtl::SMARTCtl(std::shared_ptr<Privileged::Backend> backend)
    : m_backend(std::move(backend))
{
}

void SMARTCtl::run(const QString &devicePath)
{
    if (m_busy) {
        m_requestQueue.enqueue(devicePath);
        return;
    }
    m_busy = true;

    Privileged::Action action(QStringLiteral("org.orvo.hubd.smart.smartctl"), m_backend);
    action.setDetails({{QStringLiteral("message"),
                        Translation::message("@label description of authentication request to read SMART data. %1 "
                                             "is a device path e.g. /dev/sda",
                                             "Read SMART report for storage device %1")
                            .arg(devicePath)
                            .toString()}});
    action.setHelperId(QStringLiteral("org.orvo.hubd.smart"));
    action.addArgument(QStringLiteral("deviceName"), deviceNameFor(devicePath));
    qCDebug(HUBD) << action.isValid() << action.hasHelper() << action.helperId() << action.authorizationStatus();

    Privileged::Job *job = action.execute();
    connect(job, &Privileged::Job::finished, this, [this, devicePath](Privileged::Job *job) {
        const QVariantMap reply = job->data();
        const int exitCode = reply.value(QStringLiteral("exitCode")).toInt();
        const QByteArray data = reply.value(QStringLiteral("data")).toByteArray();

        if (data.isEmpty()) {
            qCDebug(HUBD) << "looks like we got no data back for" << devicePath << SMART::Failures(exitCode)
                          << data.isEmpty();
        }

        m_busy = false;
        if (!m_requestQueue.isEmpty()) {
            run(m_requestQueue.dequeue());
        }
        // Parsed once the next drive's read is on its way: the helper works while we parse.
        const QJsonDocument document = data.isEmpty() ? QJsonDocument() : QJsonDocument::fromJson(data);
        Q_EMIT finished(devicePath, document, reply.value(QStringLiteral("cliData")).toString());
    });
    job->start();
}
