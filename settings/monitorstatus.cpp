// SPDX-License-Identifier: GPL-2.0-or-later
// Follows hubd5's bus name without blocking the user interface.
#include "monitorstatus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {
// A watcher reports each later change of the name's owner, while one NameHasOwner query asks for
// the present state. Both end in setRunning(), which keeps the latest answer and emits changed().
const QString hostName = QStringLiteral("org.orvo.hubd5");
}

MonitorStatus::MonitorStatus(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // No answer can come without a bus, so the state is settled at once as not running.
        m_known = true;
        return;
    }
    auto *watcher = new QDBusServiceWatcher(hostName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { setRunning(!newOwner.isEmpty()); });
    // Asked after the watcher is in place, so no change can fall between the two.
    auto *pending = new QDBusPendingCallWatcher(bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), hostName), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<bool> reply = *call;
        // An owner change that arrived first has settled the state, so this reply must not
        // overwrite it. A failed query counts as not running.
        if (!m_known) {
            setRunning(!reply.isError() && reply.value());
        }
    });
}

bool MonitorStatus::running() const
{
    return m_running;
}

bool MonitorStatus::known() const
{
    return m_known;
}

void MonitorStatus::setRunning(bool running)
{
    // The first answer passes even when it is false, like the initial value, because known changes
    // with it.
    if (m_known && running == m_running) {
        return;
    }
    m_known = true;
    m_running = running;
    Q_EMIT changed();
}
