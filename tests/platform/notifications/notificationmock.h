// SPDX-License-Identifier: GPL-2.0-or-later
// python-dbusmock's notification daemon on a test bus, with its recorded calls in plain types.
#pragma once

#include <testbus.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QProcess;

class NotificationMock
{
public:
    struct NotifyCall {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    // Starts the daemon announcing these capabilities; the template's defaults (body-markup
    // among them) when the list is empty.
    NotificationMock(TestBus &bus, const QStringList &capabilities = {});
    ~NotificationMock();

    bool isValid() const;
    QList<NotifyCall> notifyCalls() const;
    // The ids passed to CloseNotification, in order.
    QList<uint> closeCalls() const;
    void emitClosed(uint id, uint reason) const;
    void emitActionInvoked(uint id, const QString &actionKey) const;
    // Takes the daemon off the bus, as when it crashes.
    void stop();

private:
    QList<QVariantList> methodCalls(const QString &method) const;

    TestBus &m_bus;
    QProcess *m_process;
};
