// SPDX-License-Identifier: GPL-2.0-or-later
// What the hardware layer says of drives, for the window: how a drive is connected, its
// partitions and where they are mounted, and the disks the monitor does not watch, with why.
//
// DriveFacts : QObject, QML name "DriveFacts"
//   Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)  a block device file, e.g. /dev/sda
//   Q_PROPERTY(QString connection NOTIFY changed)  "SATA", "USB", "NVMe", "SCSI", "SAS", "MMC",
//        "virtio", ... or empty when unknown (from udev's ID_BUS / the sysfs path)
//   Q_PROPERTY(QVariantList partitions NOTIFY changed)  in partition order, maps of
//        "path" (s, /dev/sda1), "number" (i), "size" (x, bytes, -1 unknown), "label" (s, file system
//        or partition label, may be empty), "fileSystem" (s, ID_FS_TYPE, may be empty),
//        "mountPoints" (list of s, from /proc/self/mountinfo, mount points unescaped)
//   Q_INVOKABLE void reload()   reads again (the window calls it when a page opens)
//   Read on setPath and reload; follows hot-plug of that drive's partitions.
//
// UnwatchedDrives : QAbstractListModel, QML name "UnwatchedDrives"
//   roles: "path" (s), "product" (s), "reason" (s, translated sentence), "reasonId" (s)
//   Q_PROPERTY(int count NOTIFY countChanged)
//   Every whole disk present (udev block devtype "disk") that the monitor does not watch, by the
//   monitor's own rule (the same code decides), with the reason: no partition table ("unused"),
//   a file system on the whole disk, part of a RAID set, encrypted as a whole, other. Virtual
//   block devices (loop, ram, zram, device-mapper, md, nbd...) are not listed. Follows hot-plug.
//
// Promises: `changed` and the model's signals come only when something read differs (a path set
// anew always signals); rows are in device-file order; reasonId is "unused", "filesystem",
// "raid", "encrypted" or "other".
// Left to the caller: calling reload() when mounts may have changed (mounting raises no hot-plug
// event); a QCoreApplication before the first object.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QVariantList>
#include <QVector>

class DriveFacts : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(QString connection READ connection NOTIFY changed)
    Q_PROPERTY(QVariantList partitions READ partitions NOTIFY changed)

public:
    explicit DriveFacts(QObject *parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString &path);
    QString connection() const { return m_connection; }
    QVariantList partitions() const { return m_partitions; }

    Q_INVOKABLE void reload();

Q_SIGNALS:
    void changed();

private:
    // Whether anything differs from what was read before.
    bool read();

    QString m_path;
    QString m_connection;
    QVariantList m_partitions;
};

class UnwatchedDrives : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { PathRole = Qt::UserRole + 1, ProductRole, ReasonRole, ReasonIdRole };
    Q_ENUM(Role)

    explicit UnwatchedDrives(QObject *parent = nullptr);

    int count() const { return m_drives.size(); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    struct Drive {
        QString path;
        QString product;
        QString reasonId;
        bool operator==(const Drive &other) const
        {
            return path == other.path && product == other.product && reasonId == other.reasonId;
        }
    };
    void reload();

    QVector<Drive> m_drives;
};
