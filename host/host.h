// The session daemon host: its modules and the bus name they are reached under.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class Hubd5Module;

class Hubd5Host
{
public:
    enum class Claim { Owned, OwnedElsewhere, Failed };

    explicit Hubd5Host(const QDBusConnection &bus);
    // Destroys the modules (last loaded first) and releases the name.
    ~Hubd5Host();
    Hubd5Host(const Hubd5Host &) = delete;
    Hubd5Host &operator=(const Hubd5Host &) = delete;

    // Loads every plug-in of dir that implements the module interface. Each one that fails is
    // reported on standard error in one line and skipped. Returns the number loaded.
    int loadModules(const QString &dir);
    // Asks for "org.orvo.hubd5" without queueing; on Failed, errorMessage says why.
    Claim claimName(QString *errorMessage);
    // Starts every loaded module, in load order.
    void startModules();
    // Destroys every module now, last loaded first.
    void destroyModules();

private:
    struct Module {
        QString fileName;
        std::unique_ptr<QObject> root;
        Hubd5Module *module;
    };

    QDBusConnection m_bus;
    std::vector<Module> m_modules;
    bool m_ownsName = false;
};
