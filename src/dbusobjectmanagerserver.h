// SPDX-License-Identifier: GPL-2.0-or-later
// Publishes objects on the session bus under the standard object-manager interface.
#pragma once

#include "dbusobjectmanagertypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

class QMetaObject;

// Serves any object whose class chain carries the class info "D-Bus Interface" on the connection
// given, below the root path + "/" + its object name as of its serve call: the path stays while it
// is served, even if the object is renamed. Answers the standard properties interface of each
// served object itself, taking a written value only with the property's exact D-Bus type, no
// larger than what the monitor publishes, and only when the object keeps it (see the handler in
// the source file). GetManagedObjects over the bus answers LimitsExceeded rather than a reply over
// maxReplyBytes. Holds non-owning pointers only; an object destroyed while served is withdrawn by
// itself. Several servers may share a connection, each at a root path of its own.
class OrvoDBusObjectManagerServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.ObjectManager")
    // Written out, not generated: Qt's generated text names the argument types as the meta-object
    // spells them, and Qt 6 spells these typedefs out, so clients would see it change with Qt.
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.freedesktop.DBus.ObjectManager\">\n"
                "    <signal name=\"InterfacesAdded\">\n"
                "      <arg name=\"path\" type=\"o\" direction=\"out\"/>\n"
                "      <arg name=\"map\" type=\"a{sa{sv}}\" direction=\"out\"/>\n"
                "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" "
                "value=\"OrvoDBusObjectManagerInterfacePropertiesMap\"/>\n"
                "    </signal>\n"
                "    <signal name=\"InterfacesRemoved\">\n"
                "      <arg name=\"path\" type=\"o\" direction=\"out\"/>\n"
                "      <arg name=\"list\" type=\"as\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <method name=\"GetManagedObjects\">\n"
                "      <arg type=\"a{oa{sa{sv}}}\" direction=\"out\"/>\n"
                "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out0\" "
                "value=\"OrvoDBusObjectManagerObjectPathInterfacePropertiesMap\"/>\n"
                "    </method>\n"
                "  </interface>\n")

public:
    // The most entries a written list may have: the monitor's own lists (the instabilities, one
    // per warning bit of a report) are far shorter.
    static constexpr int maxWrittenListEntries = 64;
    // The largest GetManagedObjects reply: half of libdbus's hard cap on a message (128 MiB).
    static constexpr qint64 maxReplyBytes = 64LL * 1024 * 1024;

    // Whether a served object's own signals go out on the bus besides PropertiesChanged. Not for
    // an interface that names its signals itself (class info "D-Bus Introspection"): its notify
    // signals are how the server learns of changes, not members of the interface.
    enum class ObjectSignals { Exported, NotExported };

    // Registers the server at rootPath, such as "/modules/smart/devices"; a refused registration
    // is logged, and the server then serves objects all the same.
    OrvoDBusObjectManagerServer(const QDBusConnection &connection, const QString &rootPath,
                                ObjectSignals objectSignals = ObjectSignals::Exported, QObject *parent = nullptr);

    // Announces the object, relays its property changes and registers it; the result is that of
    // the bus registration.
    bool serve(QObject *object);
    // Announces the object's removal and unregisters its path.
    void unserve(QObject *object);

    // Makes the wire types known to Qt's meta-type system and bus layer; only the first call acts.
    static void registerTypes();

public Q_SLOTS:
    OrvoDBusObjectManagerObjectPathInterfacePropertiesMap GetManagedObjects();

Q_SIGNALS:
    void InterfacesAdded(const QDBusObjectPath &path, const OrvoDBusObjectManagerInterfacePropertiesMap &map);
    void InterfacesRemoved(const QDBusObjectPath &path, const OrvoDBusObjectManagerInterfaceList &list);

protected:
    // The path an object is served at; for an object not served, the one its name gives now.
    QDBusObjectPath path(const QObject *object);
    OrvoDBusObjectManagerInterfacePropertiesMap interfacePropertiesMap(const QObject *object);

private:
    using InterfaceMetaObjectHash = QHash<QString, const QMetaObject *>;

    InterfaceMetaObjectHash metaObjectsFor(const QObject *object);

    // What a served object was published as, fixed at its serve call. The path: a client that
    // renames an object must not move it, nor make its removal name another object's path. The
    // interface names: by the time an object's destruction reaches us it is torn down to a bare
    // QObject and names no interface any more.
    struct Served {
        QDBusObjectPath path;
        OrvoDBusObjectManagerInterfaceList interfaces;
    };

    QDBusConnection m_connection;
    const QString m_path;
    const QDBusConnection::RegisterOptions m_objectOptions;
    QVector<QObject *> m_managedObjects;
    QHash<const QObject *, Served> m_served;
};
