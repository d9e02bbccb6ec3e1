// The drives the running monitor publishes, as the bus subcommands of diskhealth see them.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

struct PublishedDrive {
    QString objectPath;
    QVariantMap properties; // of the drive interface, keyed by property name
};

namespace MonitorClient {

// Every published drive, in object-path order; nullopt after one line on standard error when the
// monitor cannot be reached.
std::optional<QList<PublishedDrive>> fetchDrives();

// The drive whose device file, UDI, object name or object path is `drive`; nullopt after one
// line on standard error when none matches or several do.
std::optional<PublishedDrive> findDrive(const QList<PublishedDrive> &drives, const QString &drive);

// Writes `value` to the drive's property `name` over the bus; false after one line on standard
// error when the monitor refuses or cannot be reached.
bool writeProperty(const PublishedDrive &drive, const QString &name, const QVariant &value);

// The drive named by the one DRIVE argument of show, ignore and unignore ("--" may stand before
// it). nullopt after saying why on standard error, with *status 2 for a usage error and 1 when
// the monitor cannot be reached or no drive matches.
std::optional<PublishedDrive> namedDrive(const QStringList &args, int *status);

} // namespace MonitorClient
