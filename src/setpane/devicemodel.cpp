// SPDX-License-Identifier: GPL-2.0-or-later
// The settings panel's list of published drives, kept in step with the monitor over the bus.
#include "devicemodel.h"

#include <wirenames.h>

#include "dbusobjectmanagerserver.h"
#include "org.freedesktop.DBus.ObjectManager.h"
#include "org.freedesktop.DBus.Properties.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDynamicPropertyChangeEvent>
#include <QMetaProperty>
#include <QScopedValueRollback>
#include <QSet>

namespace {

const QString &serviceName = WireNames::hostName;
const QString managerPath = QStringLiteral("/modules/smart/devices");
const QString deviceInterface = QStringLiteral("org.orvo.hubd.smart.Device");

} // namespace

DeviceModel::DeviceModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Before any proxy signal is connected or any reply is read.
    OrvoDBusObjectManagerServer::registerTypes();

    auto *watcher = new QDBusServiceWatcher(serviceName, QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty()) {
                    reset();
                } else {
                    reload();
                }
            });
    // One subscription for the changes of every drive, in place of one per row: it costs the
    // bus one match rule instead of one per drive, and it is in place before the first fetch,
    // so no change sent after a drive's announcement can pass before its row listens.
    QDBusConnection::sessionBus().connect(serviceName, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("PropertiesChanged"), this,
                                          SLOT(propertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    reload();
}

DeviceModel::~DeviceModel() = default;

void DeviceModel::propertiesChanged(const QString &, const QVariantMap &changedProperties, const QStringList &,
                                    const QDBusMessage &message)
{
    // A row answers to the path its proxy was made for, also after a local rename.
    const QString path = message.path();
    const QVector<QObject *> objects = m_objects;
    for (QObject *object : objects) {
        if (static_cast<OrgFreedesktopDBusPropertiesInterface *>(object)->path() == path) {
            applyChanges(object, changedProperties);
        }
    }
}

int DeviceModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, or views would take every row for a subtree.
    return parent.isValid() ? 0 : m_objects.size();
}

bool DeviceModel::addresses(const QModelIndex &index) const
{
    return index.row() >= 0 && index.row() < m_objects.size() && index.column() == 0;
}

QVariant DeviceModel::data(const QModelIndex &index, int role) const
{
    if (!addresses(index)) {
        return QVariant();
    }
    QObject *object = m_objects.at(index.row());
    if (role == ObjectRole) {
        return QVariant::fromValue(object);
    }
    const auto property = m_roleProperties.constFind(role);
    if (property == m_roleProperties.constEnd()) {
        return QVariant();
    }
    return object->property(property->constData());
}

bool DeviceModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // An invalid value would delete the row's property rather than write one.
    if (!addresses(index) || role == ObjectRole || !value.isValid()) {
        return false;
    }
    const auto property = m_roleProperties.constFind(role);
    if (property == m_roleProperties.constEnd()) {
        return false;
    }
    // A dynamic property reports false although it is stored; its filter sends the Set. The
    // view learns of the change from the monitor's confirmation.
    return m_objects.at(index.row())->setProperty(property->constData(), value);
}

QHash<int, QByteArray> DeviceModel::roleNames() const
{
    return m_roleNames;
}

int DeviceModel::role(const QByteArray &roleName) const
{
    for (auto it = m_roleNames.constBegin(); it != m_roleNames.constEnd(); ++it) {
        if (it.value() == roleName) {
            return it.key();
        }
    }
    return -1;
}

bool DeviceModel::valid() const
{
    return m_objectManager != nullptr;
}

bool DeviceModel::waiting() const
{
    return m_managedObjectsWatcher != nullptr;
}

void DeviceModel::reload()
{
    reset();

    m_objectManager = new OrgFreedesktopDBusObjectManagerInterface(serviceName, managerPath,
                                                                   QDBusConnection::sessionBus(), this);
    connect(m_objectManager, &OrgFreedesktopDBusObjectManagerInterface::InterfacesAdded, this, &DeviceModel::addObject);
    connect(m_objectManager, &OrgFreedesktopDBusObjectManagerInterface::InterfacesRemoved, this,
            [this](const QDBusObjectPath &path) { removeObject(path); });
    Q_EMIT validChanged();

    m_managedObjectsWatcher = new QDBusPendingCallWatcher(m_objectManager->GetManagedObjects(), this);
    Q_EMIT waitingChanged();
    connect(m_managedObjectsWatcher, &QDBusPendingCallWatcher::finished, this, &DeviceModel::managedObjectsFetched);
}

void DeviceModel::managedObjectsFetched(QDBusPendingCallWatcher *watcher)
{
    // A reply of a fetch that a reset has given up on may still be delivered before its watcher
    // is deleted; it must not be taken for the current fetch.
    if (watcher != m_managedObjectsWatcher) {
        return;
    }
    // An error (the host is not on the bus) gives an empty map: no rows, nothing to report.
    const QDBusPendingReply<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap> reply = *watcher;
    const OrvoDBusObjectManagerObjectPathInterfacePropertiesMap objects = reply.value();
    // Only rows announced while the call was outstanding can be in the reply already, and they
    // have followed every change since. Knowing them up front keeps a fill of many drives from
    // searching the rows once per drive.
    QSet<QString> announced;
    for (const QObject *object : qAsConst(m_objects)) {
        announced.insert(object->objectName());
    }
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        if (announced.contains(it.key().path())) {
            continue;
        }
        appendObject(it.key().path(), it.value());
    }

    m_managedObjectsWatcher->deleteLater();
    m_managedObjectsWatcher = nullptr;
    Q_EMIT waitingChanged();
}

QObject *DeviceModel::rowObject(const QString &path) const
{
    for (QObject *object : m_objects) {
        if (object->objectName() == path) {
            return object;
        }
    }
    return nullptr;
}

void DeviceModel::addObject(const QDBusObjectPath &dbusPath,
                            const OrvoDBusObjectManagerInterfacePropertiesMap &interfacePropertyMap)
{
    const QString path = dbusPath.path();
    if (rowObject(path)) {
        return;
    }
    appendObject(path, interfacePropertyMap);
}

void DeviceModel::appendObject(const QString &path, const OrvoDBusObjectManagerInterfacePropertiesMap &interfacePropertyMap)
{
    const int row = m_objects.size();
    beginInsertRows(QModelIndex(), row, row);
    auto *object = new OrgFreedesktopDBusPropertiesInterface(serviceName, path, QDBusConnection::sessionBus(), this);
    m_objects.append(object);
    object->setObjectName(path);
    // All interfaces share one namespace; for a name in several, the last interface wins.
    for (const QVariantMap &properties : interfacePropertyMap) {
        for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
            object->setProperty(it.key().toUtf8().constData(), it.value());
        }
    }
    // Installed after the initial values, so they are not sent back.
    auto *filter = new RuntimePropertyChangeFilter(object);
    object->installEventFilter(filter);
    connect(filter, &RuntimePropertyChangeFilter::restored, this, [this, object](const QByteArray &name) {
        announce(object, name);
    });
    if (m_roleNames.isEmpty()) {
        initRoleNames(object);
    }
    endInsertRows();
}

void DeviceModel::applyChanges(QObject *object, const QVariantMap &changedProperties)
{
    auto *filter = object->findChild<RuntimePropertyChangeFilter *>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = changedProperties.constBegin(); it != changedProperties.constEnd(); ++it) {
        const QByteArray name = it.key().toUtf8();
        filter->applyFromBus(name, it.value());
        announce(object, name);
    }
}

void DeviceModel::announce(QObject *object, const QByteArray &name)
{
    // A removed row lives on until its deletion, its calls' answers with it.
    const int row = m_objects.indexOf(object);
    if (row < 0) {
        return;
    }
    const QModelIndex index = this->index(row, 0);
    Q_EMIT dataChanged(index, index, {m_roleProperties.key(name, -1)});
}

void DeviceModel::initRoleNames(QObject *object)
{
    m_roleNames.insert(ObjectRole, QByteArrayLiteral("object"));
    int maxEnumValue = ObjectRole;
    const QMetaObject *metaObject = object->metaObject();
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QByteArray name = metaObject->property(i).name();
        ++maxEnumValue;
        m_roleNames.insert(maxEnumValue, name);
        m_roleProperties.insert(maxEnumValue, name);
    }
    const QList<QByteArray> dynamicNames = object->dynamicPropertyNames();
    for (const QByteArray &name : dynamicNames) {
        ++maxEnumValue;
        m_roleNames.insert(maxEnumValue, name);
        m_roleProperties.insert(maxEnumValue, name);
    }
}

void DeviceModel::removeObject(const QDBusObjectPath &dbusPath)
{
    QObject *object = rowObject(dbusPath.path());
    if (!object) {
        return;
    }
    const int row = m_objects.indexOf(object);
    beginRemoveRows(QModelIndex(), row, row);
    object->deleteLater();
    m_objects.remove(row);
    endRemoveRows();
}

void DeviceModel::reset()
{
    beginResetModel();
    qDeleteAll(m_objects);
    m_objects.clear();
    if (m_objectManager) {
        disconnect(m_objectManager, nullptr, this, nullptr);
        m_objectManager->deleteLater();
        m_objectManager = nullptr;
        Q_EMIT validChanged();
    }
    if (m_managedObjectsWatcher) {
        disconnect(m_managedObjectsWatcher, nullptr, this, nullptr);
        m_managedObjectsWatcher->deleteLater();
        m_managedObjectsWatcher = nullptr;
        Q_EMIT waitingChanged();
    }
    endResetModel();
}

RuntimePropertyChangeFilter::RuntimePropertyChangeFilter(QObject *dbusObject)
    : QObject(dbusObject)
    , m_dbusObject(dbusObject)
{
    // The row's first values came from the bus.
    const QList<QByteArray> names = dbusObject->dynamicPropertyNames();
    for (const QByteArray &name : names) {
        m_fromBus.insert(name, dbusObject->property(name.constData()));
    }
}

void RuntimePropertyChangeFilter::applyFromBus(const QByteArray &name, const QVariant &value)
{
    const QScopedValueRollback<bool> applying(m_applyingBusValue, true);
    m_fromBus.insert(name, value);
    m_dbusObject->setProperty(name.constData(), value);
}

bool RuntimePropertyChangeFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange && !m_applyingBusValue) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName();
        const QVariant value = m_dbusObject->property(name.constData());
        // A removed property has no value to send.
        if (value.isValid()) {
            send(name, value);
        }
    }
    return QObject::eventFilter(watched, event);
}

void RuntimePropertyChangeFilter::send(const QByteArray &name, const QVariant &value)
{
    auto *const proxy = static_cast<OrgFreedesktopDBusPropertiesInterface *>(m_dbusObject);
    // Success needs no answer: the monitor's PropertiesChanged is the confirmation.
    auto *const call = new QDBusPendingCallWatcher(proxy->Set(deviceInterface, QString::fromUtf8(name), QDBusVariant(value)), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (finished->isError()) {
            readBack(name);
        }
    });
}

void RuntimePropertyChangeFilter::readBack(const QByteArray &name)
{
    // A refused value left in the row would make Qt skip the same value written again as no
    // change, and so never send it: the row takes the monitor's value.
    auto *const proxy = static_cast<OrgFreedesktopDBusPropertiesInterface *>(m_dbusObject);
    auto *const call = new QDBusPendingCallWatcher(proxy->Get(deviceInterface, QString::fromUtf8(name)), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // Without an answer, the last value from the bus stands (none: the property goes).
        const QVariant value = reply.isError() ? m_fromBus.value(name) : reply.value().variant();
        const bool differs = value != m_fromBus.value(name);
        applyFromBus(name, value);
        if (differs) {
            Q_EMIT restored(name);
        }
    });
}
