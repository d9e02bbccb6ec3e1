// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop notifications through the org.freedesktop.Notifications service on the session bus.
//
// Promises:
// - sendEvent() shows the notification once. What the service is told beyond the texts comes
//   from the event file "<component name>.events": in the folder given to setEventDirectory(),
//   else the first "diskhealth/notifications/" of the XDG data folders that has it, else the
//   installed InstallPaths::dataDir + "/notifications". It gives the application name shown
//   (key "Name" of group "Global"), and the urgency ("low", "normal", "critical") and category of
//   group "Event/<event id>". A missing file or key gives the component name, normal urgency and
//   no category.
// - The text is semantic markup (see Translation::markupMessage): it goes as rich text when the
//   service announces "body-markup", else as plain text. The title is plain text.
// - Persistent notifications never expire on their own.
// - closed() is emitted exactly once: when the service closes the notification (expired,
//   dismissed, after an action), when close() is called, and for a notification that is not
//   persistent also when no service answers the sending or the service leaves the bus while it
//   is shown. A persistent one waits instead, and is shown again as soon as a service comes onto
//   the bus (one that starts later, or the one that restarted). actionActivated(index) reports the
//   user's choice of the action at index (0 for the first label). Signals of the service about
//   other notifications are ignored.
// - A notification that was sent or closed deletes itself (deleteLater) once it has closed.
// Left to the caller: keeping no pointer past closed(); deleting one that was never sent.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QDBusPendingCallWatcher;

class Notification : public QObject
{
    Q_OBJECT
public:
    enum Flag { NoFlags = 0, Persistent = 1 };
    Q_DECLARE_FLAGS(Flags, Flag)

    explicit Notification(const QString &eventId, Flags flags = NoFlags, QObject *parent = nullptr);
    ~Notification() override;

    void setComponentName(const QString &componentName);
    void setIconName(const QString &iconName);
    void setTitle(const QString &title);
    void setText(const QString &markup);
    void setActions(const QStringList &labels);

    void sendEvent();
    void close();

    static void setEventDirectory(const QString &dir);

Q_SIGNALS:
    void actionActivated(int index);
    void closed();

private Q_SLOTS:
    void onNotificationClosed(uint id, uint reason);
    void onActionInvoked(uint id, const QString &actionKey);

private:
    // Waiting: persistent, with no service to show it on.
    enum class State { Idle, Querying, Sending, Shown, Waiting, Closed };

    void notify(const QStringList &capabilities);
    void onNotifyFinished(QDBusPendingCallWatcher *call);
    void onOwnerChanged(const QString &oldOwner, const QString &newOwner);
    void serviceUnavailable();
    void finish();

    const QString m_eventId;
    const Flags m_flags;
    QString m_componentName;
    QString m_iconName;
    QString m_title;
    QString m_text;
    QStringList m_actions;
    State m_state = State::Idle;
    bool m_closeWhenShown = false;
    uint m_id = 0;
    QString m_owner;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Notification::Flags)
