// SPDX-License-Identifier: GPL-2.0-or-later
// Starts a desktop application known by its desktop name, for the settings panel.
//
// Promises:
// - setName() looks the name up at once (every call, also for the same name) and emits
//   nameChanged() and then canRunChanged().
// - canRun(): a name is set and names a valid application entry; no lookup of its own.
// - run() starts one more detached launch of the entry found by the last setName(), without
//   checking it and without reporting the outcome.
// Left to the caller: whether to offer running at all (canRun), telling the user of a failure.
#pragma once

#include <launcher.h>

#include <QObject>
#include <QString>

class ServiceRunner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool canRun READ canRun NOTIFY canRunChanged)

public:
    explicit ServiceRunner(QObject *parent = nullptr);

    QString name() const;
    void setName(const QString &name);
    bool canRun() const;

    Q_INVOKABLE void run();

Q_SIGNALS:
    void nameChanged();
    void canRunChanged();

private:
    QString m_name;
    Launcher::ServicePtr m_service;
};
