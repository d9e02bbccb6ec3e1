// SPDX-License-Identifier: GPL-2.0-or-later
// The bus client side of diskhealth: the monitor's published drives through the generated proxies.
#include "monitorclient.h"

#include <wirenames.h>

#include "commandline.h"
#include "output.h"

#include "dbusobjectmanagerserver.h"
#include "org.freedesktop.DBus.ObjectManager.h"
#include "org.freedesktop.DBus.Properties.h"

#include <drivewords.h>
#include <errorwords.h>
#include <hardwaredevice.h>
#include <watchrule.h>
#include <translation.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QHash>

#include <cstdio>
#include <cstdlib>

namespace {

const QString &monitorService = WireNames::hostName;
const QString &managerPath = WireNames::devicesPath;
const QString &deviceInterface = WireNames::deviceInterface;
const QString &healthManagerPath = WireNames::healthPath;
const QString &healthInterface = WireNames::healthInterface;

// The part after the last slash, or the whole text when it has none. This leaf name joins a
// drive's object to its health object, and findDrive() accepts it as a name for the drive.
QString objectName(const QString &objectPath)
{
    return objectPath.section(QLatin1Char('/'), -1);
}

// The service answered, but the object, interface or method asked for is not there. A service that
// is not running gives ServiceUnknown instead, which fetchDrives() handles apart.
bool moduleAbsent(const QDBusError &error)
{
    return error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownInterface
        || error.type() == QDBusError::UnknownMethod;
}

// The health objects' properties by leaf name; empty when the monitor publishes none (an older
// monitor): the drives are still listed.
QHash<QString, QVariantMap> fetchHealth(const QDBusConnection &bus)
{
    // Reads the same map type as fetchDrives(), which has registered the types before it calls
    // this.
    OrgFreedesktopDBusObjectManagerInterface manager(monitorService, healthManagerPath, bus);
    QDBusPendingReply<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap> reply = manager.GetManagedObjects();
    reply.waitForFinished();
    QHash<QString, QVariantMap> health;
    // Any error ends here without a message, not only a missing health object: health is an
    // addition to the list, not a condition for it.
    if (reply.isError()) {
        return health;
    }
    const OrvoDBusObjectManagerObjectPathInterfacePropertiesMap objects = reply.value();
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto interface = it.value().constFind(healthInterface);
        // The manager may list objects that carry other interfaces only; they have no health to
        // offer.
        if (interface == it.value().cend()) {
            continue;
        }
        QVariantMap properties;
        for (auto property = interface->cbegin(); property != interface->cend(); ++property) {
            properties.insert(property.key(), OrvoDBus::unpacked(property.value()));
        }
        // Keyed by leaf name, not by full path, because the drive's own object lives under a
        // different parent path.
        health.insert(objectName(it.key().path()), properties);
    }
    return health;
}

// The file drive names with every link resolved, or an empty string when there is none.
QString canonicalPath(const QString &drive)
{
    // With a null second argument realpath() allocates the result, which is freed below; free()
    // accepts the null of a failure. A relative name is resolved against the current folder.
    char *resolved = realpath(Arguments::encode(drive).constData(), nullptr);
    const QString path = resolved ? Arguments::decode(resolved) : QString();
    free(resolved);
    return path;
}

// Why name, the device file file, is no published drive: a partition of one that is, a disk the
// monitor leaves out (and why, in the window's words), or nothing the monitor knows.
void explainUnpublished(const QList<PublishedDrive> &drives, const QString &name, const QString &file)
{
    // The partition check comes first, as it can name the very drive the user should have given.
    // It compares with file, which findDrive() has already resolved through its links, while the
    // messages show name as it was typed.
    for (const PublishedDrive &candidate : drives) {
        const QString path = candidate.properties.value(QStringLiteral("path")).toString();
        for (const HardwarePartition &partition : HardwareDevice::partitionsOf(path)) {
            if (partition.deviceFile == file) {
                Output::printError(Translation::message("@info:shell", "%1 is a partition of the drive %2: name the drive")
                                       .arg(name)
                                       .arg(Output::escaped(path))
                                       .toString());
                return;
            }
        }
    }
    const HardwareDevice device = HardwareDevice::fromDeviceFile(file);
    const WatchRule::Verdict verdict = WatchRule::verdict(device);
    // The reason is given only for a whole disk that the rule leaves out. A disk the rule would
    // watch but the monitor does not publish has no such reason and gets the general message
    // below, as does a name that is no disk at all.
    if (device.isStorageVolume() && device.isWholeDisk() && verdict != WatchRule::Verdict::Watched) {
        Output::printError(Translation::message("@info:shell", "the monitor does not watch %1").arg(name).toString());
        Output::printWrapped(stderr, DriveWords::notWatchedReason(WatchRule::id(verdict)) + QLatin1Char('\n'));
        return;
    }
    Output::printError(Translation::message("@info:shell", "no published drive is %1").arg(name).toString());
}

} // namespace

namespace MonitorClient {

// For commands with no options of their own. It sets the command name for the messages, which the
// other overload leaves to its caller, and then goes on there.
std::variant<int, PublishedDrive> commandDrive(const QString &command, const QString &help, const QStringList &args)
{
    Output::setCommand(command);
    CommandLine commandLine(command, help, {}, 1);
    return commandDrive(commandLine, args);
}

// An int in the result is the exit status the command should end with, whatever was to be printed
// being printed already; a PublishedDrive means go on with it.
std::variant<int, PublishedDrive> commandDrive(CommandLine &commandLine, const QStringList &args)
{
    if (const auto status = commandLine.parse(args)) {
        return *status;
    }
    // value(0) gives an empty string when there is no argument, so a missing DRIVE and an empty
    // one end in the same usage error.
    const QString name = commandLine.arguments().value(0);
    if (name.isEmpty()) {
        return Output::usageError(Translation::message("@info:shell", "no DRIVE given").toString());
    }
    const auto drives = fetchDrives();
    // Both functions print their own error before they return nullopt, so the failure below adds
    // no message. Without a list, findDrive() is not called.
    const auto drive = drives ? findDrive(*drives, name) : std::nullopt;
    if (!drive) {
        return 1;
    }
    return *drive;
}

// nullopt means that the list could not be had and the error has been printed; an empty list is a
// good answer from a monitor that publishes no drives.
std::optional<QList<PublishedDrive>> fetchDrives()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Output::printError(Translation::message("@info:shell", "cannot connect to the session bus: %1")
                       .arg(bus.lastError().message())
                       .toString());
        return std::nullopt;
    }
    // Must come before the call: QtDBus can turn the reply into the nested map only once its types
    // are registered.
    OrvoDBusObjectManagerServer::registerTypes();
    OrgFreedesktopDBusObjectManagerInterface manager(monitorService, managerPath, bus);
    QDBusPendingReply<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap> reply = manager.GetManagedObjects();
    // Waits here for the answer, so isError() and value() below see a finished reply.
    reply.waitForFinished();
    if (reply.isError()) {
        // Three cases from the outside in: nobody owns the service name, the service runs but
        // lacks the drives' object, and any other error, shown in the bus's own words.
        if (reply.error().type() == QDBusError::ServiceUnknown) {
            // What the bus said, then what to do in the window's words, which know how to start it.
            Output::printError(Translation::message("@info:shell", "nothing owns %1 on the session bus")
                           .arg(monitorService)
                           .toString());
            Output::printWrapped(stderr, ErrorWords::forCall(reply.error().name(), reply.error().message()).words
                                     + QLatin1Char('\n'));
        } else if (moduleAbsent(reply.error())) {
            Output::printError(Translation::message("@info:shell", "%1 runs without the disk-health monitor module")
                           .arg(monitorService)
                           .toString());
        } else {
            Output::printError(Translation::message("@info:shell", "cannot list the drives: %1")
                           .arg(reply.error().message())
                           .toString());
        }
        return std::nullopt;
    }
    const QHash<QString, QVariantMap> health = fetchHealth(bus);
    QList<PublishedDrive> drives;
    const OrvoDBusObjectManagerObjectPathInterfacePropertiesMap objects = reply.value();
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        // Objects without the device interface, if the manager lists any, are not drives and are
        // passed over.
        const auto interface = it.value().constFind(deviceInterface);
        if (interface != it.value().cend()) {
            const QString path = it.key().path();
            // value() gives an empty map for a drive without a health object, so the drive is
            // still listed.
            drives.append({path, interface.value(), health.value(objectName(path))});
        }
    }
    return drives;
}

// Accepts a device path, a link to it, the udi, the leaf name of the object or its full path. It
// returns a drive only for exactly one match; otherwise it prints why and returns nullopt.
std::optional<PublishedDrive> findDrive(const QList<PublishedDrive> &drives, const QString &drive)
{
    // A device file may be named through one of its links, such as /dev/disk/by-id/...
    const QString canonical = canonicalPath(drive);
    QList<PublishedDrive> matches;
    for (const PublishedDrive &candidate : drives) {
        const QString path = candidate.properties.value(QStringLiteral("path")).toString();
        // The test for an empty canonical keeps a name that is no file from matching a drive whose
        // path property is missing, as both would be empty strings. Being one condition, it adds a
        // drive once even when several of its names fit.
        if (drive == path || (!canonical.isEmpty() && canonical == path)
            || drive == candidate.properties.value(QStringLiteral("udi")).toString()
            || drive == objectName(candidate.objectPath) || drive == candidate.objectPath) {
            matches.append(candidate);
        }
    }
    if (matches.size() == 1) {
        return matches.first();
    }
    if (matches.isEmpty()) {
        // A name that cannot be resolved is passed as typed, so that the explanation still has
        // something to look up.
        explainUnpublished(drives, drive, canonical.isEmpty() ? drive : canonical);
    } else {
        Output::printError(Translation::message("@info:shell", "%1 names more than one drive").arg(drive).toString());
    }
    return std::nullopt;
}

// Waits for the answer and prints the error itself; the caller needs only the result. The drive
// passed in keeps its old properties after a success, so a new value is seen only by fetching
// again.
bool writeProperty(const PublishedDrive &drive, const QString &name, const QVariant &value)
{
    OrgFreedesktopDBusPropertiesInterface properties(monitorService, drive.objectPath, QDBusConnection::sessionBus());
    // The standard Set method takes its value as a D-Bus variant, hence the QDBusVariant around
    // it.
    QDBusPendingReply<> reply = properties.Set(deviceInterface, name, QDBusVariant(value));
    reply.waitForFinished();
    if (reply.isError()) {
        Output::printError(Translation::message("@info:shell", "cannot change %1: %2")
                       .arg(drive.properties.value(QStringLiteral("path")).toString())
                       .arg(reply.error().message())
                       .toString());
        return false;
    }
    return true;
}

// A QString in the result is the reason for a failure, returned and not printed; Counters is
// success, even when empty.
std::variant<QString, HistoryText::Counters> history(const PublishedDrive &drive)
{
    // The monitor reads the drive's file for the call: small, but maybe on a busy disk.
    constexpr int timeoutMs = 30 * 1000;
    const QDBusMessage call = QDBusMessage::createMethodCall(monitorService, healthPath(drive), healthInterface,
                                                             QStringLiteral("History"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // A monitor without the health object or its History method is told apart from a call that
        // failed, whose message is passed on as it came.
        if (moduleAbsent(QDBusError(reply))) {
            return Translation::message("@info:shell", "the running monitor keeps no history").toString();
        }
        return reply.errorMessage();
    }
    // Checked first: qdbus_cast of another type would give an empty history, not an error.
    if (reply.signature() != QLatin1String("a{sa(xx)}") || reply.arguments().size() != 1) {
        return Translation::message("@info:shell", "the monitor answered with %1, not a history")
            .arg(reply.signature())
            .toString();
    }
    // The check above makes this sound: there is exactly one argument, and its signature is a map
    // from a string to an array of pairs of 64-bit integers, the time and the value.
    const OrvoDBusHistory history = qdbus_cast<OrvoDBusHistory>(reply.arguments().constFirst());
    HistoryText::Counters counters;
    for (auto it = history.cbegin(); it != history.cend(); ++it) {
        // The subscript creates the entry before any point is added, so a counter with no points
        // yet is still in the result.
        Trends::Points &points = counters[it.key()];
        for (const OrvoDBusHistoryPoint &point : it.value()) {
            points.append({point.time, point.value});
        }
    }
    return counters;
}

QString serviceName()
{
    return monitorService;
}

QString healthPath(const PublishedDrive &drive)
{
    // The health object shares its leaf name with the drive's object.
    return healthManagerPath + QLatin1Char('/') + objectName(drive.objectPath);
}

// A returned text is the error and nullopt is success, the reverse of fetchDrives() and
// findDrive(). Anything the method returns is discarded. The call blocks for up to timeoutMs.
std::optional<QString> callHealth(const PublishedDrive &drive, const QString &method, int timeoutMs, bool interactive,
                                  const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(monitorService, healthPath(drive), healthInterface, method);
    call.setArguments(arguments);
    // Sets the message flag that lets the service ask the user for authorization during the call.
    // The time that takes counts towards timeoutMs, so an interactive call needs a timeout long
    // enough for a person to answer.
    call.setInteractiveAuthorizationAllowed(interactive);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
    // A timeout ends up here too, since QtDBus reports a missing answer as an error message of its
    // own making.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorMessage();
    }
    return std::nullopt;
}

} // namespace MonitorClient
