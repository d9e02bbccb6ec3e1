// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's connection, partitions and mounts, and the disks the monitor leaves out, read from
// the hardware layer and kept up to date on hot-plug.
#include "drivefacts.h"

#include <drivewords.h>

#include <hardwaredevice.h>
#include <translation.h>
#include <watchrule.h>

#include <algorithm>

// Presents what the hardware layer says of drives as two objects a window can bind to: one drive's
// connection and partitions, and a list of the whole disks that WatchRule does not judge watched.
// Both subscribe to the same HardwareNotifier and read everything anew on each event, then compare
// the result with what they hold, so an event that changed nothing raises no signal. DriveFacts
// first reads when a path is set or an event comes, while UnwatchedDrives fills itself on
// construction.
DriveFacts::DriveFacts(QObject *parent)
    : QObject(parent)
{
    // Partitions come and go with events of their own; whatever moved, reading again is cheap.
    HardwareNotifier *const hotplug = HardwareNotifier::instance();
    connect(hotplug, &HardwareNotifier::deviceAdded, this, &DriveFacts::reload);
    connect(hotplug, &HardwareNotifier::deviceRemoved, this, &DriveFacts::reload);
}

void DriveFacts::setPath(const QString &path)
{
    if (path == m_path) {
        return;
    }
    m_path = path;
    // The result is ignored on purpose: the path itself has changed, so the signal is due even if
    // the new drive has the same connection and partitions.
    read();
    Q_EMIT changed();
}

void DriveFacts::reload()
{
    if (read()) {
        Q_EMIT changed();
    }
}

bool DriveFacts::read()
{
    const QString connection = HardwareDevice::fromDeviceFile(m_path).connection();
    QVariantList partitions;
    const QVector<HardwarePartition> found = HardwareDevice::partitionsOf(m_path);
    for (const HardwarePartition &partition : found) {
        partitions.append(QVariantMap{
            {QStringLiteral("path"), partition.deviceFile},
            {QStringLiteral("number"), partition.number},
            {QStringLiteral("size"), partition.size},
            {QStringLiteral("label"), partition.label},
            {QStringLiteral("fileSystem"), partition.fileSystem},
            {QStringLiteral("mountPoints"), HardwareDevice::mountPoints(partition.deviceFile)},
        });
    }
    // Both members stay untouched when nothing differs, so the caller's signal always means that a
    // getter now returns something else.
    if (connection == m_connection && partitions == m_partitions) {
        return false;
    }
    m_connection = connection;
    m_partitions = partitions;
    return true;
}


UnwatchedDrives::UnwatchedDrives(QObject *parent)
    : QAbstractListModel(parent)
{
    HardwareNotifier *const hotplug = HardwareNotifier::instance();
    connect(hotplug, &HardwareNotifier::deviceAdded, this, &UnwatchedDrives::reload);
    connect(hotplug, &HardwareNotifier::deviceRemoved, this, &UnwatchedDrives::reload);
    reload();
}

int UnwatchedDrives::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a row has no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : m_drives.size();
}

QVariant UnwatchedDrives::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Drive &drive = m_drives.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case PathRole:
        return drive.path;
    case ProductRole:
        return drive.product;
    case ReasonRole:
        return DriveWords::notWatchedReason(drive.reasonId);
    case ReasonIdRole:
        return drive.reasonId;
    default:
        return {};
    }
}

QHash<int, QByteArray> UnwatchedDrives::roleNames() const
{
    return {{PathRole, "path"}, {ProductRole, "product"}, {ReasonRole, "reason"}, {ReasonIdRole, "reasonId"}};
}

void UnwatchedDrives::reload()
{
    // Built aside and swapped in at the end, so views keep their rows and selection when the
    // result is the same.
    QVector<Drive> drives;
    const QVector<HardwareDevice> volumes = HardwareDevice::storageVolumes();
    for (const HardwareDevice &volume : volumes) {
        if (!volume.isWholeDisk() || volume.isVirtual()) {
            continue;
        }
        const WatchRule::Verdict verdict = WatchRule::verdict(volume);
        if (verdict == WatchRule::Verdict::Watched) {
            continue;
        }
        // Named as the monitor names the drives it watches.
        const QString product = volume.vendor().isEmpty() ? volume.product()
                                                          : QStringLiteral("%1 %2").arg(volume.vendor(), volume.product());
        drives.append({volume.deviceFile(), product, WatchRule::id(verdict)});
    }
    // Sorting also makes the comparison below independent of the order in which the volumes were
    // listed. The order is that of plain strings: /dev/sda, /dev/sdaa, /dev/sdb.
    std::sort(drives.begin(), drives.end(), [](const Drive &a, const Drive &b) { return a.path < b.path; });
    if (drives == m_drives) {
        return;
    }
    // Taken before the assignment, since afterwards both sizes are equal.
    const bool countChanges = drives.size() != m_drives.size();
    beginResetModel();
    m_drives = drives;
    endResetModel();
    if (countChanges) {
        Q_EMIT countChanged();
    }
}
