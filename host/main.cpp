// SPDX-License-Identifier: GPL-2.0-or-later
// hubd5: owns "org.orvo.hubd5" on the session bus and runs the modules of its plug-in folder.
#include "host.h"
#include "signalwatcher.h"
#include "translation.h"

#include <installpaths.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFileInfo>

#include <cstdio>

namespace {

void report(const QString &line)
{
    std::fprintf(stderr, "hubd5: %s\n", qUtf8Printable(line));
}

QString usage()
{
    return Translation::message("@info:shell",
                                "Usage: hubd5 [--plugin-dir DIR]\n"
                                "       hubd5 --version\n"
                                "Runs the session daemon host: owns \"org.orvo.hubd5\" on the session bus and\n"
                                "loads every module of its plug-in folder (by default %1).\n"
                                "\n"
                                "  --plugin-dir DIR  load the modules of DIR instead\n"
                                "  --version         show the version and exit\n"
                                "  -h, --help        show this help and exit\n")
        .arg(QString::fromUtf8(InstallPaths::moduleDir))
        .toString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hubd5"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(InstallPaths::version));

    QString pluginDir = QString::fromUtf8(InstallPaths::moduleDir);
    bool pluginDirGiven = false;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(qUtf8Printable(usage()), stdout);
            return 0;
        }
        if (arg == QLatin1String("--version")) {
            std::printf("hubd5 %s\n", InstallPaths::version);
            return 0;
        }
        if (arg == QLatin1String("--plugin-dir") && i + 1 < args.size()) {
            pluginDir = args.at(++i);
            pluginDirGiven = true;
        } else if (arg.startsWith(QLatin1String("--plugin-dir="))) {
            pluginDir = arg.mid(int(qstrlen("--plugin-dir=")));
            pluginDirGiven = true;
        } else if (arg == QLatin1String("--plugin-dir")) {
            report(Translation::message("@info:shell", "--plugin-dir needs a folder (try --help)").toString());
            return 2;
        } else {
            report(Translation::message("@info:shell", "unknown argument '%1' (try --help)").arg(arg).toString());
            return 2;
        }
    }
    if (pluginDirGiven && !QFileInfo(pluginDir).isDir()) {
        report(Translation::message("@info:shell", "the module folder %1 does not exist").arg(pluginDir).toString());
        return 2;
    }

    // Installed first, so a signal that arrives while the modules load still ends the host cleanly.
    SignalWatcher watcher;
    if (!watcher.isValid()) {
        report(Translation::message("@info:shell", "cannot watch for termination signals").toString());
        return 1;
    }
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, &QCoreApplication::quit);

    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        report(Translation::message("@info:shell", "cannot connect to the session bus: %1")
                   .arg(bus.lastError().message())
                   .toString());
        return 1;
    }

    Hubd5Host host(bus);
    if (!pluginDirGiven && !QFileInfo(pluginDir).isDir()) {
        report(Translation::message("@info:shell", "the module folder %1 does not exist; running without modules")
                   .arg(pluginDir)
                   .toString());
    }
    // Modules are built before the name is taken, so a client started by bus activation finds
    // their objects registered by the time its first call is delivered. They start only once the
    // name is ours; a host that loses the race destroys them unstarted.
    host.loadModules(pluginDir);

    QString error;
    switch (host.claimName(&error)) {
    case Hubd5Host::Claim::Owned:
        break;
    case Hubd5Host::Claim::OwnedElsewhere:
        report(Translation::message("@info:shell", "\"org.orvo.hubd5\" is already owned by another process; exiting")
                   .toString());
        return 1;
    case Hubd5Host::Claim::Failed:
        report(Translation::message("@info:shell", "cannot own \"org.orvo.hubd5\": %1").arg(error).toString());
        return 1;
    }

    // Without its name the host serves nobody, and a host started in its place would run beside
    // it: it exits with a failure, so that the session restarts it (or a client starts it anew).
    QObject::connect(&host, &Hubd5Host::nameLost, &app, [] { QCoreApplication::exit(1); });
    host.startModules();
    const int status = QCoreApplication::exec();
    host.destroyModules();
    return status;
}
