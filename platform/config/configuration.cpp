// INI files through QSettings, with keys percent-encoded so that any string round-trips.
#include "configuration.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {

// QSettings reads '/' as a group separator and folds repeated slashes; encoded keys hold neither.
QString encodedKey(const QString &group, const QString &key)
{
    return group + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

} // namespace

Configuration::Configuration(const QString &name)
    : m_settings(std::make_unique<QSettings>(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + name,
        QSettings::IniFormat))
{
}

Configuration::~Configuration() = default;

bool Configuration::readBool(const QString &group, const QString &key, bool defaultValue) const
{
    const QVariant value = m_settings->value(encodedKey(group, key));
    if (!value.isValid()) {
        return defaultValue;
    }
    if (value.canConvert<bool>()) {
        return value.toBool();
    }
    return defaultValue;
}

void Configuration::writeBool(const QString &group, const QString &key, bool value)
{
    m_settings->setValue(encodedKey(group, key), value);
}

QString Configuration::fileName() const
{
    return m_settings->fileName();
}
