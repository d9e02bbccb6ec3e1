// Per-user configuration store: one INI file per configuration name, boolean entries in groups.
//
// Promises:
// - Configuration(name) reads and writes <user configuration directory>/<name>
//   (QStandardPaths::GenericConfigLocation, so $XDG_CONFIG_HOME is honoured).
// - Keys round-trip exactly: any string, '/' and repeated characters included, is stored under
//   an encoded key, and two different keys never share an entry.
// - Writes are committed at the latest when the Configuration is destroyed, through a temporary
//   file and a rename, locked against a concurrent writer: the file is old or new, never torn.
// - A file that cannot be read or parsed reads as defaults; a later write keeps the entries that
//   were readable.
// Left to the caller: what the entries mean, and keeping a Configuration only as long as needed.
#pragma once

#include <QString>

#include <memory>

class QSettings;

class Configuration
{
public:
    explicit Configuration(const QString &name);
    ~Configuration();
    Configuration(const Configuration &) = delete;
    Configuration &operator=(const Configuration &) = delete;

    // The stored value taken as a boolean; defaultValue when absent or not convertible.
    bool readBool(const QString &group, const QString &key, bool defaultValue) const;
    void writeBool(const QString &group, const QString &key, bool value);

    // The file behind this configuration.
    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};
