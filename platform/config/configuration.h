// SPDX-License-Identifier: GPL-2.0-or-later
// Per-user configuration store: one INI file per configuration name, boolean and text entries in
// groups.
//
// Promises:
// - Configuration(name) reads and writes <user configuration directory>/<name>
//   (QStandardPaths::GenericConfigLocation, so $XDG_CONFIG_HOME is honoured).
// - Any key string round-trips exactly ('/', '%', white space, non-ASCII, the empty string), and
//   two different keys never share an entry.
// - writeBool() and writeString() commit the entry at once, through a temporary file and a
//   rename, under a lock against a concurrent writer: the file is old or new, never torn. They
//   return whether the entry is in the file. A write that could not be committed is taken back: no later read or write of
//   this process sees or stores it, and the file keeps what it had.
// - A file that cannot be read, or whose structure is broken (a damaged section header), reads as
//   defaults for every key; stray lines are skipped. A later write keeps the entries that could be
//   parsed; a file that cannot be read is never overwritten (the write reports failure). Once it
//   can be read again (its permissions back, a folder in its place moved away), it is read afresh,
//   all its entries kept: the next Configuration touches its modification time for that.
// - readBool() takes a stored boolean as is and also "true"/"false", "yes"/"no", "on"/"off" and
//   integers; anything else reads as the default.
// - Any text value round-trips exactly (separators, quotes, line breaks, a leading '@', non-ASCII,
//   the empty string); the file is UTF-8, read the same by builds on Qt 5 and on Qt 6. A text
//   that is not valid UTF-16 (a lone surrogate) has no such form: writeString() refuses it.
//   readString() gives the text of an entry; an entry that does not read as
//   one text (a list or a serialised value of another type, written by hand) reads as the default.
// Left to the caller: the group names (plain names without '/'), what the entries mean, keeping a
// Configuration only as long as one operation needs it, and using it from one thread.
#pragma once

#include <QString>

#include <memory>

class QSettings;
class QVariant;

class Configuration
{
public:
    explicit Configuration(const QString &name);
    ~Configuration();
    Configuration(const Configuration &) = delete;
    Configuration &operator=(const Configuration &) = delete;

    bool readBool(const QString &group, const QString &key, bool defaultValue) const;
    bool writeBool(const QString &group, const QString &key, bool value);
    QString readString(const QString &group, const QString &key, const QString &defaultValue = QString()) const;
    bool writeString(const QString &group, const QString &key, const QString &value);

    // The file behind this configuration.
    QString fileName() const;

private:
    bool write(const QString &group, const QString &key, const QVariant &value);

    std::unique_ptr<QSettings> m_settings;
    bool m_readable = false;
};
