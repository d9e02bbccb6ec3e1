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
    qDBusRegisterMetaType<OrvoDBusHistoryPoint>(); // (xx)
    qDBusRegisterMetaType<QList<OrvoDBusHistoryPoint>>();
    qDBusRegisterMetaType<OrvoDBusHistory>(); // a{sa(xx)}
}

QDBusArgument &operator<<(QDBusArgument &argument, const OrvoDBusHistoryPoint &point)
{
    argument.beginStructure();
    argument << point.time << point.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, OrvoDBusHistoryPoint &point)
{
    argument.beginStructure();
    argument >> point.time >> point.value;
    argument.endStructure();
    return argument;
}

namespace OrvoDBus {

QVariant unpacked(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>()) {
        return value;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    const QString signature = argument.currentSignature();
    // Members of records that are compound themselves (a warning's "previous") are unpacked too.
    const auto unpackedRecord = [](QVariantMap record) {
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (it.value().userType() == qMetaTypeId<QDBusArgument>()) {
                it.value() = unpacked(it.value());
            }
        }
        return record;
    };
    if (signature == QLatin1String("aa{sv}")) {
        QVariantList list;
        for (const QVariantMap &record : qdbus_cast<QList<QVariantMap>>(argument)) {
            list.append(unpackedRecord(record));
        }
        return list;
    }
    if (signature == QLatin1String("a{sv}")) {
        return unpackedRecord(qdbus_cast<QVariantMap>(argument));
    }
    if (signature == QLatin1String("(xx)")) {
        const auto point = qdbus_cast<OrvoDBusHistoryPoint>(argument);
        return QVariantList{qlonglong(point.time), qlonglong(point.value)};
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
