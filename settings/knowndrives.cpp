// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the last known drives on screen while the monitor is away, and lines them up again on its return.
#include "knowndrives.h"

#include <QMetaMethod>
#include <QSet>
#include <QTimer>

#include <algorithm>

KnownDrives::KnownDrives(QObject *parent)
    : QAbstractListModel(parent)
{
}

QAbstractItemModel *KnownDrives::sourceModel() const
{
    return m_source;
}

void KnownDrives::setSourceModel(QAbstractItemModel *sourceModel)
{
    if (sourceModel == m_source) {
        return;
    }
    beginResetModel();
    dropSource();
    m_source = sourceModel;
    if (m_source) {
        QAbstractItemModel *const source = m_source;
        m_connections = {
            connect(source, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex &parent, int first, int last) {
                        if (!parent.isValid()) {
                            appendSourceRows(first, last);
                        }
                    }),
            connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    [this](const QModelIndex &parent, int first, int last) {
                        if (!parent.isValid()) {
                            removeSourceRows(first, last);
                        }
                    }),
            connect(source, &QAbstractItemModel::dataChanged, this, &KnownDrives::sourceDataChanged),
            connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_sourceResetting = true; }),
            connect(source, &QAbstractItemModel::modelReset, this, &KnownDrives::sourceReset),
            // Rows that moved keep their persistent indexes; only the announcement is ours.
            connect(source, &QAbstractItemModel::layoutChanged, this,
                    [this] {
                        if (!m_drives.isEmpty()) {
                            Q_EMIT dataChanged(index(0), index(m_drives.size() - 1));
                        }
                    }),
            connect(source, &QObject::destroyed, this,
                    [this] {
                        beginResetModel();
                        dropSource();
                        endResetModel();
                        Q_EMIT sourceModelChanged();
                        Q_EMIT countChanged();
                    }),
        };
        const QMetaObject *const meta = source->metaObject();
        const int waiting = meta->indexOfProperty("waiting");
        if (waiting >= 0 && meta->property(waiting).hasNotifySignal()) {
            const int slot = metaObject()->indexOfSlot("sourceWaitingChanged()");
            m_connections.append(connect(source, meta->property(waiting).notifySignal(), this, metaObject()->method(slot)));
        }
        takeRoles();
        appendSourceRows(0, source->rowCount() - 1);
    }
    endResetModel();
    Q_EMIT sourceModelChanged();
    Q_EMIT countChanged();
}

void KnownDrives::dropSource()
{
    for (const QMetaObject::Connection &connection : qAsConst(m_connections)) {
        disconnect(connection);
    }
    m_connections.clear();
    m_source.clear();
    m_drives.clear();
    m_roleNames.clear();
    m_objectRole = m_udiRole = m_presentRole = m_lastSeenRole = -1;
    m_away = false;
    m_fetched = false;
    m_sourceResetting = false;
}

bool KnownDrives::monitorRunning() const
{
    return m_monitorRunning;
}

void KnownDrives::setMonitorRunning(bool running)
{
    if (running == m_monitorRunning) {
        return;
    }
    m_monitorRunning = running;
    Q_EMIT monitorRunningChanged();
    if (running) {
        tryReturn();
    } else {
        // What the source fetched before is of the monitor that went.
        m_fetched = false;
        leave();
    }
}

int KnownDrives::count() const
{
    return m_drives.size();
}

int KnownDrives::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_drives.size();
}

QVariant KnownDrives::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return QVariant();
    }
    const Drive &drive = m_drives.at(index.row());
    const bool present = !m_away && !drive.withdrawn;
    if (role == m_presentRole) {
        return present;
    }
    if (role == m_lastSeenRole) {
        return present ? QDateTime::currentDateTime() : drive.lastSeen;
    }
    if (present && drive.source.isValid()) {
        return m_source->data(drive.source, role);
    }
    if (role == m_objectRole) {
        return QVariant::fromValue<QObject *>(nullptr);
    }
    return drive.values.value(role);
}

bool KnownDrives::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || role == m_presentRole || role == m_lastSeenRole) {
        return false;
    }
    const Drive &drive = m_drives.at(index.row());
    if (m_away || drive.withdrawn || !drive.source.isValid()) {
        return false;
    }
    return m_source->setData(drive.source, value, role);
}

QHash<int, QByteArray> KnownDrives::roleNames() const
{
    return m_roleNames;
}

void KnownDrives::takeRoles()
{
    // Fixed once: a QML view reads the role names only when it is given the model.
    if (!m_roleNames.isEmpty() || !m_source) {
        return;
    }
    const QHash<int, QByteArray> sourceRoles = m_source->roleNames();
    if (sourceRoles.isEmpty()) {
        return;
    }
    m_roleNames = sourceRoles;
    const QList<int> roles = sourceRoles.keys();
    const int last = *std::max_element(roles.cbegin(), roles.cend());
    m_presentRole = last + 1;
    m_lastSeenRole = last + 2;
    m_roleNames.insert(m_presentRole, QByteArrayLiteral("present"));
    m_roleNames.insert(m_lastSeenRole, QByteArrayLiteral("lastSeen"));
    m_objectRole = sourceRoles.key(QByteArrayLiteral("object"), -1);
    m_udiRole = sourceRoles.key(QByteArrayLiteral("udi"), -1);
}

void KnownDrives::takeValues(Drive &drive) const
{
    for (auto it = m_roleNames.constBegin(); it != m_roleNames.constEnd(); ++it) {
        const int role = it.key();
        // The row object dies with the source's row; the values are what is kept.
        if (role != m_objectRole && role != m_presentRole && role != m_lastSeenRole) {
            drive.values.insert(role, m_source->data(drive.source, role));
        }
    }
    drive.udi = drive.values.value(m_udiRole).toString();
}

void KnownDrives::appendSourceRows(int first, int last)
{
    takeRoles();
    // Rows of a monitor that has come back wait until its fetch is whole.
    if (m_away || last < first) {
        return;
    }
    QVector<Drive> fresh;
    for (int sourceRow = first; sourceRow <= last; ++sourceRow) {
        Drive drive;
        drive.source = m_source->index(sourceRow, 0);
        takeValues(drive);
        // A drive plugged in again within its grace takes its old row.
        const auto withdrawn = std::find_if(m_drives.begin(), m_drives.end(), [&drive](const Drive &known) {
            return known.withdrawn && known.udi == drive.udi;
        });
        if (withdrawn != m_drives.end()) {
            *withdrawn = drive;
            announce(int(withdrawn - m_drives.begin()), QVector<int>());
        } else {
            fresh.append(drive);
        }
    }
    if (fresh.isEmpty()) {
        return;
    }
    const int row = m_drives.size();
    beginInsertRows(QModelIndex(), row, row + fresh.size() - 1);
    m_drives.append(fresh);
    endInsertRows();
    Q_EMIT countChanged();
}

void KnownDrives::removeSourceRows(int first, int last)
{
    // An absent drive stays until the monitor's next fetch tells.
    if (m_away) {
        return;
    }
    // hubd5 withdraws every drive before its name goes: a withdrawal is taken for an unplug only
    // when the monitor is still there after the grace.
    const QDateTime now = QDateTime::currentDateTime();
    for (int row = 0; row < m_drives.size(); ++row) {
        Drive &drive = m_drives[row];
        if (drive.source.isValid() && drive.source.row() >= first && drive.source.row() <= last) {
            drive.source = QPersistentModelIndex();
            drive.lastSeen = now;
            startGrace(drive);
            announce(row, presenceRoles());
        }
    }
}

void KnownDrives::startGrace(Drive &drive)
{
    drive.withdrawn = true;
    drive.graceOver = false;
    drive.grace = ++m_lastGrace;
    QTimer::singleShot(m_removalDelay, this, [this, grace = drive.grace] { endGrace(grace); });
}

void KnownDrives::endGrace(int grace)
{
    // Away, the monitor has no say; on its return each drive it lacks has a grace anew.
    if (m_away) {
        return;
    }
    const auto drive = std::find_if(m_drives.cbegin(), m_drives.cend(), [grace](const Drive &known) {
        return known.withdrawn && known.grace == grace;
    });
    if (drive == m_drives.cend()) {
        return;
    }
    const int row = int(drive - m_drives.cbegin());
    if (m_holds.value(drive->udi) > 0) {
        m_drives[row].graceOver = true;
        return;
    }
    removeRow(row);
}

void KnownDrives::removeRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    m_drives.remove(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void KnownDrives::hold(const QString &udi)
{
    ++m_holds[udi];
}

void KnownDrives::release(const QString &udi)
{
    const auto held = m_holds.find(udi);
    if (held == m_holds.end()) {
        return;
    }
    if (--held.value() > 0) {
        return;
    }
    m_holds.erase(held);
    // Away, the monitor's return decides; a grace still running removes it when it ends.
    if (m_away) {
        return;
    }
    const auto drive = std::find_if(m_drives.cbegin(), m_drives.cend(), [&udi](const Drive &known) {
        return known.udi == udi && known.withdrawn && known.graceOver;
    });
    if (drive != m_drives.cend()) {
        removeRow(int(drive - m_drives.cbegin()));
    }
}

int KnownDrives::removalDelay() const
{
    return m_removalDelay;
}

void KnownDrives::setRemovalDelay(int milliseconds)
{
    m_removalDelay = milliseconds;
}

void KnownDrives::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    if (m_away) {
        return;
    }
    for (int row = 0; row < m_drives.size(); ++row) {
        Drive &drive = m_drives[row];
        if (drive.source.isValid() && drive.source.row() >= topLeft.row() && drive.source.row() <= bottomRight.row()) {
            takeValues(drive);
            announce(row, roles);
        }
    }
}

void KnownDrives::sourceReset()
{
    m_sourceResetting = false;
    m_fetched = false;
    takeRoles();
    if (m_source->rowCount() == 0) {
        // The monitor's name lost its owner, or it is back and fetching anew: either way the
        // rows stay until a fetch is whole.
        leave();
    } else {
        // A reset with rows brings the source's whole content.
        m_away = true;
        rejoin();
    }
}

void KnownDrives::sourceWaitingChanged()
{
    // A reset gives its fetch up; only an answer completes one.
    if (m_sourceResetting || sourceWaiting()) {
        return;
    }
    const QVariant valid = m_source->property("valid");
    if (valid.isValid() && !valid.toBool()) {
        return;
    }
    m_fetched = true;
    tryReturn();
}

bool KnownDrives::sourceWaiting() const
{
    return m_source && m_source->property("waiting").toBool();
}

void KnownDrives::leave()
{
    // With nothing to keep there is nothing to line up later: the source's rows, even those
    // that come before monitorRunning turns true, are followed at once.
    if (m_away || m_drives.isEmpty()) {
        return;
    }
    m_away = true;
    const QDateTime now = QDateTime::currentDateTime();
    for (int row = 0; row < m_drives.size(); ++row) {
        Drive &drive = m_drives[row];
        drive.source = QPersistentModelIndex();
        // A drive withdrawn in the grace before went, and was announced, at its withdrawal.
        if (!drive.withdrawn) {
            drive.lastSeen = now;
            announce(row, presenceRoles());
        }
    }
}

void KnownDrives::tryReturn()
{
    if (!m_away || !m_monitorRunning || !m_source || sourceWaiting()) {
        return;
    }
    const bool tellsFetches = m_source->metaObject()->indexOfProperty("waiting") >= 0;
    if (tellsFetches && !m_fetched) {
        return;
    }
    rejoin();
}

void KnownDrives::rejoin()
{
    m_away = false;
    takeRoles();
    QHash<QString, int> published;
    const int sourceRows = m_source->rowCount();
    for (int sourceRow = 0; sourceRow < sourceRows; ++sourceRow) {
        published.insert(m_source->index(sourceRow, 0).data(m_udiRole).toString(), sourceRow);
    }

    // The republished drives take their new values in place. The others wait, absent, as a
    // withdrawn drive does: a monitor that has just started publishes each drive once it has read
    // it, which may be after its first fetch; a drive unplugged meanwhile goes after the grace.
    QSet<int> taken;
    for (int row = 0; row < m_drives.size(); ++row) {
        Drive &drive = m_drives[row];
        const auto found = published.constFind(drive.udi);
        if (found == published.constEnd() || taken.contains(*found)) {
            drive.source = QPersistentModelIndex();
            startGrace(drive);
            continue;
        }
        taken.insert(*found);
        drive.source = m_source->index(*found, 0);
        drive.withdrawn = false;
        drive.graceOver = false;
        const QHash<int, QVariant> before = drive.values;
        takeValues(drive);
        QVector<int> changed = presenceRoles();
        for (auto it = drive.values.constBegin(); it != drive.values.constEnd(); ++it) {
            if (before.value(it.key()) != it.value()) {
                changed.append(it.key());
            }
        }
        announce(row, changed);
    }

    // Newly published drives, in the source's order.
    QVector<int> fresh;
    for (int sourceRow = 0; sourceRow < sourceRows; ++sourceRow) {
        if (!taken.contains(sourceRow)) {
            fresh.append(sourceRow);
        }
    }
    if (!fresh.isEmpty()) {
        const int row = m_drives.size();
        beginInsertRows(QModelIndex(), row, row + fresh.size() - 1);
        for (int sourceRow : qAsConst(fresh)) {
            Drive drive;
            drive.source = m_source->index(sourceRow, 0);
            takeValues(drive);
            m_drives.append(drive);
        }
        endInsertRows();
    }
    Q_EMIT countChanged();
}

void KnownDrives::announce(int row, const QVector<int> &roles)
{
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, roles);
}

QVector<int> KnownDrives::presenceRoles() const
{
    QVector<int> roles{m_presentRole, m_lastSeenRole};
    if (m_objectRole >= 0) {
        roles.append(m_objectRole);
    }
    return roles;
}
