// SPDX-License-Identifier: GPL-2.0-or-later
// The nested maps of the object-manager protocol, shared by the monitor and its bus clients.
#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// a{sa{sv}}: every interface of one object with its properties.
using OrvoDBusObjectManagerInterfacePropertiesMap = QMap<QString, QVariantMap>;
// a{oa{sa{sv}}}: every managed object with its interfaces and properties.
using OrvoDBusObjectManagerObjectPathInterfacePropertiesMap =
    QMap<QDBusObjectPath, OrvoDBusObjectManagerInterfacePropertiesMap>;
// as: interface names removed from one object. The same type as QStringList, so it gets no
// meta-type declaration of its own; registerTypes() makes its name known as an alias.
using OrvoDBusObjectManagerInterfaceList = QStringList;
// aa{sv}: a list of records with named members, such as a drive's warnings. Qt declares the
// meta-type of the list itself; registerTypes() gives it its bus signature.
using OrvoDBusRecordList = QList<QVariantMap>;

// (xx): one point of a drive's history, its time in seconds since the epoch and its value then;
// also a warning record's "previous".
struct OrvoDBusHistoryPoint {
    qint64 time = 0;
    qint64 value = 0;
    bool operator==(const OrvoDBusHistoryPoint &other) const { return time == other.time && value == other.value; }
};
// a{sa(xx)}: a drive's history as History() answers it, each counter's points oldest first.
using OrvoDBusHistory = QMap<QString, QList<OrvoDBusHistoryPoint>>;

QDBusArgument &operator<<(QDBusArgument &argument, const OrvoDBusHistoryPoint &point);
const QDBusArgument &operator>>(const QDBusArgument &argument, OrvoDBusHistoryPoint &point);

// The names written here are the names the bus layer resolves in signal and method declarations.
Q_DECLARE_METATYPE(OrvoDBusObjectManagerInterfacePropertiesMap)
Q_DECLARE_METATYPE(OrvoDBusObjectManagerObjectPathInterfacePropertiesMap)
Q_DECLARE_METATYPE(OrvoDBusHistoryPoint)
Q_DECLARE_METATYPE(OrvoDBusHistory)

namespace OrvoDBus {
// The compound values the bus library hands over inside a variant (as a QDBusArgument),
// unpacked: a record list (aa{sv}) as a QVariantList of QVariantMap, a record (a{sv}) and a map
// of numbers (a{si}) as a QVariantMap, a point (xx) as a QVariantList of its time and value, also
// inside records; any other value as it is, an unknown compound type as an invalid value.
QVariant unpacked(const QVariant &value);
} // namespace OrvoDBus
