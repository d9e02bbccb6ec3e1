// SPDX-License-Identifier: GPL-2.0-or-later
// The drives of a DeviceModel in the order the panel shows them, or just one of them.
//
// Promises:
// - Failing drives first, then drives with signs of trouble (instabilities, or with `health` set
//   at least one urgent early warning), then healthy ones; among equals, by device file. Whether
//   a drive is ignored does not move it, so a row stays where it is when its switch is flipped.
//   The order follows every change of the source and of a drive's health.
// - With `udi` set, only the drive with that UDI passes (empty: every drive).
// - Roles, and writes through setData, are the source model's. `ready` turns true once the source
//   offers its roles (a DeviceModel does from its first row on): a QML view builds its delegates'
//   role properties once, so it should be given this model only when it is ready.
// Left to the caller: the source model, which must offer the roles "failed", "instabilities",
// "path" and "udi" by name; the health source (may be null), which must outlive its use here.
#pragma once

#include "healthsource.h"

#include <drivewords.h>

#include <QPointer>
#include <QSortFilterProxyModel>

class DriveList : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(QString udi READ udi WRITE setUdi NOTIFY udiChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(HealthSource *health READ health WRITE setHealth NOTIFY healthChanged)

public:
    explicit DriveList(QObject *parent = nullptr);

    QString udi() const;
    void setUdi(const QString &udi);
    int count() const;
    bool ready() const;
    HealthSource *health() const;
    void setHealth(HealthSource *health);

    void setSourceModel(QAbstractItemModel *sourceModel) override;
    // The source's roles as they are now: Qt's proxy copies them once, when the source is set.
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void udiChanged();
    void countChanged();
    void readyChanged();
    void healthChanged();

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int sourceRole(const QByteArray &name) const;
    DriveWords::State state(const QModelIndex &index) const;

    QString m_udi;
    void updateReady();

    QMetaObject::Connection m_sourceChanges;
    QMetaObject::Connection m_sourceRows;
    QPointer<HealthSource> m_health;
    QMetaObject::Connection m_healthChanges;
    bool m_ready = false;
};
