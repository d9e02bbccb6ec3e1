// SPDX-License-Identifier: GPL-2.0-or-later
// Hardware enumeration on udev: the storage volumes present, one device by UDI or device file, a
// drive's connection and partitions, where a device is mounted, and hot-plug events.
//
// Promises:
// - Storage volumes are the devices of the "block" subsystem (whole drives and their partitions).
//   HardwareDevice is a plain value read once from udev; it never changes after it was built.
// - UDI rule. A UDI names the drive, not the port, so it survives a move to another port or
//   kernel name:
//     "wwn-<ID_WWN_WITH_EXTENSION or ID_WWN>"   when the drive reports a WWN that is not all zeros
//                                               ("nvme-<ID_WWN>" for NVMe namespaces),
//     "<ID_BUS>-<ID_SERIAL>"                    otherwise, when it reports a serial (bus "nvme"
//                                               for NVMe, "disk" when udev names none),
//   and a partition adds "-part<N>" (ID_PART_ENTRY_NUMBER, else the sysfs "partition" number).
//   These are the names of the device's /dev/disk/by-id links. A device with no such identity
//   (no WWN, no serial, or a partition without number) and any non-block device is named by its
//   sysfs path, "/sys/devices/...".
// - UDIs are unique among present devices: when a device's identity is already held by another
//   present device (multipath, bridges that report one serial for every drive), the later one gets
//   "<identity>@<ID_PATH, else kernel name>". "Later" is the order in which this process first saw
//   the devices; enumeration goes in sysfs order, so it is the same at every start.
//   A device keeps its UDI while it is present, and its removal event names that same UDI.
// - vendor() and product() read as a person names the drive: udev's encoded ID_VENDOR_ENC and
//   ID_MODEL_ENC decoded, else ID_VENDOR and ID_MODEL with "_" read as spaces, else the sysfs
//   "device/vendor" and "device/model"; padding trimmed; the placeholder vendor "ATA" dropped.
// - connection() names the drive's bus as people know it: "SATA" (udev ID_BUS "ata"), "USB",
//   "NVMe", "SAS", "SCSI", "MMC", "virtio", "FireWire", from ID_BUS and the sysfs path (a USB
//   bridge makes any drive "USB"); empty when neither tells. A partition has its drive's.
// - isVirtual(): a block device with no drive behind it (below /sys/devices/virtual, or named
//   loop, ram, zram, dm-, md, nbd). isOptical(): a CD/DVD drive (ID_CDROM, or named sr); it is
//   hardware, so not virtual, but it has no SMART data of its own either.
// - partitionsOf() lists a whole drive's partitions by number: device file, number, size in bytes
//   (sysfs "size" x 512; -1 unknown), ID_FS_TYPE, and the file system's label, else the partition's
//   name (ID_FS_LABEL_ENC / ID_FS_LABEL, else ID_PART_ENTRY_NAME, decoded).
// - mountPoints() reads /proc/self/mountinfo (the file named by $DISKHEALTH_MOUNTINFO when that is
//   set, for tests) and gives the mount points of the device, matched by device number or by mount
//   source, in mount order and with mountinfo's octal escapes ("\040" for a space) undone.
// - HardwareNotifier::instance() is one process-wide object (a child of the application) that
//   emits deviceAdded / deviceRemoved with the UDI for every block device added or removed, read
//   from udev's netlink source on the event loop.
// Left to the caller: which volumes matter; creating the QCoreApplication before instance().
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

struct HardwarePartition {
    QString deviceFile;
    int number = 0;
    qint64 size = -1;
    QString fileSystem;
    QString label;
};

class HardwareDevice
{
    Q_GADGET
public:
    // What a storage volume holds.
    enum class Usage { Other, Unused, FileSystem, PartitionTable, Raid, Encrypted };
    Q_ENUM(Usage)

    // A device that offers no interface.
    HardwareDevice() = default;

    // The device with this UDI; when none is present, a device with this UDI and no interface.
    static HardwareDevice fromUdi(const QString &udi);
    // The block device with this device file, such as "/dev/sda"; a device with no interface when none.
    static HardwareDevice fromDeviceFile(const QString &deviceFile);
    // Every present storage volume, in sysfs order.
    static QVector<HardwareDevice> storageVolumes();
    // The same volumes handed to visit one by one, each as soon as it is read: a caller can act
    // on the first (start reading it, say) while the rest are still unread.
    static void visitStorageVolumes(const std::function<void(const HardwareDevice &)> &visit);
    // The partitions of the whole drive with this device file; empty for anything else.
    static QVector<HardwarePartition> partitionsOf(const QString &deviceFile);
    // Where the block device with this device file is mounted; empty when nowhere.
    static QStringList mountPoints(const QString &deviceFile);

    QString udi() const { return m_udi; }
    QString vendor() const { return m_vendor; }
    QString product() const { return m_product; }
    bool isStorageVolume() const { return m_storageVolume; }
    // Unused for a device that is not a storage volume.
    Usage usage() const { return m_usage; }
    // The block-device file, such as "/dev/sda"; empty when there is none.
    QString deviceFile() const { return m_deviceFile; }
    // A whole drive (udev devtype "disk"), not one of its partitions.
    bool isWholeDisk() const { return m_wholeDisk; }
    bool isVirtual() const { return m_virtual; }
    bool isOptical() const { return m_optical; }
    QString connection() const { return m_connection; }

private:
    friend class HardwareRecordBuilder;
    QString m_udi;
    QString m_vendor;
    QString m_product;
    bool m_storageVolume = false;
    Usage m_usage = Usage::Unused;
    QString m_deviceFile;
    QString m_connection;
    bool m_wholeDisk = false;
    bool m_virtual = false;
    bool m_optical = false;
};

class HardwareNotifier : public QObject
{
    Q_OBJECT
public:
    static HardwareNotifier *instance();
    ~HardwareNotifier() override;

Q_SIGNALS:
    void deviceAdded(const QString &udi);
    void deviceRemoved(const QString &udi);

private:
    explicit HardwareNotifier(QObject *parent);
    void readEvents();

    struct Private;
    std::unique_ptr<Private> d;
};
