// SPDX-License-Identifier: GPL-2.0-or-later
// The session daemon host: its modules and the bus name they are reached under.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class Hubd5Module;

class Hubd5Host : public QObject
{
    Q_OBJECT
public:
    enum class Claim { Owned, OwnedElsewhere, Failed };

    explicit Hubd5Host(const QDBusConnection &bus);
    // Destroys the modules (last loaded first) and releases the name if it is still ours.
    ~Hubd5Host() override;

    // Loads every plug-in of dir that implements the module interface. Each one that fails is
    // reported on standard error in one line and skipped. Returns the number loaded.
    int loadModules(const QString &dir);
    // Asks for "org.orvo.hubd5" without queueing; on Failed, errorMessage says why. Once Owned,
    // the name is watched: see nameLost().
    Claim claimName(QString *errorMessage);
    // Starts every loaded module, in load order.
    void startModules();
    // Destroys every module now, last loaded first.
    void destroyModules();

Q_SIGNALS:
    // The owned name is gone: released by someone in this process, or with the bus connection.
    // Clients can no longer reach the modules, and a host started for them would run beside
    // this one; the line saying so is already on standard error. Emitted at most once.
    void nameLost();

private Q_SLOTS:
    void onDisconnected();

private:
    void onServiceUnregistered(const QString &name);
    void loseName(const QString &why);

    struct Module {
        QString fileName;
        std::unique_ptr<QObject> root;
        Hubd5Module *module;
    };

    QDBusConnection m_bus;
    std::vector<Module> m_modules;
    bool m_ownsName = false;
};
