// SPDX-License-Identifier: GPL-2.0-or-later
// Hardware enumeration on udev: the storage volumes present, one device by UDI, and hot-plug events.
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
// - HardwareNotifier::instance() is one process-wide object (a child of the application) that
//   emits deviceAdded / deviceRemoved with the UDI for every block device added or removed, read
//   from udev's netlink source on the event loop.
// Left to the caller: which volumes matter; creating the QCoreApplication before instance().
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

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
    // Every present storage volume, in sysfs order.
    static QVector<HardwareDevice> storageVolumes();

    QString udi() const { return m_udi; }
    QString vendor() const { return m_vendor; }
    QString product() const { return m_product; }
    bool isStorageVolume() const { return m_storageVolume; }
    // Unused for a device that is not a storage volume.
    Usage usage() const { return m_usage; }
    // The block-device file, such as "/dev/sda"; empty when there is none.
    QString deviceFile() const { return m_deviceFile; }

private:
    friend class HardwareRecordBuilder;
    QString m_udi;
    QString m_vendor;
    QString m_product;
    bool m_storageVolume = false;
    Usage m_usage = Usage::Unused;
    QString m_deviceFile;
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
