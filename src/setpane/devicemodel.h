// SPDX-License-Identifier: GPL-2.0-or-later
// The drives the monitor publishes on the session bus, as a list model for the settings panel.
//
// Promises:
// - One row per object under "/modules/smart/devices" of "org.orvo.hubd5", fetched with
//   GetManagedObjects whenever the name gains an owner, then kept current from InterfacesAdded,
//   InterfacesRemoved and each drive's PropertiesChanged; the model empties when the name loses
//   its owner. Rows are added in object-path order, later ones at the end.
// - Each row is a Properties proxy of the object carrying its values as dynamic properties. The
//   roles are fixed by the first row ever added: "object" (the row object) and then the row
//   object's properties in the order they were first set (for the monitor's drives: objectName,
//   advancedReport, failed, ignore, instabilities, path, product, udi, from role 258 on).
// - setData() stores the value in the row and sends it as Set of "org.orvo.hubd.smart.Device";
//   the view hears of it (dataChanged) only when the monitor confirms it. A Set the monitor
//   answers with an error is read back (Get): the row then holds the monitor's value, not sent,
//   so the same write can be tried again; it is announced only when it differs from what the
//   view was last told (without an answer to the Get, the row goes back to that value). A value
//   that arrives from the bus is stored and announced, and never sent back.
// Left to the caller: showing an empty or unconnected model; the outcome of a write is only what
// the monitor confirms.
#pragma once

#include "dbusobjectmanagertypes.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>
#include <QVector>

class OrgFreedesktopDBusObjectManagerInterface;
class QDBusMessage;
class QDBusPendingCallWatcher;

class DeviceModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)

public:
    enum ItemRole {
        ObjectRole = Qt::UserRole + 1,
    };
    Q_ENUM(ItemRole)

    explicit DeviceModel(QObject *parent = nullptr);
    ~DeviceModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // The role named roleName, or -1.
    Q_INVOKABLE int role(const QByteArray &roleName) const;

    // Connected to the monitor's object manager (a fetch may still be outstanding).
    bool valid() const;
    // A GetManagedObjects call is outstanding.
    bool waiting() const;

Q_SIGNALS:
    void validChanged();
    void waitingChanged();

private Q_SLOTS:
    // A PropertiesChanged from the host, for whichever drive it names.
    void propertiesChanged(const QString &interfaceName, const QVariantMap &changedProperties,
                           const QStringList &invalidatedProperties, const QDBusMessage &message);

private:
    void addObject(const QDBusObjectPath &dbusPath, const OrvoDBusObjectManagerInterfacePropertiesMap &interfacePropertyMap);
    void appendObject(const QString &path, const OrvoDBusObjectManagerInterfacePropertiesMap &interfacePropertyMap);
    void removeObject(const QDBusObjectPath &dbusPath);
    void initRoleNames(QObject *object);
    void reset();
    void reload();
    void managedObjectsFetched(QDBusPendingCallWatcher *watcher);
    void applyChanges(QObject *object, const QVariantMap &changedProperties);
    // dataChanged for the role of the row object's property `name` (-1 for a role-less one).
    void announce(QObject *object, const QByteArray &name);
    QObject *rowObject(const QString &path) const;
    bool addresses(const QModelIndex &index) const;

    QVector<QObject *> m_objects;
    QHash<int, QByteArray> m_roleNames;
    QHash<int, QByteArray> m_roleProperties;
    OrgFreedesktopDBusObjectManagerInterface *m_objectManager = nullptr;
    QDBusPendingCallWatcher *m_managedObjectsWatcher = nullptr;
};

// Installed on every row object, after its first values: a dynamic property written on the row
// (by the model's setData or by the user interface on the object) leaves as Set of
// "org.orvo.hubd.smart.Device". Values that came from the bus are stored through applyFromBus()
// and are not sent back, so two clients never echo each other's stale values over a newer
// choice. A Set answered with an error is followed by a Get, whose value is stored as one from
// the bus; restored() tells when it differs from the last value that came from the bus.
class RuntimePropertyChangeFilter : public QObject
{
    Q_OBJECT

public:
    explicit RuntimePropertyChangeFilter(QObject *dbusObject);

    // Stores a value received from the bus on the row object without sending it back.
    void applyFromBus(const QByteArray &name, const QVariant &value);

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // After a refused write, the row holds a value of `name` that the bus had not given before.
    void restored(const QByteArray &name);

private:
    void send(const QByteArray &name, const QVariant &value);
    void readBack(const QByteArray &name);

    QObject *const m_dbusObject;
    // The last value of each property that came from the bus: what the view was last told.
    QHash<QByteArray, QVariant> m_fromBus;
    bool m_applyingBusValue = false;
};
