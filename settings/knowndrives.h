// SPDX-License-Identifier: GPL-2.0-or-later
// The drives the window has seen, kept while the monitor is away.
//
// KnownDrives : QAbstractListModel, QML name "KnownDrives", between a DeviceModel and the DriveList.
//   Q_PROPERTY(QAbstractItemModel *sourceModel ...)   a DeviceModel
//   Q_PROPERTY(bool monitorRunning ...)               bound by the window to MonitorStatus.running
//   Q_PROPERTY(int count ...)
// Promises:
// - Its rows are the source's rows with the source's roles (same names), plus two roles:
//   "present" (bool: the monitor publishes it now) and "lastSeen" (QDateTime: now while present,
//   else when it was last published).
// - While the monitor runs, it follows the source exactly: a drive the monitor removes (unplugged)
//   is removed here too (after the grace below). When the monitor stops (monitorRunning false, or the source empties
//   because its name lost its owner), every row stays, with present false and lastSeen the time
//   it went. When the monitor is back and its fetch has completed, republished drives become
//   present again in place (by udi); the others stay absent for the grace below (a monitor just
//   started publishes each drive once it has read it) and are removed if not republished by then.
// - A drive held (hold(udi), for as long as a page shows it) is not removed at the end of its
//   grace: it stays, absent, until it is released (then it goes at once, if still absent and its
//   grace is over) or the monitor publishes it again. Holds count: each hold wants its release.
// - setData of a present row goes to the source; of an absent row it is refused (false).
// Left to the caller: greying what is absent; the source's own promises.
//
// In detail: hubd5 withdraws every drive before its name goes, so a drive the running monitor
// withdraws turns absent at once (lastSeen: then) and is removed only if the monitor is still
// there removalDelay after this withdrawal (an earlier one's grace does not count); plugged in
// again meanwhile, it is present again in its row. The roles are fixed when the source first
// offers roles (a DeviceModel's first row), and every change of a row is announced, "present"
// and "lastSeen" included. An absent row keeps the values it last
// had, but its "object" is null: the source deletes the row objects. "The source empties" is a
// reset that leaves it without rows, as a DeviceModel's is when the name loses its owner; "its
// fetch has completed" is the source's `waiting` turning false outside a reset (a source without
// that property counts as fetched whenever the monitor runs). A new drive, and any drive
// republished on the monitor's return that was not kept, is added at the end.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QVector>

class KnownDrives : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel *sourceModel READ sourceModel WRITE setSourceModel NOTIFY sourceModelChanged)
    Q_PROPERTY(bool monitorRunning READ monitorRunning WRITE setMonitorRunning NOTIFY monitorRunningChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int removalDelay READ removalDelay WRITE setRemovalDelay)

public:
    explicit KnownDrives(QObject *parent = nullptr);

    QAbstractItemModel *sourceModel() const;
    void setSourceModel(QAbstractItemModel *sourceModel);
    bool monitorRunning() const;
    void setMonitorRunning(bool running);
    int count() const;
    // How long a drive the running monitor withdraws is kept, absent, before it is taken for
    // unplugged (10 s by default).
    int removalDelay() const;
    void setRemovalDelay(int milliseconds);

    // Keeps the drive with this UDI past its grace until release(udi); see above.
    Q_INVOKABLE void hold(const QString &udi);
    Q_INVOKABLE void release(const QString &udi);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void sourceModelChanged();
    void monitorRunningChanged();
    void countChanged();

private Q_SLOTS:
    // The source's `waiting` changed.
    void sourceWaitingChanged();

private:
    struct Drive {
        QString udi;
        // Invalid while the drive is absent.
        QPersistentModelIndex source;
        // The running monitor withdrew it; it goes when the grace ends with the monitor still there.
        bool withdrawn = false;
        // Which grace is the drive's own: one that began before its last withdrawal has no say.
        int grace = 0;
        // Its grace ended while it was held: it goes when released.
        bool graceOver = false;
        // The source's values of every role but "object", as last published.
        QHash<int, QVariant> values;
        QDateTime lastSeen;
    };

    void takeRoles();
    void takeValues(Drive &drive) const;
    void dropSource();
    void appendSourceRows(int first, int last);
    void removeSourceRows(int first, int last);
    // Withdraws the drive and starts its grace; the grace's end removes it (endGrace).
    void startGrace(Drive &drive);
    void endGrace(int grace);
    void removeRow(int row);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);
    void sourceReset();
    void leave();
    void tryReturn();
    void rejoin();
    bool sourceWaiting() const;
    void announce(int row, const QVector<int> &roles);
    // The roles a change of presence changes.
    QVector<int> presenceRoles() const;

    QPointer<QAbstractItemModel> m_source;
    QVector<QMetaObject::Connection> m_connections;
    QVector<Drive> m_drives;
    QHash<int, QByteArray> m_roleNames;
    int m_objectRole = -1;
    int m_udiRole = -1;
    int m_presentRole = -1;
    int m_lastSeenRole = -1;
    bool m_monitorRunning = false;
    // The monitor went; the rows wait for its return and a completed fetch.
    bool m_away = false;
    // While away: the source's fetch has completed since its last reset.
    bool m_fetched = false;
    bool m_sourceResetting = false;
    // hubd5 gives its name up after its modules are gone, which a loaded machine can take
    // seconds to get to (seen past 3 s under the sanitizers).
    int m_removalDelay = 10000;
    // Numbers the graces, so that every withdrawal has one of its own.
    int m_lastGrace = 0;
    // How often each UDI is held.
    QHash<QString, int> m_holds;
};
