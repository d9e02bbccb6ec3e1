// SPDX-License-Identifier: GPL-2.0-or-later
// Registration of the object-manager wire types, kept apart so bus clients link it alone.
#include "dbusobjectmanagerserver.h"

#include <QDBusArgument>
#include <QDBusMetaType>

void OrvoDBusObjectManagerServer::registerTypes()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;

    // Qt 6 relays a signal only when its argument types have ids; QtDBus names the object-path
    // type without asking for its id, which the first reply that carries one does. Before that,
    // every InterfacesAdded and InterfacesRemoved would be dropped.
    qRegisterMetaType<QDBusObjectPath>();
    qDBusRegisterMetaType<QVariantMap>();
    qDBusRegisterMetaType<OrvoDBusObjectManagerInterfacePropertiesMap>();
    qDBusRegisterMetaType<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>();
    qRegisterMetaType<OrvoDBusObjectManagerInterfaceList>("OrvoDBusObjectManagerInterfaceList");
    qDBusRegisterMetaType<QStringList>();
    qDBusRegisterMetaType<OrvoDBusRecordList>();
    qDBusRegisterMetaType<QMap<QString, int>>(); // a{si}
}

namespace OrvoDBus {

QVariant unpacked(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>()) {
        return value;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    const QString signature = argument.currentSignature();
    if (signature == QLatin1String("aa{sv}")) {
        QVariantList list;
        for (const QVariantMap &record : qdbus_cast<QList<QVariantMap>>(argument)) {
            list.append(record);
        }
        return list;
    }
    if (signature == QLatin1String("a{sv}")) {
        return qdbus_cast<QVariantMap>(argument);
    }
    if (signature == QLatin1String("a{si}")) {
        QVariantMap map;
        const QMap<QString, int> numbers = qdbus_cast<QMap<QString, int>>(argument);
        for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
            map.insert(it.key(), it.value());
        }
        return map;
    }
    return {};
}

} // namespace OrvoDBus
