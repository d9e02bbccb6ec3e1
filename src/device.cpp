// SPDX-License-Identifier: GPL-2.0-or-later
// The drive record: identity, last judgement, and the persisted wish to ignore the drive.
#include "device.h"

#include "hubd_debug.h"

#include <configuration.h>
#include <hardwaredevice.h>

namespace {

const QString configName = QStringLiteral("org.orvo.hubd.smart");
const QString ignoresGroup = QStringLiteral("Ignores");

bool allowedInPathElement(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// Only characters allowed in a bus path element survive; every other character (a surrogate pair
// is one) becomes one underscore. A loop rather than a regular expression: the monitor would load
// and keep the expression engine's compiler in memory for this alone.
QString objectNameFor(const QString &udi)
{
    QString name;
    name.reserve(udi.size());
    for (int i = 0; i < udi.size(); ++i) {
        const QChar c = udi.at(i);
        if (allowedInPathElement(c)) {
            name.append(c);
            continue;
        }
        if (c.isHighSurrogate() && i + 1 < udi.size() && udi.at(i + 1).isLowSurrogate()) {
            ++i;
        }
        name.append(QLatin1Char('_'));
    }
    return name;
}

} // namespace

Device::Device(const QString &udi, const QString &product, const QString &path, QObject *parent)
    : QObject(parent)
    , m_udi(udi)
    , m_product(product)
    , m_path(path)
    , m_ignored(Configuration(configName).readBool(ignoresGroup, udi, false))
{
    setObjectName(objectNameFor(m_udi));
}

Device::Device(const HardwareDevice &device, QObject *parent)
    : Device(device.udi(),
             device.vendor().isEmpty() ? device.product() : QStringLiteral("%1 %2").arg(device.vendor(), device.product()),
             device.deviceFile(),
             parent)
{
}

bool Device::operator==(const Device &other) const
{
    return m_udi == other.m_udi;
}

QString Device::udi() const
{
    return m_udi;
}

QString Device::product() const
{
    return m_product;
}

QString Device::path() const
{
    return m_path;
}

QStringList Device::instabilities() const
{
    return m_instabilities;
}

bool Device::failed() const
{
    return m_failed;
}

bool Device::ignore() const
{
    return m_ignored;
}

QString Device::advancedReport() const
{
    return m_advancedReport;
}

void Device::setFailed(bool failed)
{
    if (m_failed == failed) {
        return;
    }
    m_failed = failed;
    Q_EMIT failedChanged();
}

void Device::setIgnore(bool ignored)
{
    if (m_ignored == ignored) {
        return;
    }
    {
        Configuration config(configName);
        // Committed before anyone hears of the change. A choice that would be gone at the next
        // login is not taken: the value stays, and a bus client's write is answered with an error.
        if (!config.writeBool(ignoresGroup, m_udi, ignored)) {
            qCWarning(HUBD) << "cannot save the ignore flag of" << m_udi << "in" << config.fileName();
            return;
        }
    }
    m_ignored = ignored;
    Q_EMIT ignoreChanged();
}

void Device::setInstabilities(const QStringList &instabilities)
{
    if (m_instabilities == instabilities) {
        return;
    }
    m_instabilities = instabilities;
    Q_EMIT instabilitiesChanged();
}

void Device::setAdvancedReport(const QString &report)
{
    const QString trimmed = report.trimmed();
    if (m_advancedReport == trimmed) {
        return;
    }
    m_advancedReport = trimmed;
    Q_EMIT advancedReportChanged();
}
