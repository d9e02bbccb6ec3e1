// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth-helper: the root helper, started by the system bus, that reads SMART reports.
#include "smartctlhelper.h"

#include <installpaths.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const QString serviceName = QStringLiteral("org.orvo.hubd.smart");

int fail(const QString &text)
{
    std::fprintf(stderr, "diskhealth-helper: %s\n", qUtf8Printable(text));
    return 2;
}

// Whole seconds, at least `minimum`; -1 when the text is not such a number.
int seconds(const QString &text, int minimum)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= minimum && value <= 24 * 3600 ? value : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The signals that ask us to leave arrive through a descriptor, in the event loop. Blocked
    // before any thread starts, so that every thread has them blocked; smartctl gets a clean mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stopSignals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        return fail(QStringLiteral("cannot watch for signals"));
    }

    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("diskhealth-helper"));
    app.setApplicationVersion(QString::fromLatin1(InstallPaths::version));

    // For tests and packagers; callers on the bus cannot reach these.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs smartctl for authorised callers on the system bus."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption smartctlOption(QStringLiteral("smartctl"), QStringLiteral("Absolute path of smartctl."),
                                            QStringLiteral("PATH"), QString::fromLatin1(InstallPaths::smartctl));
    const QCommandLineOption devDirOption(QStringLiteral("dev-dir"), QStringLiteral("Folder of the device nodes."),
                                          QStringLiteral("DIR"), QStringLiteral("/dev"));
    const QCommandLineOption sysfsDirOption(QStringLiteral("sysfs-dir"),
                                            QStringLiteral("Folder of sysfs, where a drive's transport is told."),
                                            QStringLiteral("DIR"), QStringLiteral("/sys"));
    const QCommandLineOption timeoutOption(QStringLiteral("smartctl-timeout"),
                                           QStringLiteral("Seconds a call's smartctl runs may take together before "
                                                          "they are killed."),
                                           QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption polkitTimeoutOption(
        QStringLiteral("polkit-timeout"),
        QStringLiteral("Seconds (fractions allowed, for tests) to wait for polkit's answer before giving up a check."),
        QStringLiteral("SECONDS"), QStringLiteral("120"));
    const QCommandLineOption idleOption(QStringLiteral("idle-exit"),
                                        QStringLiteral("Seconds without calls before exiting (0: never)."),
                                        QStringLiteral("SECONDS"), QStringLiteral("30"));
    parser.addOptions({smartctlOption, devDirOption, sysfsDirOption, timeoutOption, polkitTimeoutOption, idleOption});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst()));
    }

    SmartctlHelper::Options options;
    options.smartctl = parser.value(smartctlOption);
    if (!QDir::isAbsolutePath(options.smartctl)) {
        return fail(QStringLiteral("--smartctl needs an absolute path, got \"%1\"").arg(options.smartctl));
    }
    const QString devDir = parser.value(devDirOption);
    if (!QDir::isAbsolutePath(devDir)) {
        return fail(QStringLiteral("--dev-dir needs an absolute path, got \"%1\"").arg(devDir));
    }
    options.deviceDirectory = QDir::cleanPath(devDir);
    const QString sysfsDir = parser.value(sysfsDirOption);
    if (!QDir::isAbsolutePath(sysfsDir)) {
        return fail(QStringLiteral("--sysfs-dir needs an absolute path, got \"%1\"").arg(sysfsDir));
    }
    options.sysfsDirectory = QDir::cleanPath(sysfsDir);
    const int timeout = seconds(parser.value(timeoutOption), 1);
    if (timeout < 0) {
        return fail(QStringLiteral("--smartctl-timeout needs whole seconds from 1 to 86400, got \"%1\"")
                        .arg(parser.value(timeoutOption)));
    }
    options.smartctlTimeoutMs = timeout * 1000;
    bool isNumber = false;
    const double polkitTimeout = parser.value(polkitTimeoutOption).toDouble(&isNumber);
    if (!isNumber || !(polkitTimeout >= 0.1 && polkitTimeout <= 24 * 3600)) {
        return fail(QStringLiteral("--polkit-timeout needs seconds from 0.1 to 86400, got \"%1\"")
                        .arg(parser.value(polkitTimeoutOption)));
    }
    options.polkitTimeoutMs = qRound(polkitTimeout * 1000);
    const int idle = seconds(parser.value(idleOption), 0);
    if (idle < 0) {
        return fail(QStringLiteral("--idle-exit needs whole seconds from 0 to 86400, got \"%1\"")
                        .arg(parser.value(idleOption)));
    }
    options.idleExitMs = idle * 1000;

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "diskhealth-helper: cannot connect to the system bus: %s\n",
                     qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    SmartctlHelper helper(options, bus);
    // systemd stops a bus service as soon as its name goes: the signal that follows the idle exit
    // is that stop, and the calls that raced the name's release are still answered. Another
    // signal ends them.
    bool signalExpected = false;
    QObject::connect(&helper, &SmartctlHelper::idle, &app, [&helper, &bus, &signalExpected] {
        // The name goes first, so that a call from now on starts a new helper rather than
        // reaching this one on its way out; the calls that did reach us are still answered.
        signalExpected = true;
        bus.unregisterService(serviceName);
        helper.drain();
    });
    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app,
                     [&helper, &bus, &signalNotifier, &signalExpected, signalFd] {
        signalfd_siginfo info;
        while (::read(signalFd, &info, sizeof info) == sizeof info) {
        }
        if (signalExpected) {
            signalExpected = false;
            return;
        }
        signalNotifier.setEnabled(false);
        // As on the idle exit, but the calls in progress end now, with their runs.
        bus.unregisterService(serviceName);
        helper.stop();
    });
    QObject::connect(&helper, &SmartctlHelper::drained, &app, [&app, &bus] {
        // A round trip to the bus before leaving: the replies sent before it have left too.
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        app.quit();
    });

    // The object first, so that the call which activated us finds it once the name is ours.
    if (!bus.registerObject(QStringLiteral("/"), &helper, QDBusConnection::ExportScriptableSlots)
        || !bus.registerService(serviceName)) {
        std::fprintf(stderr, "diskhealth-helper: cannot own %s: %s\n", qUtf8Printable(serviceName),
                     qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}
