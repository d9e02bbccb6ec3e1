// SPDX-License-Identifier: GPL-2.0-or-later
// One settings window per session: the first start owns a bus name, later starts hand over to it.
//
// Promises:
// - claim() serves org.freedesktop.Application at "/org/orvo/hubd/smart/Settings" and then takes
//   the session-bus name "org.orvo.hubd.smart.Settings"; true when this process is the first.
// - When the name is already owned, claim() asks the owner to Activate (waiting at most a few
//   seconds) and returns false; the caller then exits. claim(drive) asks it to show that drive
//   instead: ActivateAction("show-drive", [drive]).
// - activated() is emitted for every Activate, Open and ActivateAction call received; for
//   "show-drive" with a text, driveRequested(drive) comes first.
// - Without a session bus, claim() returns true: the window opens, alone, without the guard.
// Left to the caller: showing and raising the window on activated().
#pragma once

#include <QObject>
#include <QVariantMap>

class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit SingleInstance(QObject *parent = nullptr);

    // drive: a device file or UDI whose page the window should show, or empty.
    bool claim(const QString &drive = QString());

public Q_SLOTS:
    // org.freedesktop.Application, as desktops call it for a running application.
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData);

Q_SIGNALS:
    void driveRequested(const QString &drive);
    void activated();
};
