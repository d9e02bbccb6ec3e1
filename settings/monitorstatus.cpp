// SPDX-License-Identifier: GPL-2.0-or-later
// Follows hubd5's bus name, and starts it on request, without blocking the user interface.
#include "monitorstatus.h"

#include <wirenames.h>

#include <errorwords.h>
#include <translation.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {
const QString &hostName = WireNames::hostName;
}

MonitorStatus::MonitorStatus(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // No answer can come without a bus, so the state is settled here as known and not running.
        // Nothing can be connected to changed() during construction, so it isn't emitted.
        m_known = true;
        return;
    }
    auto *watcher = new QDBusServiceWatcher(hostName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // An empty new owner means the name was given up. A handover from one owner to another arrives
    // non-empty, so running stays true and setRunning() emits nothing.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { setRunning(!newOwner.isEmpty()); });
    // Asked after the watcher is in place, so no change can fall between the two.
    auto *pending = new QDBusPendingCallWatcher(bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), hostName), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<bool> reply = *call;
        // An owner change that came in first has already set m_known and is newer than this
        // answer, which must not overwrite it. A failed query counts as not running.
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

bool MonitorStatus::starting() const
{
    return m_starting;
}

QString MonitorStatus::startError() const
{
    return m_startError;
}

QString MonitorStatus::startErrorDetails() const
{
    return m_startErrorDetails;
}

void MonitorStatus::start()
{
    if (m_starting || m_running) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_startError = Translation::message("@info", "The monitor could not be started: the window has no connection to the session bus; log out and in again.")
                           .toString();
        m_startErrorDetails = bus.lastError().message();
        Q_EMIT changed();
        return;
    }
    // Set before the call goes out, so a second start() returns at the guard above while this one
    // is pending.
    m_starting = true;
    m_startError.clear();
    m_startErrorDetails.clear();
    Q_EMIT changed();
    // The bus answers once the activated service owns the name, or once it failed; the owner
    // change that ends `starting` comes from the watcher.
    auto *pending = new QDBusPendingCallWatcher(
        bus.interface()->asyncCall(QStringLiteral("StartServiceByName"), hostName, 0u), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isError()) {
            startFailed(reply.error().name(), reply.error().message());
        }
    });
}

void MonitorStatus::startFailed(const QString &errorName, const QString &errorMessage)
{
    // The name may have gained its owner before the error arrived; setRunning() has then ended the
    // start, and a running monitor must not show a failure.
    if (!m_starting) {
        return;
    }
    const ErrorWords::Said said = ErrorWords::forMonitorStart(errorName, errorMessage);
    m_startError = said.words;
    m_startErrorDetails = said.details;
    m_starting = false;
    Q_EMIT changed();
}

void MonitorStatus::setRunning(bool running)
{
    const bool started = running && m_starting;
    // The first answer passes even when it is false: m_running starts as false, but known still
    // has to turn true and be announced. A second false then returns here.
    if (m_known && running == m_running && !started) {
        return;
    }
    m_known = true;
    m_running = running;
    // A false leaves m_starting alone: if start() is called before the first NameHasOwner answer,
    // that answer's "no owner" must not end the start.
    if (running) {
        m_starting = false;
    }
    Q_EMIT changed();
}
