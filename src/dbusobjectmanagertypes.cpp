// SPDX-License-Identifier: GPL-2.0-or-later
// Registration of the object-manager wire types, kept apart so bus clients link it alone.
#include "dbusobjectmanagerserver.h"

#include <QDBusMetaType>

void OrvoDBusObjectManagerServer::registerTypes()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;

    qDBusRegisterMetaType<QVariantMap>();
    qDBusRegisterMetaType<OrvoDBusObjectManagerInterfacePropertiesMap>();
    qDBusRegisterMetaType<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>();
    qRegisterMetaType<OrvoDBusObjectManagerInterfaceList>("OrvoDBusObjectManagerInterfaceList");
    qDBusRegisterMetaType<QStringList>();
    qDBusRegisterMetaType<OrvoDBusRecordList>();
    qDBusRegisterMetaType<QMap<QString, int>>(); // a{si}
}
