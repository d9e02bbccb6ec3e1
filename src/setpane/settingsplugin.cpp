// SPDX-License-Identifier: GPL-2.0-or-later
// The QML module org.orvo.hubd.smart: the settings panel's drive list and application runner.
#include "devicemodel.h"
#include "servicerunner.h"

#include <QQmlExtensionPlugin>
#include <qqml.h>

class SettingsPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

public:
    void registerTypes(const char *uri) override
    {
        qmlRegisterType<DeviceModel>(uri, 1, 0, "DeviceModel");
        qmlRegisterType<ServiceRunner>(uri, 1, 0, "ServiceRunner");
    }
};

#include "settingsplugin.moc"
