// The object-manager server and the relay that turns property notifications into PropertiesChanged.
#include "dbusobjectmanagerserver.h"

#include "hubd_debug.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMetaObject>
#include <QMetaProperty>
#include <QSet>

#include <algorithm>

namespace {

constexpr char interfaceClassInfo[] = "D-Bus Interface";

constexpr QDBusConnection::RegisterOptions registerOptions =
    QDBusConnection::ExportAllContents | QDBusConnection::ExportAdaptors;

} // namespace

// Sends PropertiesChanged from one served object's path whenever one of its properties notifies.
// Qt's bus layer answers Get/Set/GetAll but emits no such signal itself. A plain child object,
// not a bus adaptor, so it is never exported with its parent.
class OrvoDBusPropertiesChangedAdaptor : public QObject
{
    Q_OBJECT

public:
    OrvoDBusPropertiesChangedAdaptor(const QString &objectPath, QObject *parent);

private Q_SLOTS:
    void onPropertyChanged();

private:
    const QString m_objectPath;
};

OrvoDBusPropertiesChangedAdaptor::OrvoDBusPropertiesChangedAdaptor(const QString &objectPath, QObject *parent)
    : QObject(parent)
    , m_objectPath(objectPath)
{
    const QMetaObject *watched = parent->metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfMethod("onPropertyChanged()"));
    // Each notify signal once: the slot already sends one message for every property sharing it.
    QSet<int> connected;
    for (int i = 0; i < watched->propertyCount(); ++i) {
        const QMetaProperty property = watched->property(i);
        if (!property.hasNotifySignal() || connected.contains(property.notifySignalIndex())) {
            continue;
        }
        connected.insert(property.notifySignalIndex());
        // Arguments of the notify signal, if any, are dropped: the value is read afresh.
        connect(parent, property.notifySignal(), this, slot, Qt::AutoConnection);
    }
}

void OrvoDBusPropertiesChangedAdaptor::onPropertyChanged()
{
    const QObject *source = sender();
    const int signalIndex = senderSignalIndex();
    if (!source || signalIndex == -1) {
        return;
    }
    const QMetaObject *meta = source->metaObject();
    // Several properties may share one notify signal: each gets a message of its own.
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal() || property.notifySignalIndex() != signalIndex) {
            continue;
        }
        const int interfaceIndex = meta->indexOfClassInfo(interfaceClassInfo);
        if (interfaceIndex < 0) {
            continue;
        }
        QDBusMessage message = QDBusMessage::createSignal(m_objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("PropertiesChanged"));
        message << QString::fromUtf8(meta->classInfo(interfaceIndex).value())
                << QVariantMap{{QString::fromLatin1(property.name()), property.read(source)}} << QStringList();
        QDBusConnection::sessionBus().send(message);
    }
}

OrvoDBusObjectManagerServer::OrvoDBusObjectManagerServer(QObject *parent)
    : QObject(parent)
{
    registerTypes();
    if (!QDBusConnection::sessionBus().registerObject(m_path, this, registerOptions)) {
        qCDebug(HUBD) << "failed to register" << m_path;
    }
}

bool OrvoDBusObjectManagerServer::serve(QObject *object)
{
    m_managedObjects.append(object);
    const OrvoDBusObjectManagerInterfacePropertiesMap interfaces = interfacePropertiesMap(object);
    m_servedInterfaces.insert(object, interfaces.keys());
    Q_EMIT InterfacesAdded(path(object), interfaces);

    connect(object, &QObject::destroyed, this, [this](QObject *destroyed) {
        unserve(destroyed);
    });

    const QString objectPath = path(object).path();
    // Owned by the object: it relays for as long as the object lives.
    new OrvoDBusPropertiesChangedAdaptor(objectPath, object);
    return QDBusConnection::sessionBus().registerObject(objectPath, object, registerOptions);
}

void OrvoDBusObjectManagerServer::unserve(QObject *object)
{
    // A client of the object-manager protocol drops an interface when InterfacesRemoved names it,
    // and the object once no interface is left; it expects one such signal per removal, naming
    // what InterfacesAdded announced. So the names come from serve time (a destroyed object has
    // lost its class chain and would name none), and the destruction hook goes with the first
    // removal: a record that is unserved and later deleted is announced as removed exactly once.
    OrvoDBusObjectManagerInterfaceList interfaces;
    const auto served = m_servedInterfaces.constFind(object);
    if (served != m_servedInterfaces.constEnd()) {
        interfaces = served.value();
        m_servedInterfaces.erase(served);
        disconnect(object, &QObject::destroyed, this, nullptr);
    } else {
        interfaces = metaObjectsFor(object).keys();
        std::sort(interfaces.begin(), interfaces.end());
    }

    const QDBusObjectPath objectPath = path(object);
    Q_EMIT InterfacesRemoved(objectPath, interfaces);
    if (!objectPath.path().isEmpty()) {
        QDBusConnection::sessionBus().unregisterObject(objectPath.path(), QDBusConnection::UnregisterNode);
    }
    m_managedObjects.removeAll(object);
}

OrvoDBusObjectManagerObjectPathInterfacePropertiesMap OrvoDBusObjectManagerServer::GetManagedObjects()
{
    OrvoDBusObjectManagerObjectPathInterfacePropertiesMap result;
    for (const QObject *object : qAsConst(m_managedObjects)) {
        const QDBusObjectPath objectPath = path(object);
        if (objectPath.path().isEmpty()) {
            qCDebug(HUBD) << "Invalid dbus path for" << object->objectName();
            continue;
        }
        result.insert(objectPath, interfacePropertiesMap(object));
    }
    return result;
}

QDBusObjectPath OrvoDBusObjectManagerServer::path(const QObject *object)
{
    const QString composed = m_path + QLatin1Char('/') + object->objectName();
    qCDebug(HUBD) << "path for " << object->objectName() << object->metaObject()->className() << ":" << composed;
    // An invalid path comes back empty (Qt's own check clears it and warns).
    return QDBusObjectPath(composed);
}

OrvoDBusObjectManagerInterfacePropertiesMap OrvoDBusObjectManagerServer::interfacePropertiesMap(const QObject *object)
{
    OrvoDBusObjectManagerInterfacePropertiesMap result;
    const InterfaceMetaObjectHash interfaces = metaObjectsFor(object);
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it) {
        const QMetaObject *meta = it.value();
        QVariantMap properties;
        // Only what this class declares itself: inherited properties belong to their own class.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            properties.insert(QString::fromLatin1(property.name()), property.read(object));
        }
        result.insert(it.key(), properties);
    }
    return result;
}

OrvoDBusObjectManagerServer::InterfaceMetaObjectHash OrvoDBusObjectManagerServer::metaObjectsFor(const QObject *object)
{
    InterfaceMetaObjectHash result;
    // From most-derived to base: a class naming no interface of its own inherits its ancestor's
    // name, and the ancestor, met later, then takes the entry over.
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), "QObject") == 0) {
            continue;
        }
        const int index = meta->indexOfClassInfo(interfaceClassInfo);
        if (index < 0) {
            qCWarning(HUBD) << meta->className() << "defines no interface";
            continue;
        }
        result.insert(QString::fromUtf8(meta->classInfo(index).value()), meta);
    }
    return result;
}

#include "dbusobjectmanagerserver.moc"
