// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window's bus name: held by the first start, activated by the later ones.
#include "singleinstance.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {
const QString serviceName = QStringLiteral("org.orvo.hubd.smart.Settings");
const QString objectPath = QStringLiteral("/org/orvo/hubd/smart/Settings");
} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
}

bool SingleInstance::claim()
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
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("Activate"));
    call << QVariantMap();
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

void SingleInstance::ActivateAction(const QString &, const QVariantList &, const QVariantMap &)
{
    Q_EMIT activated();
}
