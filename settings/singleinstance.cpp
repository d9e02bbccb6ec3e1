// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window's bus name: held by the first start, activated by the later ones.
#include "singleinstance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {
const QString serviceName = QStringLiteral("org.orvo.hubd.smart.Settings");
const QString objectPath = QStringLiteral("/org/orvo/hubd/smart/Settings");
const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString showDriveAction = QStringLiteral("show-drive");
} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
}

bool SingleInstance::claim(const QString &drive)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return true;
    }
    // Served before the name is taken, so a second start can activate this one at once.
    bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportNonScriptableSlots);
    if (bus.registerService(serviceName)) {
        return true;
    }
    bus.unregisterObject(objectPath);
    QDBusMessage call;
    if (drive.isEmpty()) {
        call = QDBusMessage::createMethodCall(serviceName, objectPath, applicationInterface, QStringLiteral("Activate"));
        call << QVariantMap();
    } else {
        call = QDBusMessage::createMethodCall(serviceName, objectPath, applicationInterface, QStringLiteral("ActivateAction"));
        call << showDriveAction << QVariantList{QVariant::fromValue(QDBusVariant(drive))} << QVariantMap();
    }
    bus.call(call, QDBus::Block, 5000);
    return false;
}

void SingleInstance::Activate(const QVariantMap &)
{
    Q_EMIT activated();
}

void SingleInstance::Open(const QStringList &, const QVariantMap &)
{
    Q_EMIT activated();
}

void SingleInstance::ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &)
{
    if (actionName == showDriveAction && !parameter.isEmpty()) {
        // Each element of the "av" arrives as a variant, unwrapped or not depending on the sender.
        QVariant value = parameter.constFirst();
        if (value.canConvert<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        }
        const QString drive = value.toString();
        if (!drive.isEmpty()) {
            Q_EMIT driveRequested(drive);
        }
    }
    Q_EMIT activated();
}
