// SPDX-License-Identifier: GPL-2.0-or-later
// INI files through QSettings, with keys percent-encoded so that any string round-trips.
#include "configuration.h"

#include <qtcompat.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace {

// QSettings reads '/' as a group separator, folds repeated slashes and drops an empty key; an
// encoded key holds no '/' and is never empty. A lone "%" is no percent-encoding of anything, so
// it can stand for the empty key without meeting another.
QString encodedKey(const QString &group, const QString &key)
{
    const QString encoded = key.isEmpty() ? QStringLiteral("%")
                                          : QString::fromLatin1(QUrl::toPercentEncoding(key));
    return group + QLatin1Char('/') + encoded;
}

// Strict on purpose: a damaged value must not silently mark an entry as set.
bool toBool(const QVariant &value, bool defaultValue)
{
    const QString text = value.toString().trimmed();
    for (const char *word : {"true", "yes", "on"}) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    for (const char *word : {"false", "no", "off"}) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            return false;
        }
    }
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    return isNumber ? number != 0 : defaultValue;
}

struct FileState
{
    qint64 size;
    QDateTime modified;
    bool operator==(const FileState &other) const
    {
        return size == other.size && modified == other.modified;
    }
};

FileState stateOf(const QString &fileName)
{
    const QFileInfo info(fileName);
    return {info.size(), info.lastModified()};
}

// QSettings parses a file once per process and, while the file stays unchanged, later handles
// reuse that parse and report no error. So a parse error is remembered here with the state of
// the file it was found in, until the file changes.
QHash<QString, FileState> &damagedFiles()
{
    static QHash<QString, FileState> files;
    return files;
}

// A file QSettings could not open has its per-process parse emptied, which yet keeps the size and
// time of the file as it was: once the file is back unchanged (a folder or lock moved away, its
// permissions restored), that empty parse would pass for it, and the next commit would store it.
// Such a file is touched before it is opened again, so that the parse is redone.
QSet<QString> &unopenedFiles()
{
    static QSet<QString> files;
    return files;
}

// One encoding for every handle, so that either Qt reads what the other wrote.
std::unique_ptr<QSettings> settingsOf(const QString &fileName)
{
    auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    QtCompat::useUtf8(*settings);
    return settings;
}

std::unique_ptr<QSettings> openSettings(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat info;
    if (unopenedFiles().remove(fileName) && stat(path.constData(), &info) == 0) {
        // Now, or a millisecond (QFileInfo's resolution) past the file's time where the file
        // system's clock has not moved on since.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        timespec later = info.st_mtim;
        later.tv_nsec += 1000000;
        if (later.tv_nsec >= 1000000000) {
            later.tv_sec += 1;
            later.tv_nsec -= 1000000000;
        }
        const bool nowIsLater = now.tv_sec > later.tv_sec || (now.tv_sec == later.tv_sec && now.tv_nsec > later.tv_nsec);
        const timespec times[2] = {{0, UTIME_OMIT}, nowIsLater ? now : later};
        utimensat(AT_FDCWD, path.constData(), times, 0);
    }
    return settingsOf(fileName);
}

} // namespace

Configuration::Configuration(const QString &name)
    : m_settings(openSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                              + QLatin1Char('/') + name))
{
    const QString file = m_settings->fileName();
    switch (m_settings->status()) {
    case QSettings::NoError: {
        const auto damaged = damagedFiles().constFind(file);
        m_readable = damaged == damagedFiles().cend() || !(*damaged == stateOf(file));
        if (m_readable) {
            damagedFiles().remove(file);
        }
        break;
    }
    case QSettings::FormatError:
        damagedFiles().insert(file, stateOf(file));
        m_readable = false;
        break;
    case QSettings::AccessError:
        unopenedFiles().insert(file);
        m_readable = false;
        break;
    }
}

Configuration::~Configuration() = default;

bool Configuration::readBool(const QString &group, const QString &key, bool defaultValue) const
{
    if (!m_readable) {
        return defaultValue;
    }
    const QVariant value = m_settings->value(encodedKey(group, key));
    return value.isValid() ? toBool(value, defaultValue) : defaultValue;
}

bool Configuration::writeBool(const QString &group, const QString &key, bool value)
{
    return write(group, key, value);
}

QString Configuration::readString(const QString &group, const QString &key, const QString &defaultValue) const
{
    if (!m_readable) {
        return defaultValue;
    }
    // An unquoted value with a comma reads as a list: not a text this class wrote.
    const QVariant value = m_settings->value(encodedKey(group, key));
    return value.userType() == QMetaType::QString ? value.toString() : defaultValue;
}

bool Configuration::writeString(const QString &group, const QString &key, const QString &value)
{
    // A lone surrogate has no UTF-8 form: stored, it would come back as another text.
    if (!value.isValidUtf16()) {
        return false;
    }
    return write(group, key, value);
}

bool Configuration::write(const QString &group, const QString &key, const QVariant &value)
{
    // QSettings reports only the first error a handle meets, so one that found the file damaged
    // would hide a failed commit. A second handle shares the parse of the unchanged file and starts
    // without an error. (Should the file change in between and be damaged again, the new handle
    // reports that too; the damage, not the commit, is then what shows.)
    if (m_settings->status() == QSettings::FormatError) {
        m_settings = settingsOf(m_settings->fileName());
    }
    const QString entry = encodedKey(group, key);
    const QVariant previous = m_settings->value(entry);
    m_settings->setValue(entry, value);
    m_settings->sync();
    if (m_settings->status() != QSettings::AccessError) {
        return true;
    }
    unopenedFiles().insert(m_settings->fileName());
    // A change QSettings could not commit stays pending in its per-process copy of the file, where
    // later handles would read it and their next commit would store it. Put back what was there.
    if (previous.isValid()) {
        m_settings->setValue(entry, previous);
    } else {
        m_settings->remove(entry);
    }
    return false;
}

QString Configuration::fileName() const
{
    return m_settings->fileName();
}
