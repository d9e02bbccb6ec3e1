// SPDX-License-Identifier: GPL-2.0-or-later
// The drives the running monitor publishes, as the bus subcommands of diskhealth see them.
#pragma once

#include "historytext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <variant>

class CommandLine;

struct PublishedDrive {
    QString objectPath;
    QVariantMap properties; // of the drive interface, keyed by property name
    // Of its health object, keyed by property name, with the lists of records as QVariantList of
    // QVariantMap; empty when the monitor publishes none for it.
    QVariantMap health;
};

namespace MonitorClient {

// Every published drive with its health, in object-path order; nullopt after one line on standard error when the
// monitor cannot be reached.
std::optional<QList<PublishedDrive>> fetchDrives();

// The drive whose device file, UDI, object name or object path is `drive`; nullopt after one
// line on standard error when none matches or several do.
std::optional<PublishedDrive> findDrive(const QList<PublishedDrive> &drives, const QString &drive);

// Writes `value` to the drive's property `name` over the bus; false after one line on standard
// error when the monitor refuses or cannot be reached.
bool writeProperty(const PublishedDrive &drive, const QString &name, const QVariant &value);

// Calls `method` of the drive's health object and waits up to timeoutMs for its answer: nullopt
// when it succeeded, else the monitor's or the bus's reason. interactive: the monitor may let
// polkit ask the user for a password on the way. arguments: the method's own.
std::optional<QString> callHealth(const PublishedDrive &drive, const QString &method, int timeoutMs,
                                  bool interactive, const QVariantList &arguments = {});

// The drive's history as its health object's History() gives it, or why there is none: the
// monitor's reason, or that it keeps no history (one older than this command).
std::variant<QString, HistoryText::Counters> history(const PublishedDrive &drive);

// The bus name of the monitor and the object path of the drive's health object, for a client
// that follows its properties.
QString serviceName();
QString healthPath(const PublishedDrive &drive);

// The start of a command that takes one DRIVE (show, ignore, ...): parses its arguments (the help
// and usage errors included), then finds the published drive as fetchDrives() and findDrive() do.
// Either that drive, or the exit status to end with, after the help or one line on standard error.
std::variant<int, PublishedDrive> commandDrive(const QString &command, const QString &help, const QStringList &args);
// The same with a command line of the command's own (its options, more arguments after DRIVE);
// Output::setCommand() is left to the caller.
std::variant<int, PublishedDrive> commandDrive(CommandLine &commandLine, const QStringList &args);

} // namespace MonitorClient
