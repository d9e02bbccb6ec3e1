// SPDX-License-Identifier: GPL-2.0-or-later
// Storage volumes, their identity, connection, partitions and mounts, and hot-plug events, read
// from libudev and /proc/self/mountinfo.
#include "hardwaredevice.h"

#include "udevescapes.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <libudev.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Turns libudev's block devices into HardwareDevice records and hot-plug signals. Each static
// look-up opens a short-lived udev context, finds its devices by path or by enumeration and has
// HardwareRecordBuilder derive the record from udev properties, with sysfs as fallback for some.
// One process-wide UdiRegistry, guarded by a mutex, ties sysfs paths to UDIs, so that look-ups and
// HardwareNotifier name a device alike. The notifier keeps a context and monitor of its own,
// registers added devices and forgets removed ones. Mount points come from the mount table,
// matched by device number or source name.
struct UdevUnref {
    void operator()(udev *u) const { udev_unref(u); }
    void operator()(udev_device *device) const { udev_device_unref(device); }
    void operator()(udev_enumerate *enumerate) const { udev_enumerate_unref(enumerate); }
    void operator()(udev_monitor *monitor) const { udev_monitor_unref(monitor); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevMonitor = std::unique_ptr<udev_monitor, UdevUnref>;

const char blockSubsystem[] = "block";

// A null value, which is how libudev reports a missing property or attribute, becomes a null
// QString, so callers need only test isEmpty().
QString text(const char *value)
{
    return QString::fromUtf8(value);
}

QString property(udev_device *device, const char *name)
{
    return text(udev_device_get_property_value(device, name));
}

QString attribute(udev_device *device, const char *name)
{
    return text(udev_device_get_sysattr_value(device, name));
}

// qstrcmp() accepts null, so a device without a device type simply counts as no partition.
bool isPartition(udev_device *device)
{
    return qstrcmp(udev_device_get_devtype(device), "partition") == 0;
}

// The first readable form of a name: encoded property, plain property, sysfs attribute.
QString readableName(udev_device *device, const char *encoded, const char *plain, const char *sysfs)
{
    // The encoded property keeps real spaces as escapes, while the plain one has underscores in
    // their place; that is why it comes first and why the fallback turns underscores into spaces.
    // simplified() strips the padding drives add to fixed-width names.
    QString name = UdevEscapes::decode(property(device, encoded)).simplified();
    if (name.isEmpty()) {
        name = property(device, plain).replace(QLatin1Char('_'), QLatin1Char(' ')).simplified();
    }
    if (name.isEmpty() && sysfs) {
        // The model and vendor attributes belong to the drive, so a partition asks its parent.
        // libudev keeps that parent alive through the child: it must not be unreferenced here.
        udev_device *disk = isPartition(device) ? udev_device_get_parent(device) : device;
        if (disk) {
            name = attribute(disk, sysfs).simplified();
        }
        // Some buses (virtio, PCI) put a numeric id there, which names nothing.
        if (name.startsWith(QLatin1String("0x"))) {
            name.clear();
        }
    }
    return name;
}

QString wwnOf(udev_device *device)
{
    QString wwn = property(device, "ID_WWN_WITH_EXTENSION");
    if (wwn.isEmpty()) {
        wwn = property(device, "ID_WWN");
    }
    // Drives without a real WWN sometimes report zeros, which would make them all one drive.
    QString digits = wwn.mid(wwn.indexOf(QLatin1Char('.')) + 1);
    if (digits.startsWith(QLatin1String("0x"))) {
        digits = digits.mid(2);
    }
    // Without a '.', indexOf() gives -1 and mid(0) keeps the whole text. So "0x0000000000000000"
    // is reduced to its zeros and rejected, as is "eui.0000000000000000", while
    // "0x5000c500a1b2c3d4" is returned unchanged. all_of() is true for an empty range, so a
    // missing WWN takes the same way out.
    const bool zeros = std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c == QLatin1Char('0'); });
    return zeros ? QString() : wwn;
}

// The by-id identity of a block device; empty when it reports none.
QString identityOf(udev_device *device)
{
    const bool nvme = text(udev_device_get_sysname(device)).startsWith(QLatin1String("nvme"));
    QString identity;
    const QString wwn = wwnOf(device);
    const QString serial = property(device, "ID_SERIAL");
    if (!wwn.isEmpty()) {
        // For example, a SATA drive with WWN 0x5000c500a1b2c3d4 becomes "wwn-0x5000c500a1b2c3d4".
        // The serial number is used only when there is no usable WWN.
        identity = (nvme ? QStringLiteral("nvme-") : QStringLiteral("wwn-")) + wwn;
    } else if (!serial.isEmpty()) {
        QString bus = property(device, "ID_BUS");
        if (bus.isEmpty()) {
            bus = nvme ? QStringLiteral("nvme") : QStringLiteral("disk");
        }
        identity = bus + QLatin1Char('-') + serial;
    }
    // Up to here the identity is that of the drive, since a partition carries its drive's WWN and
    // serial. It needs the number to be told apart from the drive and from its siblings.
    if (identity.isEmpty() || !isPartition(device)) {
        return identity;
    }
    QString number = property(device, "ID_PART_ENTRY_NUMBER");
    if (number.isEmpty()) {
        number = attribute(device, "partition");
    }
    // A partition without a number gets no identity at all: returning the drive's would give both
    // the same one. The second partition of the drive above ends in "-part2".
    return number.isEmpty() ? QString() : identity + QStringLiteral("-part") + number;
}

// Which UDI each device seen by this process holds, by sysfs path: keeps UDIs unique among
// present devices and stable until the device's removal.
class UdiRegistry
{
public:
    // Returns the UDI already recorded for this path, or settles on one and records it. The first
    // device with an identity gets it plain; a later one with the same identity gets its port
    // appended.
    QString assign(udev *context, udev_device *device)
    {
        const QString syspath = text(udev_device_get_syspath(device));
        const QString identity = identityOf(device);
        if (identity.isEmpty()) {
            // The sysfs path is unique by itself, so nothing is recorded; fromUdi() recognises
            // such a UDI by its "/sys/" prefix.
            return syspath;
        }
        // Held from the look-up to the insertion, so that two threads cannot both give the plain
        // identity to different devices.
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = m_bySyspath.constFind(syspath);
        // The identity is compared as well, because a path can come to hold another device without
        // its removal having been seen; the old UDI must not pass to the newcomer.
        if (known != m_bySyspath.constEnd() && known->identity == identity) {
            return known->udi;
        }
        QString udi = identity;
        // Two enclosures that both report the serial "X_123" on USB show the case: the first is
        // "usb-X_123", the second "usb-X_123@" followed by its ID_PATH, or by its kernel name,
        // such as sdb, when it has none.
        if (holderOf(context, identity, syspath)) {
            QString port = property(device, "ID_PATH");
            if (port.isEmpty()) {
                port = text(udev_device_get_sysname(device));
            }
            udi = identity + QLatin1Char('@') + port;
        }
        m_bySyspath.insert(syspath, {identity, udi});
        return udi;
    }

    // The UDI a removed device was known by (and forget it).
    QString release(udev_device *device)
    {
        const QString syspath = text(udev_device_get_syspath(device));
        {
            // The recorded UDI takes precedence, since it may bear a port suffix that the identity
            // alone would not reveal. The inner block ends the lock before the device's properties
            // are read.
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto known = m_bySyspath.find(syspath);
            if (known != m_bySyspath.end()) {
                const QString udi = known->udi;
                m_bySyspath.erase(known);
                return udi;
            }
        }
        // For a device this process never recorded, this gives what assign() would have chosen
        // without a clash.
        const QString identity = identityOf(device);
        return identity.isEmpty() ? syspath : identity;
    }

    // The sysfs path last seen holding the UDI; empty when none.
    QString syspathOf(const QString &udi)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The map is keyed by path, so finding a UDI means walking it. The path may be out of
        // date; fromUdi() checks what is there now.
        for (auto it = m_bySyspath.constBegin(); it != m_bySyspath.constEnd(); ++it) {
            if (it->udi == udi) {
                return it.key();
            }
        }
        return {};
    }

private:
    // The two strings differ only when the device had to take a port suffix. The identity is kept
    // to notice a changed device, the UDI to answer with.
    struct Entry {
        QString identity;
        QString udi;
    };

    // Whether a present device other than syspath holds the plain identity. Entries of devices
    // that went away unnoticed are dropped on the way.
    bool holderOf(udev *context, const QString &identity, const QString &syspath)
    {
        // The caller must hold m_mutex: entries are read and erased here without locking, and the
        // mutex is not recursive.
        for (auto it = m_bySyspath.begin(); it != m_bySyspath.end();) {
            // Compares the UDI given out, not the identity, so a device that bears a suffix does
            // not count as holder of the plain name.
            if (it.key() != syspath && it->udi == identity) {
                if (UdevDevice(udev_device_new_from_syspath(context, it.key().toUtf8().constData()))) {
                    return true;
                }
                // erase() returns the following entry, so the iterator advances either here or in
                // the branch below, not in the loop header.
                it = m_bySyspath.erase(it);
            } else {
                ++it;
            }
        }
        return false;
    }

    std::mutex m_mutex;
    QHash<QString, Entry> m_bySyspath;
};

// A function-local static is built once even when threads race for it. Look-ups and the notifier
// must share this instance, or they could give one device different UDIs.
UdiRegistry &registry()
{
    static UdiRegistry instance;
    return instance;
}

HardwareDevice::Usage usageOf(udev_device *device)
{
    using Usage = HardwareDevice::Usage;
    // Partitions inherit ID_PART_TABLE_TYPE from their drive; only the drive carries the table.
    if (!isPartition(device) && !property(device, "ID_PART_TABLE_TYPE").isEmpty()) {
        return Usage::PartitionTable;
    }
    const QString usage = property(device, "ID_FS_USAGE");
    // No usage property means udev recognised no content. Content with a word not listed below
    // becomes Other, so it is not mistaken for an unused volume.
    if (usage.isEmpty()) {
        return Usage::Unused;
    }
    if (usage == QLatin1String("filesystem")) {
        return Usage::FileSystem;
    }
    if (usage == QLatin1String("raid")) {
        return Usage::Raid;
    }
    if (usage == QLatin1String("crypto")) {
        return Usage::Encrypted;
    }
    return Usage::Other;
}

// Every block device, in sysfs order, each opened only when its turn comes.
template<typename Visit>
void forEachBlockDevice(udev *context, Visit visit)
{
    const UdevEnumerate enumerate(udev_enumerate_new(context));
    if (!enumerate) {
        return;
    }
    udev_enumerate_add_match_subsystem(enumerate.get(), blockSubsystem);
    udev_enumerate_scan_devices(enumerate.get());
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevDevice device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        // A device can vanish between the scan and its opening; it is then left out. The visitor
        // receives ownership of the others.
        if (device) {
            visit(std::move(device));
        }
    }
}

// Holds all devices open at once, for callers that search the list and stop at a match;
// forEachBlockDevice() cannot be stopped early.
std::vector<UdevDevice> blockDevices(udev *context)
{
    std::vector<UdevDevice> devices;
    forEachBlockDevice(context, [&devices](UdevDevice device) { devices.push_back(std::move(device)); });
    return devices;
}

// The drive a block device belongs to: itself, or a partition's parent disk.
udev_device *diskOf(udev_device *device)
{
    if (!isPartition(device)) {
        return device;
    }
    // The parent belongs to the device passed in and lives only as long as it does. Callers must
    // not wrap the result of diskOf() in a UdevDevice, which would release it a second time.
    udev_device *parent = udev_device_get_parent_with_subsystem_devtype(device, blockSubsystem, "disk");
    return parent ? parent : device;
}

// The tests run in order of precedence and the first match wins, so reordering them changes
// results. A partition is judged by its drive.
QString connectionOf(udev_device *device)
{
    udev_device *disk = diskOf(device);
    const QString bus = property(disk, "ID_BUS").toLower();
    const QString path = text(udev_device_get_syspath(disk));
    const QString name = text(udev_device_get_sysname(disk));
    // The outermost link decides: a SATA drive in a USB enclosure is a USB drive to its user.
    if (bus == QLatin1String("usb") || path.contains(QLatin1String("/usb"))) {
        return QStringLiteral("USB");
    }
    if (bus == QLatin1String("nvme") || path.contains(QLatin1String("/nvme")) || name.startsWith(QLatin1String("nvme"))) {
        return QStringLiteral("NVMe");
    }
    if (bus == QLatin1String("mmc") || path.contains(QLatin1String("/mmc_host/")) || name.startsWith(QLatin1String("mmcblk"))) {
        return QStringLiteral("MMC");
    }
    // Stands before the SCSI test so that a SCSI disk behind a virtio controller is reported as
    // virtio.
    if (path.contains(QLatin1String("/virtio"))) {
        return QStringLiteral("virtio");
    }
    if (bus == QLatin1String("ata")) {
        return QStringLiteral("SATA");
    }
    // SAS disks sit below a SAS end device; a SATA drive on a SAS controller said "ata" above.
    if (path.contains(QLatin1String("/end_device-"))) {
        return QStringLiteral("SAS");
    }
    if (bus == QLatin1String("scsi")) {
        return QStringLiteral("SCSI");
    }
    if (bus == QLatin1String("ieee1394")) {
        return QStringLiteral("FireWire");
    }
    // Without udev's word, libata's place in the path still tells.
    if (QRegularExpression(QStringLiteral("/ata[0-9]+/")).match(path).hasMatch()) {
        return QStringLiteral("SATA");
    }
    return {};
}

bool isVirtualDevice(udev_device *device)
{
    if (text(udev_device_get_syspath(device)).startsWith(QLatin1String("/sys/devices/virtual/"))) {
        return true;
    }
    // Catches devices by kernel name when their path lies elsewhere, testing the drive so that
    // partitions follow it. The digit is required: "dm-0" and "loop7" match, a bare "loop" does
    // not.
    static const QRegularExpression names(QStringLiteral("^(loop|ram|zram|dm-|md|nbd)[0-9]"));
    return names.match(text(udev_device_get_sysname(diskOf(device)))).hasMatch();
}

bool isOpticalDevice(udev_device *device)
{
    udev_device *disk = diskOf(device);
    static const QRegularExpression names(QStringLiteral("^sr[0-9]"));
    return property(disk, "ID_CDROM") == QLatin1String("1") || names.match(text(udev_device_get_sysname(disk))).hasMatch();
}

// The present block device with this device file; null when there is none.
UdevDevice blockDeviceAt(udev *context, const QString &deviceFile)
{
    if (deviceFile.isEmpty()) {
        return {};
    }
    for (UdevDevice &device : blockDevices(context)) {
        if (text(udev_device_get_devnode(device.get())) == deviceFile) {
            // The loop variable refers into a temporary vector, so the handle must be moved out;
            // the vector then releases the rest.
            return std::move(device);
        }
    }
    return {};
}

// Falls back to the MAJOR and MINOR properties when libudev gives no number. Zero means unknown,
// also when just one of the two can be parsed, and mountPoints() then matches by source name
// alone.
dev_t deviceNumberOf(udev_device *device)
{
    const dev_t number = udev_device_get_devnum(device);
    if (major(number) != 0 || minor(number) != 0) {
        return number;
    }
    bool majorOk = false;
    bool minorOk = false;
    const uint majorNumber = property(device, "MAJOR").toUInt(&majorOk);
    const uint minorNumber = property(device, "MINOR").toUInt(&minorOk);
    return majorOk && minorOk ? makedev(majorNumber, minorNumber) : dev_t(0);
}

// mountinfo writes space, tab, newline and backslash as "\ooo".
QString unescapeMountInfo(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // The bounds check makes a backslash near the end of the field stay as it is instead of
        // reading past it.
        const auto isOctal = [&](int at) { return at < field.size() && field.at(at) >= '0' && field.at(at) <= '7'; };
        if (field.at(i) == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            // For "\040" this is 0 << 6 | 4 << 3 | 0 = 32, a space. The index then moves on by
            // three, and the loop adds the fourth character.
            bytes.append(char(((field.at(i + 1) - '0') << 6) | ((field.at(i + 2) - '0') << 3) | (field.at(i + 3) - '0')));
            i += 3;
        } else {
            bytes.append(field.at(i));
        }
    }
    // Decoded only once all bytes are in place, because a non-ASCII character spans several of
    // them.
    return QString::fromUtf8(bytes);
}

// A non-empty DISKHEALTH_MOUNTINFO names a file to read instead, in the same format. Otherwise it
// is the process's own table, so mounts in other mount namespaces do not show.
QString mountInfoFile()
{
    const QString injected = qEnvironmentVariable("DISKHEALTH_MOUNTINFO");
    return injected.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : injected;
}

} // namespace

// The one place where a present device becomes a record, so look-ups by UDI, by device file and by
// enumeration give the same answers. Building a volume's record also registers its UDI.
class HardwareRecordBuilder
{
public:
    static HardwareDevice build(udev *context, udev_device *device)
    {
        HardwareDevice record;
        record.m_storageVolume = qstrcmp(udev_device_get_subsystem(device), blockSubsystem) == 0;
        // Only block devices go through the registry; anything else is known by its sysfs path.
        record.m_udi = record.m_storageVolume ? registry().assign(context, device)
                                              : text(udev_device_get_syspath(device));
        record.m_product = readableName(device, "ID_MODEL_ENC", "ID_MODEL", "device/model");
        // When udev named the model it also said all it knows of the vendor: no sysfs look-up.
        const bool udevNamed = udev_device_get_property_value(device, "ID_MODEL")
            || udev_device_get_property_value(device, "ID_MODEL_ENC");
        record.m_vendor = readableName(device, "ID_VENDOR_ENC", "ID_VENDOR", udevNamed ? nullptr : "device/vendor");
        // The kernel's SCSI layer reports "ATA" as the vendor of SATA drives; it names the
        // protocol, not a maker.
        if (record.m_vendor.compare(QLatin1String("ATA"), Qt::CaseInsensitive) == 0) {
            record.m_vendor.clear();
        }
        if (record.m_storageVolume) {
            record.m_usage = usageOf(device);
            record.m_deviceFile = text(udev_device_get_devnode(device));
            record.m_wholeDisk = qstrcmp(udev_device_get_devtype(device), "disk") == 0;
            record.m_virtual = isVirtualDevice(device);
            record.m_optical = isOpticalDevice(device);
            record.m_connection = connectionOf(device);
        }
        return record;
    }
};

HardwareDevice HardwareDevice::fromUdi(const QString &udi)
{
    const Udev context(udev_new());
    if (!context || udi.isEmpty()) {
        HardwareDevice unknown;
        unknown.m_udi = udi;
        return unknown;
    }
    // A UDI starting with "/sys/" is its own path; for others the registry may remember one, which
    // saves building a record for each volume.
    const QString syspath = udi.startsWith(QLatin1String("/sys/")) ? udi : registry().syspathOf(udi);
    if (!syspath.isEmpty()) {
        const UdevDevice device(udev_device_new_from_syspath(context.get(), syspath.toUtf8().constData()));
        if (device) {
            HardwareDevice record = HardwareRecordBuilder::build(context.get(), device.get());
            // The path may by now hold a different device, so the freshly built record must bear
            // the UDI asked for.
            if (record.udi() == udi) {
                return record;
            }
        }
    }
    // Not seen yet by this process, or moved: look among the present volumes.
    for (const UdevDevice &device : blockDevices(context.get())) {
        // Each build registers the device it visits, so among volumes with equal identities the
        // first one visited takes the plain UDI, unless one holds it already.
        HardwareDevice record = HardwareRecordBuilder::build(context.get(), device.get());
        if (record.udi() == udi) {
            return record;
        }
    }
    HardwareDevice unknown; // keeps the UDI it was asked for, for the caller's messages
    unknown.m_udi = udi;
    return unknown;
}

QVector<HardwareDevice> HardwareDevice::storageVolumes()
{
    QVector<HardwareDevice> volumes;
    visitStorageVolumes([&volumes](const HardwareDevice &volume) { volumes.append(volume); });
    return volumes;
}

// Each volume is handed over before the next device is opened, so a caller can show the first ones
// early. Without a udev context the visitor is not called.
void HardwareDevice::visitStorageVolumes(const std::function<void(const HardwareDevice &)> &visit)
{
    const Udev context(udev_new());
    if (!context) {
        return;
    }
    forEachBlockDevice(context.get(), [&context, &visit](const UdevDevice &device) {
        visit(HardwareRecordBuilder::build(context.get(), device.get()));
    });
}

// The name is compared as text with udev's device node, so a symbolic link such as one below
// /dev/disk is not resolved. No match gives a default record.
HardwareDevice HardwareDevice::fromDeviceFile(const QString &deviceFile)
{
    const Udev context(udev_new());
    if (context) {
        if (const UdevDevice device = blockDeviceAt(context.get(), deviceFile)) {
            return HardwareRecordBuilder::build(context.get(), device.get());
        }
    }
    return {};
}

QVector<HardwarePartition> HardwareDevice::partitionsOf(const QString &deviceFile)
{
    QVector<HardwarePartition> partitions;
    const Udev context(udev_new());
    if (!context) {
        return partitions;
    }
    const UdevDevice disk = blockDeviceAt(context.get(), deviceFile);
    if (!disk || isPartition(disk.get())) {
        return partitions;
    }
    // Points into the disk handle, which therefore has to outlive the loop.
    const char *diskPath = udev_device_get_syspath(disk.get());
    for (const UdevDevice &device : blockDevices(context.get())) {
        // Handles from separate enumerations differ even for the same disk, so the sysfs paths are
        // compared, not the pointers.
        if (!isPartition(device.get()) || qstrcmp(udev_device_get_syspath(diskOf(device.get())), diskPath) != 0) {
            continue;
        }
        HardwarePartition partition;
        partition.deviceFile = text(udev_device_get_devnode(device.get()));
        QString number = property(device.get(), "ID_PART_ENTRY_NUMBER");
        if (number.isEmpty()) {
            number = attribute(device.get(), "partition");
        }
        partition.number = number.toInt();
        bool sized = false;
        const qint64 sectors = attribute(device.get(), "size").toLongLong(&sized);
        // 2048 sectors give 1048576 bytes. A size that is missing or unreadable is -1, which keeps
        // it apart from a true zero.
        partition.size = sized && sectors >= 0 ? sectors * 512 : -1; // sysfs counts 512-byte sectors on every drive
        partition.fileSystem = property(device.get(), "ID_FS_TYPE");
        // The file system's own label wins, in escaped and then in plain form; the name in the
        // partition table is the last resort.
        partition.label = UdevEscapes::decode(property(device.get(), "ID_FS_LABEL_ENC"));
        if (partition.label.isEmpty()) {
            partition.label = property(device.get(), "ID_FS_LABEL");
        }
        if (partition.label.isEmpty()) {
            partition.label = UdevEscapes::decode(property(device.get(), "ID_PART_ENTRY_NAME"));
        }
        partitions.append(partition);
    }
    // Enumeration goes by path, which can put sda10 before sda2; sorting by number puts 2 first. A
    // number that could not be parsed is 0 and leads the list.
    std::stable_sort(partitions.begin(), partitions.end(),
                     [](const HardwarePartition &a, const HardwarePartition &b) { return a.number < b.number; });
    return partitions;
}

QStringList HardwareDevice::mountPoints(const QString &deviceFile)
{
    QStringList points;
    const Udev context(udev_new());
    const UdevDevice device = context ? blockDeviceAt(context.get(), deviceFile) : UdevDevice();
    const dev_t number = device ? deviceNumberOf(device.get()) : dev_t(0);
    // Major 8 and minor 1 give "8:1", the form of the table's third field. An unknown number
    // leaves this empty and so out of the comparison.
    const QByteArray wanted = number ? QByteArray::number(major(number)) + ':' + QByteArray::number(minor(number)) : QByteArray();
    QFile file(mountInfoFile());
    // The empty name is refused because it would match a mount whose source field is empty. A file
    // udev does not know is still searched for, by source name.
    if (deviceFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return points;
    }
    // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS"
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields varies, so type and source are counted from the lone "-".
        // In "36 25 8:1 / /mnt rw - ext4 /dev/sda1 rw" it is field 6, which puts the source at 8
        // and the mount point at 4.
        const int separator = fields.indexOf("-");
        // Guards every index used below; it also skips the empty piece after the last line break.
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size()) {
            continue;
        }
        // Btrfs and some others give an anonymous device number: then the source names the device.
        const bool matches = (!wanted.isEmpty() && fields.at(2) == wanted)
            || unescapeMountInfo(fields.at(separator + 2)) == deviceFile;
        const QString point = unescapeMountInfo(fields.at(4));
        // Several mounts stacked on one folder are listed once.
        if (matches && !points.contains(point)) {
            points.append(point);
        }
    }
    return points;
}

// Members are destroyed in reverse order, and the code relies on it: the socket notifier must go
// before the monitor closes its descriptor.
struct HardwareNotifier::Private {
    Udev context;
    UdevMonitor monitor;
    std::unique_ptr<QSocketNotifier> socket;
};

HardwareNotifier *HardwareNotifier::instance()
{
    // The application owns the notifier and deletes it. The QPointer then turns null, so a later
    // call creates a new one instead of returning a dangling pointer.
    static QPointer<HardwareNotifier> notifier;
    if (!notifier) {
        notifier = new HardwareNotifier(QCoreApplication::instance());
    }
    return notifier;
}

HardwareNotifier::HardwareNotifier(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Should a step below fail, the object stays usable but has no socket notifier and so emits
    // nothing.
    d->context.reset(udev_new());
    if (!d->context) {
        return;
    }
    // "udev" rather than "kernel" delivers events after udev's rules have run, when the properties
    // that make up the identity are present.
    d->monitor.reset(udev_monitor_new_from_netlink(d->context.get(), "udev"));
    if (!d->monitor) {
        return;
    }
    // Set before receiving is enabled, so that no event of another subsystem is queued.
    udev_monitor_filter_add_match_subsystem_devtype(d->monitor.get(), blockSubsystem, nullptr);
    if (udev_monitor_enable_receiving(d->monitor.get()) < 0) {
        d->monitor.reset();
        return;
    }
    d->socket = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(d->monitor.get()), QSocketNotifier::Read);
    connect(d->socket.get(), &QSocketNotifier::activated, this, &HardwareNotifier::readEvents);
}

HardwareNotifier::~HardwareNotifier() = default;

void HardwareNotifier::readEvents()
{
    // The monitor's socket is non-blocking: drain what is queued.
    while (const UdevDevice device{udev_monitor_receive_device(d->monitor.get())}) {
        const char *action = udev_device_get_action(device.get());
        // Only these two actions are passed on; others, such as "change", are read and dropped.
        if (qstrcmp(action, "add") == 0) {
            Q_EMIT deviceAdded(registry().assign(d->context.get(), device.get()));
        } else if (qstrcmp(action, "remove") == 0) {
            // The device is already gone, so the UDI has to come from the registry, where the
            // entry is dropped before listeners hear of it.
            Q_EMIT deviceRemoved(registry().release(device.get()));
        }
    }
}
