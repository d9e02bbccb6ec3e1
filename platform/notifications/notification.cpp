// SPDX-License-Identifier: GPL-2.0-or-later
// One desktop notification: capabilities, then Notify, then following its id until it closes.
#include "notification.h"

#include <installpaths.h>
#include <qtcompat.h>
#include <translation.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QVariantMap>

namespace {

// Shows one desktop notification and follows it through a state machine until it closes.
// sendEvent() asks the service for its capabilities, notify() builds and sends the message from
// the event file and the stored texts, and the reply yields the id and owner by which later
// signals are matched. Replies and signals arrive through the event loop, so each handler checks
// m_state first, because close() may have come in between. Losing the service ends the
// notification or, if it is persistent, parks it until a new owner of the bus name triggers
// another round.
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Empty: look the file up in the XDG data folders, then in the installed data folder.
QString &eventDirectory()
{
    static QString dir;
    return dir;
}

QString eventFile(const QString &componentName)
{
    // A component name never holds a path; anything else simply finds no file.
    const QString name = QString(componentName).remove(QLatin1Char('/')) + QStringLiteral(".events");
    // A folder that was set replaces the search entirely: a file missing there is not looked for
    // elsewhere.
    if (!eventDirectory().isEmpty()) {
        return QDir(eventDirectory()).filePath(name);
    }
    const QString found =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("diskhealth/notifications/") + name);
    if (!found.isEmpty()) {
        return found;
    }
    // The path is returned even if no file exists there; QSettings then reads as empty and
    // notify() falls back to its defaults.
    return QDir(QString::fromUtf8(InstallPaths::dataDir) + QStringLiteral("/notifications")).filePath(name);
}

QDBusMessage methodCall(const QString &method, const QVariantList &args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return message;
}

// Sent to the connection that showed the notification: a service that took over the name since
// knows nothing of this id and might close one of its own.
void closeNotification(const QString &owner, uint id)
{
    QDBusMessage message = QDBusMessage::createMethodCall(owner.isEmpty() ? service : owner, path, interface,
                                                          QStringLiteral("CloseNotification"));
    message << id;
    // Sent without waiting for an answer, so a failure to close goes unnoticed here.
    QDBusConnection::sessionBus().send(message);
}

// Returns uchar because the urgency hint must travel as a D-Bus byte. An empty or unknown word
// counts as normal, 1.
uchar urgencyLevel(const QString &urgency)
{
    if (urgency == QLatin1String("low")) {
        return 0;
    }
    if (urgency == QLatin1String("critical")) {
        return 2;
    }
    return 1;
}

} // namespace

Notification::Notification(const QString &eventId, Flags flags, QObject *parent)
    : QObject(parent)
    , m_eventId(eventId)
    , m_flags(flags)
{
    // Subscribed before anything is sent, so no signal about our id can slip past.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The string-based connect finds the slots by name and signature at run time, so renaming one
    // or changing its parameters breaks the link without a compile error.
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    auto *watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) { onOwnerChanged(oldOwner, newOwner); });
}

Notification::~Notification()
{
    // Covers deletion while still on screen. After finish() the state is Closed, so nothing is
    // sent a second time.
    if (m_state == State::Shown) {
        closeNotification(m_owner, m_id);
    }
}

void Notification::setComponentName(const QString &componentName)
{
    m_componentName = componentName;
}

void Notification::setIconName(const QString &iconName)
{
    m_iconName = iconName;
}

void Notification::setTitle(const QString &title)
{
    m_title = title;
}

void Notification::setText(const QString &markup)
{
    m_text = markup;
}

void Notification::setActions(const QStringList &labels)
{
    m_actions = labels;
}

// Shared by all notifications of the process and read each time one is sent; an empty string
// restores the normal search.
void Notification::setEventDirectory(const QString &dir)
{
    eventDirectory() = dir;
}

void Notification::sendEvent()
{
    // Only an idle notification starts, so repeated calls do nothing. onOwnerChanged() has to set
    // Idle again before it resends.
    if (m_state != State::Idle) {
        return;
    }
    m_state = State::Querying;
    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(methodCall(QStringLiteral("GetCapabilities")));
    // As a child of this object the watcher dies with it, so the callback cannot run on a deleted
    // notification.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        // close() during the query has already finished the notification; going on would show it
        // after closed() was emitted.
        if (m_state != State::Querying) {
            return;
        }
        if (reply.isError()) {
            serviceUnavailable();
            return;
        }
        notify(reply.value());
    });
}

void Notification::notify(const QStringList &capabilities)
{
    QSettings events(eventFile(m_componentName), QSettings::IniFormat);
    QtCompat::useUtf8(events);
    const QString appName = events.value(QStringLiteral("Global/Name"), m_componentName).toString();
    const QString group = QStringLiteral("Event/") + m_eventId + QLatin1Char('/');
    QVariantMap hints{
        {QStringLiteral("urgency"),
         QVariant::fromValue(urgencyLevel(events.value(group + QStringLiteral("Urgency")).toString()))}};
    const QString category = events.value(group + QStringLiteral("Category")).toString();
    if (!category.isEmpty()) {
        hints.insert(QStringLiteral("category"), category);
    }

    QStringList actions;
    for (int i = 0; i < m_actions.size(); ++i) {
        // The service expects a flat list of key and label pairs. Two labels "Manage" and "Ignore"
        // become "1", "Manage", "2", "Ignore"; onActionInvoked() turns the key back into an index.
        actions << QString::number(i + 1) << m_actions.at(i);
    }
    const Translation::Format format = capabilities.contains(QLatin1String("body-markup"))
        ? Translation::Format::RichText
        : Translation::Format::PlainText;
    // 0 means never expire, -1 leaves the time to the service.
    const int timeout = m_flags.testFlag(Persistent) ? 0 : -1;

    m_state = State::Sending;
    // The argument types form the D-Bus signature: the id to replace must be unsigned, hence 0u,
    // which asks for a new notification.
    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(
        methodCall(QStringLiteral("Notify"),
                   {appName, 0u, m_iconName, m_title, Translation::renderMarkup(m_text, format), actions, hints,
                    timeout}));
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &Notification::onNotifyFinished);
}

void Notification::onNotifyFinished(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    if (m_closeWhenShown) {
        // close() came while the service was still answering: take the notification down now.
        if (!reply.isError()) {
            closeNotification(reply.reply().service(), reply.value());
        }
        // Not finish(): close() has already emitted closed(), which must happen once only.
        deleteLater();
        return;
    }
    if (reply.isError()) {
        serviceUnavailable();
        return;
    }
    m_id = reply.value();
    // The sender's unique connection name, not the well-known one, so that onOwnerChanged() can
    // tell whether the owner that left is the one showing this id.
    m_owner = reply.reply().service();
    m_state = State::Shown;
}

void Notification::close()
{
    switch (m_state) {
    case State::Idle:
    case State::Querying:
    case State::Waiting:
        finish();
        break;
    case State::Sending:
        // No id is known yet, so nothing can be closed on the bus. The caller hears closed() now,
        // while the object lives on until onNotifyFinished() has the id to take down.
        m_state = State::Closed;
        m_closeWhenShown = true;
        Q_EMIT closed();
        break;
    case State::Shown:
        closeNotification(m_owner, m_id);
        finish();
        break;
    case State::Closed:
        break;
    }
}

void Notification::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    if (m_state == State::Shown && id == m_id) {
        finish();
    }
}

void Notification::onActionInvoked(uint id, const QString &actionKey)
{
    // The signals also report notifications of other programs, so the id must match.
    if (m_state != State::Shown || id != m_id) {
        return;
    }
    bool ok = false;
    // Key "2" gives index 1. A key that is not a number fails the conversion and is ignored.
    const int index = actionKey.toInt(&ok) - 1;
    if (ok && index >= 0 && index < m_actions.size()) {
        Q_EMIT actionActivated(index);
    }
}

void Notification::onOwnerChanged(const QString &oldOwner, const QString &newOwner)
{
    // The notifications of a service that left the bus left with it.
    if (m_state == State::Shown && oldOwner == m_owner) {
        m_id = 0;
        m_owner.clear();
        serviceUnavailable();
    }
    // Checked after the block above on purpose: when one service hands the name straight to
    // another, a persistent notification becomes Waiting there and is resent here in the same
    // call.
    if (m_state == State::Waiting && !newOwner.isEmpty()) {
        m_state = State::Idle;
        sendEvent();
    }
}

void Notification::serviceUnavailable()
{
    // A persistent notification is one the user must see: it waits for a service to show it on
    // (one that starts later in the session, or the one that restarts) instead of being lost.
    if (m_flags.testFlag(Persistent)) {
        m_state = State::Waiting;
    } else {
        finish();
    }
}

void Notification::finish()
{
    // Set before the signal, so a slot that calls close() finds Closed and does nothing. Deletion
    // is deferred because callers up the stack still use this object.
    m_state = State::Closed;
    Q_EMIT closed();
    deleteLater();
}
