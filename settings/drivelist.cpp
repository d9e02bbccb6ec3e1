// SPDX-License-Identifier: GPL-2.0-or-later
// Orders the published drives by how urgently they need attention.
#include "drivelist.h"

#include "healthsource.h"

// Each row gets a severity computed from its role values; lessThan() orders by it and then by
// path, while filterAcceptsRow() compares the udi. Role numbers are never stored: every lookup
// goes by name through roleNames() to the current source, so roles that appear later are found.
// setSourceModel() ties two source signals to updateReady() and invalidate(), and keeps both
// connections so the next source can replace them.
DriveList::DriveList(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
    // Dynamic sorting acts only once a sort column is set; without this call the rows would keep
    // the source's order.
    sort(0);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(this, signal, this, &DriveList::countChanged);
    }
    connect(this, &QAbstractItemModel::modelReset, this, &DriveList::countChanged);
    // A mere re-sort lands here too, so countChanged() can come with the count unchanged.
    connect(this, &QAbstractItemModel::layoutChanged, this, &DriveList::countChanged);
}

QString DriveList::udi() const
{
    return m_udi;
}

void DriveList::setUdi(const QString &udi)
{
    if (udi == m_udi) {
        return;
    }
    m_udi = udi;
    invalidateFilter();
    Q_EMIT udiChanged();
    Q_EMIT countChanged();
}

int DriveList::count() const
{
    return rowCount();
}

QHash<int, QByteArray> DriveList::roleNames() const
{
    return sourceModel() ? sourceModel()->roleNames() : QHash<int, QByteArray>();
}

bool DriveList::ready() const
{
    return m_ready;
}

HealthSource *DriveList::health() const
{
    return m_health;
}

void DriveList::setHealth(HealthSource *health)
{
    if (health == m_health) {
        return;
    }
    disconnect(m_healthChanges);
    m_health = health;
    if (health) {
        // Any drive's change may move it; sorting again costs little for a handful of drives.
        m_healthChanges = connect(health, &HealthSource::changed, this, [this] { invalidate(); });
    }
    invalidate();
    Q_EMIT healthChanged();
}

void DriveList::updateReady()
{
    // With no source this is false, so ready can also fall back.
    const bool ready = sourceModel() && !sourceModel()->roleNames().isEmpty();
    if (ready != m_ready) {
        m_ready = ready;
        Q_EMIT readyChanged();
    }
}

void DriveList::setSourceModel(QAbstractItemModel *model)
{
    // On the first call both connections are still empty, and disconnecting them does nothing.
    disconnect(m_sourceChanges);
    disconnect(m_sourceRows);
    QSortFilterProxyModel::setSourceModel(model);
    updateReady();
    if (!model) {
        return;
    }
    m_sourceRows = connect(model, &QAbstractItemModel::rowsInserted, this, &DriveList::updateReady);
    // The order rests on several roles, and the proxy re-sorts by itself only for its one sort
    // role: a change of any of them sorts and filters again.
    m_sourceChanges = connect(model, &QAbstractItemModel::dataChanged, this,
                              [this](const QModelIndex &, const QModelIndex &, const QVector<int> &roles) {
                                  for (const char *name : {"failed", "instabilities", "path", "udi"}) {
                                      // An empty role list means that any role may have changed.
                                      if (roles.isEmpty() || roles.contains(sourceRole(name))) {
                                          invalidate();
                                          return;
                                      }
                                  }
                              });
}

int DriveList::sourceRole(const QByteArray &name) const
{
    // The source's role numbers come from its first row, so they are looked up by name.
    return roleNames().key(name, -1);
}

DriveWords::State DriveList::state(const QModelIndex &index) const
{
    const int urgent = m_health ? m_health->drive(index.data(sourceRole("udi")).toString())->urgentCount() : 0;
    return DriveWords::state(index.data(sourceRole("failed")).toBool(),
                             index.data(sourceRole("instabilities")).toStringList(), urgent);
}

bool DriveList::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const int path = sourceRole("path");
    return DriveWords::comesBefore(state(left), left.data(path).toString(), state(right), right.data(path).toString());
}

bool DriveList::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_udi.isEmpty()) {
        return true;
    }
    // If the source lacks the role, the text is empty and no row passes.
    return sourceModel()->index(sourceRow, 0, sourceParent).data(sourceRole("udi")).toString() == m_udi;
}
