// SPDX-License-Identifier: GPL-2.0-or-later
// The object-manager server and the relay that turns property notifications into PropertiesChanged.
#include "dbusobjectmanagerserver.h"

#include "hubd_debug.h"

#include <qtcompat.h>
#include <reportlimits.h>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMetaObject>
#include <QMetaProperty>
#include <QSet>

#include <algorithm>

namespace {

constexpr char interfaceClassInfo[] = "D-Bus Interface";

constexpr QDBusConnection::RegisterOptions registerOptions =
    QDBusConnection::ExportAllContents | QDBusConnection::ExportAdaptors;
// The served object's own signals stay in the process: it changes only through PropertiesChanged.
constexpr QDBusConnection::RegisterOptions propertiesChangedOnlyOptions =
    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties | QDBusConnection::ExportAdaptors;

// The bytes of a text in UTF-8, as it stands on the bus, counted without converting it.
qint64 utf8Bytes(const QString &text)
{
    qint64 bytes = 0;
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        // A surrogate pair is four bytes, two for each half; an unpaired half becomes U+FFFD (three).
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}

// An upper bound of the bytes a value of the types the server publishes takes in a message: each
// item with its length word, terminator and at most seven bytes of alignment.
qint64 wireBytes(const QVariant &value)
{
    constexpr qint64 item = 4 + 1 + 7;
    if (value.userType() == qMetaTypeId<OrvoDBusRecordList>()) {
        qint64 bytes = item;
        for (const QVariantMap &record : value.value<OrvoDBusRecordList>()) {
            bytes += wireBytes(record);
        }
        return bytes;
    }
    switch (value.userType()) {
    case QMetaType::QString:
        return item + utf8Bytes(value.toString());
    case QMetaType::QByteArray:
        return item + value.toByteArray().size();
    case QMetaType::QStringList: {
        qint64 bytes = item;
        for (const QString &entry : value.toStringList()) {
            bytes += item + utf8Bytes(entry);
        }
        return bytes;
    }
    case QMetaType::QVariantList: {
        qint64 bytes = item;
        for (const QVariant &entry : value.toList()) {
            bytes += item + wireBytes(entry); // with the entry's signature
        }
        return bytes;
    }
    case QMetaType::QVariantMap: {
        qint64 bytes = item;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            bytes += 2 * item + utf8Bytes(it.key()) + wireBytes(it.value());
        }
        return bytes;
    }
    default:
        return 16; // a number or a boolean, aligned
    }
}

} // namespace

// Sends PropertiesChanged from one served object's path whenever one of its properties notifies.
// Qt's bus layer answers Get/Set/GetAll but emits no such signal itself. A plain child object,
// not a bus adaptor, so it is never exported with its parent.
class OrvoDBusPropertiesChangedAdaptor : public QObject
{
    Q_OBJECT

public:
    OrvoDBusPropertiesChangedAdaptor(const QDBusConnection &connection, const QString &objectPath, QObject *parent);

private Q_SLOTS:
    void onPropertyChanged();

private:
    QDBusConnection m_connection;
    const QString m_objectPath;
};

OrvoDBusPropertiesChangedAdaptor::OrvoDBusPropertiesChangedAdaptor(const QDBusConnection &connection,
                                                                   const QString &objectPath, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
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
        m_connection.send(message);
    }
}

// Answers Get, GetAll and Set of org.freedesktop.DBus.Properties for one served object. Qt's bus
// layer would answer them itself, but it converts a written value the way QVariant does before the
// setter runs (so the string "no" written to a boolean stores true), lets a client write the
// inherited objectName, and answers GetAll for any interface name. A bus adaptor of this name on
// the object receives these calls before Qt's own handling, and adds nothing to the introspection
// data, which the bus layer writes for this interface anyway.
//
// Every reply, error name and error text is the bus layer's own, except where it was unsound:
// - Set takes a value only of the property's exact D-Bus type (InvalidArgs otherwise), and only for
//   a property the served classes declare (the inherited objectName is no such property);
// - Set of a value larger than anything the monitor publishes gets InvalidArgs: a text over the
//   report limit (ReportLimits::maxReportBytes), a list of more than maxWrittenListEntries entries
//   or of more text than the report limit in all, any other value over that limit on the wire;
// - Set whose value the object did not keep (its setter refused it) gets the error Failed;
// - GetAll for an interface the object does not have gets UnknownInterface.
// Interface names are the "D-Bus Interface" class infos of the object's class chain.
class OrvoDBusPropertiesAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    Q_CLASSINFO("D-Bus Introspection", "")

public:
    OrvoDBusPropertiesAdaptor(const QDBusConnection &connection, QObject *parent);

public Q_SLOTS:
    QDBusVariant Get(const QString &interfaceName, const QString &propertyName, const QDBusMessage &message);
    QVariantMap GetAll(const QString &interfaceName, const QDBusMessage &message);
    void Set(const QString &interfaceName, const QString &propertyName, const QDBusVariant &value,
             const QDBusMessage &message);

private:
    bool hasInterface(const QString &interfaceName) const;
    // Sends the bus layer's error for an interface the object does not have; false when it has it.
    bool refuseUnknownInterface(const QString &interfaceName, const QDBusMessage &message) const;
    // Answers the call with an error in place of the reply the bus layer would build from the slot's result.
    void refuse(const QDBusMessage &message, QDBusError::ErrorType error, const QString &text) const;

    QDBusConnection m_connection;
};

namespace {

QString qualifiedName(const QString &interfaceName, const QString &propertyName)
{
    return interfaceName.isEmpty() ? propertyName : interfaceName + QLatin1Char('.') + propertyName;
}

// The D-Bus signature of a value as it came off the bus: compound values other than string and
// byte arrays stay undecoded and carry their own.
QString wireSignature(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return value.value<QDBusArgument>().currentSignature();
    }
    return QString::fromLatin1(QtCompat::dbusSignature(value.userType()));
}

// What makes a written value larger than anything the server publishes; empty when nothing does.
QString oversizeProblem(const QVariant &value)
{
    const qint64 maxBytes = ReportLimits::maxReportBytes;
    switch (value.userType()) {
    case QMetaType::QString:
        if (utf8Bytes(value.toString()) > maxBytes) {
            return QStringLiteral("takes at most %1 bytes of text").arg(maxBytes);
        }
        return {};
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        if (list.size() > OrvoDBusObjectManagerServer::maxWrittenListEntries) {
            return QStringLiteral("takes at most %1 entries").arg(OrvoDBusObjectManagerServer::maxWrittenListEntries);
        }
        qint64 bytes = 0;
        for (const QString &entry : list) {
            bytes += utf8Bytes(entry);
        }
        if (bytes > maxBytes) {
            return QStringLiteral("takes at most %1 bytes of text in all").arg(maxBytes);
        }
        return {};
    }
    default:
        if (wireBytes(value) > maxBytes) {
            return QStringLiteral("takes at most %1 bytes").arg(maxBytes);
        }
        return {};
    }
}

} // namespace

OrvoDBusPropertiesAdaptor::OrvoDBusPropertiesAdaptor(const QDBusConnection &connection, QObject *parent)
    : QDBusAbstractAdaptor(parent)
    , m_connection(connection)
{
}

void OrvoDBusPropertiesAdaptor::refuse(const QDBusMessage &message, QDBusError::ErrorType error,
                                       const QString &text) const
{
    message.setDelayedReply(true);
    m_connection.send(message.createErrorReply(error, text));
}

QDBusVariant OrvoDBusPropertiesAdaptor::Get(const QString &interfaceName, const QString &propertyName,
                                             const QDBusMessage &message)
{
    // Named interfaces only, as the bus layer answers: an empty name is an unknown interface here.
    if (!hasInterface(interfaceName)) {
        refuse(message, QDBusError::UnknownInterface,
               QStringLiteral("Interface %1 was not found in object %2").arg(interfaceName, message.path()));
        return {};
    }
    const QMetaObject *meta = parent()->metaObject();
    const int index = meta->indexOfProperty(propertyName.toUtf8().constData());
    const QVariant value = index < 0 ? QVariant() : meta->property(index).read(parent());
    if (!value.isValid()) {
        refuse(message, QDBusError::UnknownProperty,
               QStringLiteral("Property %1 was not found in object %2")
                   .arg(qualifiedName(interfaceName, propertyName), message.path()));
        return {};
    }
    return QDBusVariant(value);
}

QVariantMap OrvoDBusPropertiesAdaptor::GetAll(const QString &interfaceName, const QDBusMessage &message)
{
    if (refuseUnknownInterface(interfaceName, message)) {
        return {};
    }
    // Every readable property with a bus type, QObject's own left out.
    QVariantMap result;
    const QMetaObject *meta = parent()->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isReadable() || !QtCompat::dbusSignature(property.userType())) {
            continue;
        }
        const QVariant value = property.read(parent());
        if (value.isValid()) {
            result.insert(QString::fromLatin1(property.name()), value);
        }
    }
    return result;
}

void OrvoDBusPropertiesAdaptor::Set(const QString &interfaceName, const QString &propertyName, const QDBusVariant &value,
                                    const QDBusMessage &message)
{
    if (refuseUnknownInterface(interfaceName, message)) {
        return;
    }
    const QString name = qualifiedName(interfaceName, propertyName);
    const QMetaObject *meta = parent()->metaObject();
    const int index = meta->indexOfProperty(propertyName.toUtf8().constData());
    if (index < QObject::staticMetaObject.propertyCount()) {
        refuse(message, QDBusError::UnknownProperty,
               QStringLiteral("Property %1 was not found in object %2").arg(name, message.path()));
        return;
    }
    const QMetaProperty property = meta->property(index);
    if (!property.isWritable()) {
        refuse(message, QDBusError::PropertyReadOnly, QStringLiteral("Property %1 is read-only").arg(name));
        return;
    }
    const char *expected = QtCompat::dbusSignature(property.userType());
    QVariant written = value.variant();
    const QString given = wireSignature(written);
    if (!expected || given != QLatin1String(expected)) {
        refuse(message, QDBusError::InvalidArgs,
               QStringLiteral("Property %1 is of type %2, not %3").arg(name, QString::fromLatin1(expected), given));
        return;
    }
    if (written.userType() == qMetaTypeId<QDBusArgument>()) {
        QVariant decoded = QtCompat::defaultValue(property.userType());
        if (!QtCompat::dbusDemarshall(written.value<QDBusArgument>(), property.userType(), decoded.data())) {
            refuse(message, QDBusError::InternalError, QStringLiteral("Internal error"));
            return;
        }
        written = decoded;
    }
    if (const QString problem = oversizeProblem(written); !problem.isEmpty()) {
        refuse(message, QDBusError::InvalidArgs, QStringLiteral("Property %1 %2").arg(name, problem));
        return;
    }
    if (!property.write(parent(), written)) {
        refuse(message, QDBusError::InternalError, QStringLiteral("Internal error"));
        return;
    }
    // A setter has no result: a value it refused (one it could not store) is still the old one.
    if (property.read(parent()) != written) {
        refuse(message, QDBusError::Failed,
               QStringLiteral("Property %1 was not changed: the new value could not be stored (see the monitor's log)")
                   .arg(name));
    }
}

bool OrvoDBusPropertiesAdaptor::hasInterface(const QString &interfaceName) const
{
    for (const QMetaObject *meta = parent()->metaObject(); meta && meta != &QObject::staticMetaObject;
         meta = meta->superClass()) {
        const int index = meta->indexOfClassInfo(interfaceClassInfo);
        if (index >= 0 && interfaceName == QLatin1String(meta->classInfo(index).value())) {
            return true;
        }
    }
    return false;
}

bool OrvoDBusPropertiesAdaptor::refuseUnknownInterface(const QString &interfaceName, const QDBusMessage &message) const
{
    // An empty name stands for every interface of the object.
    if (interfaceName.isEmpty() || hasInterface(interfaceName)) {
        return false;
    }
    refuse(message, QDBusError::UnknownInterface,
           QStringLiteral("Interface %1 was not found in object %2").arg(interfaceName, message.path()));
    return true;
}

OrvoDBusObjectManagerServer::OrvoDBusObjectManagerServer(const QDBusConnection &connection, const QString &rootPath,
                                                         ObjectSignals objectSignals, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_path(rootPath)
    , m_objectOptions(objectSignals == ObjectSignals::Exported ? registerOptions : propertiesChangedOnlyOptions)
{
    registerTypes();
    if (!m_connection.registerObject(m_path, this, registerOptions)) {
        qCDebug(HUBD) << "failed to register" << m_path;
    }
}

bool OrvoDBusObjectManagerServer::serve(QObject *object)
{
    m_managedObjects.append(object);
    m_served.remove(object); // a second serve is published afresh, at the name the object has now
    const QDBusObjectPath objectPath = path(object);
    const OrvoDBusObjectManagerInterfacePropertiesMap interfaces = interfacePropertiesMap(object);
    m_served.insert(object, {objectPath, interfaces.keys()});
    Q_EMIT InterfacesAdded(objectPath, interfaces);

    connect(object, &QObject::destroyed, this, [this](QObject *destroyed) {
        unserve(destroyed);
    });

    // Both owned by the object: they work for as long as it lives.
    new OrvoDBusPropertiesChangedAdaptor(m_connection, objectPath.path(), object);
    new OrvoDBusPropertiesAdaptor(m_connection, object);
    return m_connection.registerObject(objectPath.path(), object, m_objectOptions);
}

void OrvoDBusObjectManagerServer::unserve(QObject *object)
{
    // A client of the object-manager protocol drops an interface when InterfacesRemoved names it,
    // and the object once no interface is left; it expects one such signal per removal, naming
    // what InterfacesAdded announced. So the names come from serve time (a destroyed object has
    // lost its class chain and would name none), and the destruction hook goes with the first
    // removal: a record that is unserved and later deleted is announced as removed exactly once.
    // The path, too, is the one announced, whatever the object is called by now.
    const QDBusObjectPath objectPath = path(object);
    OrvoDBusObjectManagerInterfaceList interfaces;
    const auto served = m_served.constFind(object);
    if (served != m_served.constEnd()) {
        interfaces = served->interfaces;
        m_served.erase(served);
        disconnect(object, &QObject::destroyed, this, nullptr);
    } else {
        interfaces = metaObjectsFor(object).keys();
        std::sort(interfaces.begin(), interfaces.end());
    }

    Q_EMIT InterfacesRemoved(objectPath, interfaces);
    if (!objectPath.path().isEmpty()) {
        m_connection.unregisterObject(objectPath.path(), QDBusConnection::UnregisterNode);
    }
    m_managedObjects.removeAll(object);
}

OrvoDBusObjectManagerObjectPathInterfacePropertiesMap OrvoDBusObjectManagerServer::GetManagedObjects()
{
    OrvoDBusObjectManagerObjectPathInterfacePropertiesMap result;
    qint64 bytes = 0;
    for (const QObject *object : qAsConst(m_managedObjects)) {
        const QDBusObjectPath objectPath = path(object);
        if (objectPath.path().isEmpty()) {
            qCDebug(HUBD) << "Invalid dbus path for" << object->objectName();
            continue;
        }
        const OrvoDBusObjectManagerInterfacePropertiesMap interfaces = interfacePropertiesMap(object);
        bytes += wireBytes(objectPath.path());
        for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it) {
            bytes += wireBytes(it.key()) + wireBytes(it.value());
        }
        // A reply the bus cannot carry would cost the whole connection, and hubd5 with it.
        if (bytes > maxReplyBytes && calledFromDBus()) {
            qCWarning(HUBD) << "the managed objects take more than" << maxReplyBytes << "bytes; refusing to list them";
            sendErrorReply(QDBusError::LimitsExceeded,
                           QStringLiteral("The managed objects take more than %1 bytes").arg(maxReplyBytes));
            return {};
        }
        result.insert(objectPath, interfaces);
    }
    return result;
}

QDBusObjectPath OrvoDBusObjectManagerServer::path(const QObject *object)
{
    const auto served = m_served.constFind(object);
    if (served != m_served.constEnd()) {
        return served->path;
    }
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
