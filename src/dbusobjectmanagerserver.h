// Publishes objects on the session bus under the standard object-manager interface.
#pragma once

#include "dbusobjectmanagertypes.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

class QMetaObject;

// Serves any object whose class chain carries the class info "D-Bus Interface", below
// "/modules/smart/devices" + "/" + its object name. Holds non-owning pointers only; an object
// destroyed while served is withdrawn by itself.
class OrvoDBusObjectManagerServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.ObjectManager")

public:
    explicit OrvoDBusObjectManagerServer(QObject *parent = nullptr);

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
    QDBusObjectPath path(const QObject *object);
    OrvoDBusObjectManagerInterfacePropertiesMap interfacePropertiesMap(const QObject *object);

private:
    using InterfaceMetaObjectHash = QHash<QString, const QMetaObject *>;

    InterfaceMetaObjectHash metaObjectsFor(const QObject *object);

    const QString m_path = QStringLiteral("/modules/smart/devices");
    QVector<QObject *> m_managedObjects;
    // The interface names of each served object as of its serve call: by the time an object's
    // destruction reaches us it is torn down to a bare QObject and names no interface any more.
    QHash<const QObject *, OrvoDBusObjectManagerInterfaceList> m_servedInterfaces;
};
