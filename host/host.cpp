// SPDX-License-Identifier: GPL-2.0-or-later
// Loading modules, owning the host's bus name and tearing both down in order.
#include "host.h"

#include "hubd5module.h"
#include "translation.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>

#include <cstdio>

namespace {

const QString serviceName = QStringLiteral("org.orvo.hubd5");

void report(const QString &line)
{
    std::fprintf(stderr, "hubd5: %s\n", qUtf8Printable(line));
}

} // namespace

Hubd5Host::Hubd5Host(const QDBusConnection &bus)
    : m_bus(bus)
{
}

Hubd5Host::~Hubd5Host()
{
    destroyModules();
    if (m_ownsName) {
        m_bus.interface()->unregisterService(serviceName);
    }
}

int Hubd5Host::loadModules(const QString &dir)
{
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    int loaded = 0;
    for (const QFileInfo &entry : entries) {
        if (!QLibrary::isLibrary(entry.fileName())) {
            continue;
        }
        const QString fileName = entry.absoluteFilePath();
        // The library is never unloaded: types it registers with Qt's meta-type system and the
        // bus layer point into its code until the process ends.
        QPluginLoader loader(fileName);
        // Bind every symbol at load time: a module built against a library that is missing a
        // symbol is then reported here instead of crashing the host when the call is first made.
        loader.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
        const QString iid = loader.metaData().value(QStringLiteral("IID")).toString();
        if (iid.isEmpty()) {
            report(Translation::message("@info:shell", "skipping module %1: %2")
                       .arg(fileName)
                       .arg(loader.errorString())
                       .toString());
            continue;
        }
        // Checked before the plug-in's code runs, so a module built for another version of the
        // interface never starts.
        if (iid != QLatin1String(Hubd5Module_iid)) {
            report(Translation::message("@info:shell", "skipping module %1: it implements %2, not %3")
                       .arg(fileName)
                       .arg(iid)
                       .arg(QLatin1String(Hubd5Module_iid))
                       .toString());
            continue;
        }
        std::unique_ptr<QObject> root(loader.instance());
        Hubd5Module *module = qobject_cast<Hubd5Module *>(root.get());
        if (!module) {
            const QString why = root ? Translation::message("@info:shell", "its root object is not a module").toString()
                                     : loader.errorString();
            report(Translation::message("@info:shell", "skipping module %1: %2").arg(fileName).arg(why).toString());
            continue;
        }
        m_modules.push_back({fileName, std::move(root), module});
        ++loaded;
    }
    return loaded;
}

Hubd5Host::Claim Hubd5Host::claimName(QString *errorMessage)
{
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        *errorMessage = reply.error().message();
        return Claim::Failed;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return Claim::OwnedElsewhere;
    }
    m_ownsName = true;
    // The bus says NameLost when the name is released, and nothing at all when the connection
    // ends: libdbus then delivers its own local Disconnected signal.
    connect(m_bus.interface(), &QDBusConnectionInterface::serviceUnregistered, this,
            &Hubd5Host::onServiceUnregistered);
    m_bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                  QStringLiteral("Disconnected"), this, SLOT(onDisconnected()));
    return Claim::Owned;
}

void Hubd5Host::onServiceUnregistered(const QString &name)
{
    if (name == serviceName) {
        loseName(Translation::message("@info:shell", "lost \"org.orvo.hubd5\" on the session bus; exiting")
                     .toString());
    }
}

void Hubd5Host::onDisconnected()
{
    loseName(Translation::message("@info:shell", "lost the connection to the session bus; exiting").toString());
}

void Hubd5Host::loseName(const QString &why)
{
    if (!m_ownsName) {
        return;
    }
    // Not ours to release any more: it may belong to another host by the time we exit.
    m_ownsName = false;
    report(why);
    Q_EMIT nameLost();
}

void Hubd5Host::startModules()
{
    for (const Module &module : m_modules) {
        module.module->start();
    }
}

void Hubd5Host::destroyModules()
{
    while (!m_modules.empty()) {
        m_modules.pop_back();
        // Records a module disposed of with deleteLater would otherwise outlive the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
