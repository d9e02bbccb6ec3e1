// SPDX-License-Identifier: GPL-2.0-or-later
// The hardware layer on real libudev over simulated drives: identity, names, usage, connection,
// kinds of device, partitions, mount points, hot-plug.
#include "testbed.h"

#include <hardwaredevice.h>

#include <QSignalSpy>
#include <QTest>

namespace {

// The place of /dev/sda in the "sata-ssd" fixture. syspathOf() cannot build it, because here ata1
// goes with host0 while that helper puts one number in both places.
const QString ssdPath = QStringLiteral("/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda");

// A SATA disk behind SCSI port `port`, kernel name `name`, with the given udev property lines
// ("KEY=value") and SCSI vendor/model attributes.
QString sataDisk(int port, const QString &name, const QStringList &properties,
                 const QString &vendorAttribute = QStringLiteral("ATA     "),
                 const QString &modelAttribute = QStringLiteral("Samsung SSD 860 "))
{
    // arg() replaces each "%1" at once, so port 7 gives ".../ata7/host7/target7:0:0/7:0:0:0". The
    // path starts at /devices, as the records of the testbed have it, without /sys.
    const QString scsi = QStringLiteral("/devices/pci0000:00/0000:00:17.0/ata%1/host%1/target%1:0:0/%1:0:0:0").arg(port);
    QString text = QStringLiteral("P: %1/block/%2\nN: %2\nE: DEVNAME=/dev/%2\nE: DEVTYPE=disk\nE: SUBSYSTEM=block\n")
                       .arg(scsi, name);
    for (const QString &property : properties) {
        // The lines are appended rather than filled in through arg(), so a percent sign in a
        // property would not be taken for a place marker.
        text += QStringLiteral("E: ") + property + QLatin1Char('\n');
    }
    // The link is relative to the disk's own folder: three steps up from "7:0:0:0/block/sdg" is
    // the target folder, and "7:0:0:0" leads down again to the SCSI device. The empty line ends
    // the disk's record, so that the parent's record can follow.
    text += QStringLiteral("A: size=1000\nL: device=../../../%1:0:0:0\n\n").arg(port);
    // Vendor and model sit on the SCSI parent and not on the disk. They have the fixed widths of
    // SCSI, 8 and 16 characters, which is why the default values are padded and the model name is
    // cut short.
    text += QStringLiteral("P: %1\nE: DEVTYPE=scsi_device\nE: SUBSYSTEM=scsi\nA: vendor=%2\nA: model=%3\n")
                .arg(scsi, vendorAttribute, modelAttribute);
    return text;
}

// The folder that sataDisk() creates for the same port and name, with /sys in front. The testbed's
// remove() and uevent() are called with this form.
QString syspathOf(int port, const QString &name)
{
    return QStringLiteral("/sys/devices/pci0000:00/0000:00:17.0/ata%1/host%1/target%1:0:0/%1:0:0:0/block/%2").arg(port).arg(name);
}

// Searches the full list instead of asking for the device file directly, so a match also proves
// that the volume is listed. Without a match the result is a default-constructed device, which
// callers notice by isStorageVolume() or by a UDI that differs from the expected one.
HardwareDevice volumeAt(const QString &deviceFile)
{
    const QVector<HardwareDevice> volumes = HardwareDevice::storageVolumes();
    for (const HardwareDevice &volume : volumes) {
        if (volume.deviceFile() == deviceFile) {
            return volume;
        }
    }
    return {};
}

// A whole disk at sysfs path `path` (below /sys), kernel name `name`, with udev property lines.
QString blockDisk(const QString &path, const QString &name, const QStringList &properties)
{
    QString text = QStringLiteral("P: %1\nN: %2\nE: DEVNAME=/dev/%2\nE: DEVTYPE=disk\nE: SUBSYSTEM=block\n").arg(path, name);
    for (const QString &property : properties) {
        text += QStringLiteral("E: ") + property + QLatin1Char('\n');
    }
    // Unlike sataDisk(), this adds no record for a parent device: the path and the given
    // properties are all that a row supplies about the connection.
    return text + QStringLiteral("A: size=1000\n");
}

} // namespace

// One testbed and one notifier serve all tests. A test fills the testbed with a named fixture
// through load() or with text built by the helpers through add(), then asks HardwareDevice about
// it, and cleanup() empties it again. Since the kernel names recur between tests, a device left
// behind would turn up in the next one.
class TestHardwareDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The wrapper works by preloading a library that redirects access to /sys and /dev.
        // Without it the tests would look at the drives of the machine they run on, so the check
        // comes before anything else.
        QVERIFY(qEnvironmentVariableIsSet("LD_PRELOAD")); // run under umockdev-wrapper
        // Has to exist before the notifier is first asked for, or the notifier would start
        // listening outside the simulated system.
        m_testbed = std::make_unique<Testbed>();
        HardwareNotifier::instance(); // bound to this testbed for the whole program
    }

    void init()
    {
        QCoreApplication::processEvents(); // drop the events of earlier tests
    }

    void cleanup()
    {
        // The devices go first and the queue is drained afterwards, so events still waiting are
        // handled here and not during the next test.
        m_testbed->clear();
        QCoreApplication::processEvents();
    }

    // The expected UDIs show the naming scheme: a WWN gives "wwn-...", a drive without one is
    // named by its bus and serial number, and a partition takes its drive's name plus "-part" and
    // its number. The vendor stays empty for the ATA drives, and their maker appears in the
    // product if at all.
    void volumes_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("deviceFile");
        QTest::addColumn<QString>("udi");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");
        QTest::addColumn<HardwareDevice::Usage>("usage");

        using Usage = HardwareDevice::Usage;
        QTest::newRow("partitioned SATA drive") << "sata-ssd" << "/dev/sda" << "wwn-0x5002538e40a1b2c3" << ""
                                                << "Samsung SSD 860 EVO 500GB" << Usage::PartitionTable;
        // A partition inherits ID_PART_TABLE_TYPE from its drive but carries no table itself.
        QTest::newRow("its partition") << "sata-ssd" << "/dev/sda1" << "wwn-0x5002538e40a1b2c3-part1" << ""
                                       << "Samsung SSD 860 EVO 500GB" << Usage::FileSystem;
        QTest::newRow("NVMe namespace") << "nvme" << "/dev/nvme0n1" << "nvme-eui.0025385b91b12345" << ""
                                        << "INTEL SSDPEKNW010T8" << Usage::PartitionTable;
        QTest::newRow("NVMe partition") << "nvme" << "/dev/nvme0n1p1" << "nvme-eui.0025385b91b12345-part1" << ""
                                        << "INTEL SSDPEKNW010T8" << Usage::FileSystem;
        QTest::newRow("empty drive, no WWN") << "empty-disk" << "/dev/sdc" << "ata-CT500MX500SSD1_2013E29C1A2B" << ""
                                             << "CT500MX500SSD1" << Usage::Unused;
        // The file system lies directly on the drive, so a whole disk can have the usage that is
        // otherwise seen on partitions.
        QTest::newRow("whole-disk file system") << "usb-stick" << "/dev/sdd"
                                                << "usb-SanDisk_Cruzer_Blade_4C530001230918117395-0:0" << "SanDisk"
                                                << "Cruzer Blade" << Usage::FileSystem;
        QTest::newRow("RAID member") << "raid-member" << "/dev/sde" << "wwn-0x50014ee2b5a6c7d8" << ""
                                     << "WDC WD40EFRX-68N32N0" << Usage::Raid;
        QTest::newRow("encrypted container") << "encrypted" << "/dev/sdf" << "wwn-0x500a0751e1f2a3b4" << ""
                                             << "CT1000MX500SSD1" << Usage::Encrypted;
    }

    void volumes()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, deviceFile);
        QFETCH(QString, udi);
        QVERIFY(m_testbed->load(fixture));

        // Found by device file in the list first, then by UDI below. Both ways have to lead to the
        // same device, since a UDI is of use only if it can be turned back into the drive it came
        // from.
        const HardwareDevice volume = volumeAt(deviceFile);
        QVERIFY(volume.isStorageVolume());
        QCOMPARE(volume.udi(), udi);
        QTEST(volume.vendor(), "vendor");
        QTEST(volume.product(), "product");
        QTEST(volume.usage(), "usage");

        const HardwareDevice again = HardwareDevice::fromUdi(udi);
        QVERIFY(again.isStorageVolume());
        QCOMPARE(again.deviceFile(), deviceFile);
        QCOMPARE(again.udi(), udi);
    }

    // The rows fix which hint wins when the sysfs path and ID_BUS disagree. USB in the path beats
    // ID_BUS=ata, but ID_BUS=ata beats the SAS parts of a path.
    void connection_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("properties");
        QTest::addColumn<QString>("connection");

        const QString ata = QStringLiteral("/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/");
        const QString usb = QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/");
        QTest::newRow("ata") << ata + "sdq" << "sdq" << QStringList{"ID_BUS=ata"} << "SATA";
        QTest::newRow("libata path, no ID_BUS") << ata + "sdq" << "sdq" << QStringList{} << "SATA";
        QTest::newRow("usb") << usb + "sdq" << "sdq" << QStringList{"ID_BUS=usb"} << "USB";
        // A SATA-to-USB bridge passing ATA through: the user plugged in a USB drive.
        QTest::newRow("ata behind usb") << usb + "sdq" << "sdq" << QStringList{"ID_BUS=ata"} << "USB";
        QTest::newRow("nvme, no ID_BUS") << "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme1/nvme1n1" << "nvme1n1"
                                         << QStringList{} << "NVMe";
        // The same ID_BUS=scsi stands for SAS here and for plain SCSI in a later row. What differs
        // is the path, which has "port-" and "end_device-" folders in this one.
        QTest::newRow("sas") << "/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host0/port-0:0/end_device-0:0/target0:0:0/0:0:0:0/block/sdq"
                             << "sdq" << QStringList{"ID_BUS=scsi"} << "SAS";
        // A SATA drive can be plugged into a SAS controller. The path is then that of a SAS drive,
        // and ID_BUS alone tells what it is.
        QTest::newRow("sata on a sas controller")
            << "/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host0/port-0:1/end_device-0:1/target0:0:1/0:0:1:0/block/sdq"
            << "sdq" << QStringList{"ID_BUS=ata"} << "SATA";
        QTest::newRow("scsi") << "/devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdq" << "sdq"
                              << QStringList{"ID_BUS=scsi"} << "SCSI";
        QTest::newRow("mmc") << "/devices/platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0" << "mmcblk0"
                             << QStringList{} << "MMC";
        QTest::newRow("virtio") << "/devices/pci0000:00/0000:00:04.0/virtio1/block/vda" << "vda" << QStringList{} << "virtio";
        // Where neither the path nor a property gives a hint, the connection is empty instead of a
        // guess.
        QTest::newRow("unknown") << "/devices/platform/gadget/block/xyz0" << "xyz0" << QStringList{} << "";
    }

    void connection()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QStringList, properties);
        QVERIFY(m_testbed->add(blockDisk(path, name, properties)));
        const HardwareDevice disk = HardwareDevice::fromDeviceFile(QStringLiteral("/dev/") + name);
        QVERIFY(disk.isStorageVolume());
        QTEST(disk.connection(), "connection");
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("deviceFile");
        QTest::addColumn<bool>("wholeDisk");
        QTest::addColumn<bool>("isVirtual");
        QTest::addColumn<bool>("optical");

        QTest::newRow("drive") << "sata-ssd" << "/dev/sda" << true << false << false;
        QTest::newRow("partition") << "sata-ssd" << "/dev/sda1" << false << false << false;
        // Virtual disks still count as whole disks, so a caller that wants real drives has to ask
        // isVirtual() as well. The name serves both as the row's label and as the device file.
        for (const char *name : {"loop0", "dm-0", "md127", "zram0", "nbd0", "ram0"}) {
            QTest::newRow(name) << "virtual-disks" << QStringLiteral("/dev/%1").arg(QLatin1String(name)) << true << true << false;
        }
        // Real hardware, whatever it holds, if no drive for SMART.
        QTest::newRow("optical drive") << "optical" << "/dev/sr0" << true << false << true;
    }

    void kinds()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, deviceFile);
        QVERIFY(m_testbed->load(fixture));
        const HardwareDevice device = HardwareDevice::fromDeviceFile(deviceFile);
        // Checked before the flags, because a partition expects all three to be false, and a
        // device that was not found could satisfy that too.
        QCOMPARE(device.deviceFile(), deviceFile);
        QTEST(device.isWholeDisk(), "wholeDisk");
        QTEST(device.isVirtual(), "isVirtual");
        QTEST(device.isOptical(), "optical");
    }

    void partitions()
    {
        QVERIFY(m_testbed->load(QStringLiteral("usb-disk")));
        QVERIFY(m_testbed->load(QStringLiteral("sata-ssd"))); // another drive's partition stays out
        const QVector<HardwarePartition> partitions = HardwareDevice::partitionsOf(QStringLiteral("/dev/sdk"));
        // The count is checked first because at() below must not be called with an index past the
        // end.
        QCOMPARE(partitions.size(), 3);
        // By number, not in sysfs order (sdk10 before sdk2).
        QCOMPARE(partitions.at(0).deviceFile, QStringLiteral("/dev/sdk1"));
        QCOMPARE(partitions.at(0).number, 1);
        // Sizes are expected in bytes, from a count of 512-byte sectors: 1048576 * 512 =
        // 536870912. The cast comes before the multiplication; for the next partition the product
        // is close to 2 * 10^12 and would not fit into 32 bits.
        QCOMPARE(partitions.at(0).size, qint64(1048576) * 512);
        QCOMPARE(partitions.at(0).fileSystem, QStringLiteral("vfat"));
        QCOMPARE(partitions.at(0).label, QStringLiteral("EFI System Partition")); // the partition's name, decoded
        QCOMPARE(partitions.at(1).deviceFile, QStringLiteral("/dev/sdk2"));
        QCOMPARE(partitions.at(1).size, qint64(3904864256) * 512);
        QCOMPARE(partitions.at(1).label, QStringLiteral("My Files")); // the file system's, before the partition's
        QCOMPARE(partitions.at(2).deviceFile, QStringLiteral("/dev/sdk10"));
        QCOMPARE(partitions.at(2).number, 10);
        // Minus one stands for a size that is not known, which keeps it apart from a real size of
        // zero.
        QCOMPARE(partitions.at(2).size, qint64(-1));
        QCOMPARE(partitions.at(2).label, QString());
        QCOMPARE(HardwareDevice::fromDeviceFile(QStringLiteral("/dev/sdk2")).connection(), QStringLiteral("USB"));

        QVERIFY(HardwareDevice::partitionsOf(QStringLiteral("/dev/sdk2")).isEmpty()); // a partition has none
        QVERIFY(HardwareDevice::partitionsOf(QStringLiteral("/dev/sdz")).isEmpty());
        // The single partition of the other drive, so the two lists stay separate in both
        // directions.
        QCOMPARE(HardwareDevice::partitionsOf(QStringLiteral("/dev/sda")).size(), 1);
    }

    void mountPoints_data()
    {
        QTest::addColumn<QString>("deviceFile");
        QTest::addColumn<QStringList>("mountPoints");

        // By device number: the bind mount's source is a link's name. Once per mount point.
        QTest::newRow("escaped, bound twice") << "/dev/sdk2"
                                              << QStringList{"/media/me/My Files", "/srv/back\\slash\ttab"};
        // btrfs reports a device number of its own for a mount, which belongs to no block device.
        // The mount can therefore be matched by its source alone.
        QTest::newRow("btrfs, by source") << "/dev/sdk10" << QStringList{"/mnt/pool"};
        QTest::newRow("not mounted") << "/dev/sdk1" << QStringList{};
        // The mounts of its partitions are not counted for the drive itself, so a caller who wants
        // them has to ask for each partition.
        QTest::newRow("the whole drive") << "/dev/sdk" << QStringList{};
        QTest::newRow("no device file") << "" << QStringList{};
    }

    void mountPoints()
    {
        QFETCH(QString, deviceFile);
        QVERIFY(m_testbed->load(QStringLiteral("usb-disk")));
        qputenv("DISKHEALTH_MOUNTINFO", DISKHEALTH_TEST_DATA "/mountinfo/usb-disk.mountinfo");
        const QStringList points = HardwareDevice::mountPoints(deviceFile);
        // Unset before the comparison, because QTEST leaves the function on a mismatch and the
        // variable would then stay set for the tests that follow.
        qunsetenv("DISKHEALTH_MOUNTINFO");
        QTEST(points, "mountPoints");
    }

    void notAVolume()
    {
        QVERIFY(m_testbed->load(QStringLiteral("scsi-device")));
        const QString scsi = QStringLiteral("/sys/devices/pci0000:00/0000:00:17.0/ata6/host5/target5:0:0/5:0:0:0");
        // A sysfs path is accepted as a UDI, since that is what a device without a serial number
        // is named by. The device is found here, but it is no block device and so no volume.
        const HardwareDevice device = HardwareDevice::fromUdi(scsi);
        QVERIFY(!device.isStorageVolume());
        QCOMPARE(device.udi(), scsi);
        QVERIFY(device.deviceFile().isEmpty());
        QVERIFY(HardwareDevice::storageVolumes().isEmpty());

        for (const QString &unknown : {QString(), QStringLiteral("wwn-0x1234"), QStringLiteral("/sys/devices/gone")}) {
            const HardwareDevice none = HardwareDevice::fromUdi(unknown);
            QVERIFY2(!none.isStorageVolume(), qPrintable(unknown));
            // An unknown UDI is handed back as it was asked for, the empty one included, so a
            // caller can still name a drive that is gone.
            QCOMPARE(none.udi(), unknown);
            QVERIFY(none.deviceFile().isEmpty());
        }
    }

    // The rows fix the order of the sources: the encoded udev property, then the plain one, then
    // the sysfs attribute. Where properties are given, "x" and "y" as attributes show at once if a
    // name was taken from the wrong place.
    void names_data()
    {
        QTest::addColumn<QStringList>("properties");
        QTest::addColumn<QString>("vendorAttribute");
        QTest::addColumn<QString>("modelAttribute");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");

        // "\x20" is a space, so the padding goes once the name is decoded and trimmed. A vendor of
        // "ATA" names the interface and not a maker, so nothing is left of it.
        QTest::newRow("encoded, padded") << QStringList{"ID_VENDOR_ENC=ATA\\x20\\x20\\x20\\x20\\x20",
                                                        "ID_MODEL_ENC=Samsung\\x20SSD\\x20860\\x20EVO\\x20500GB\\x20\\x20",
                                                        "ID_VENDOR=ATA", "ID_MODEL=Samsung_SSD_860_EVO_500GB"}
                                         << "ATA     " << "Samsung SSD 860 " << "" << "Samsung SSD 860 EVO 500GB";
        // "\xc3\xbc" are the two bytes of one "ü": the escapes have to be turned into bytes first
        // and the whole read as UTF-8 afterwards. "\x5c" becomes a backslash, while "\xzz" is no
        // escape and stays.
        QTest::newRow("encoded UTF-8 and backslash")
            << QStringList{"ID_VENDOR_ENC=J\\xc3\\xbcrgen\\x5c", "ID_MODEL_ENC=Disk\\x20\\xzz"} << "x" << "y"
            << QString::fromUtf8("Jürgen\\") << "Disk \\xzz";
        // Only "\x" and two hex digits is an escape: no sign, no white space, no single digit.
        QTest::newRow("malformed escapes stay text")
            << QStringList{"ID_VENDOR_ENC=Disk\\x 0tail", "ID_MODEL_ENC=A\\x-1\\x+4\\x 4\\x4 B\\x4"} << "x" << "y"
            << "Disk\\x 0tail" << "A\\x-1\\x+4\\x 4\\x4 B\\x4";
        // The plain properties have underscores in place of spaces, so these are turned back. The
        // encoded form is preferred because it does not lose that difference.
        QTest::newRow("plain, underscores") << QStringList{"ID_VENDOR=Generic", "ID_MODEL=STORAGE_DEVICE"} << "x" << "y"
                                            << "Generic" << "STORAGE DEVICE";
        QTest::newRow("sysfs only, ATA dropped") << QStringList{} << "ATA     " << "ST1000DM003-1CH1"
                                                 << "" << "ST1000DM003-1CH1";
        QTest::newRow("sysfs vendor") << QStringList{} << "SEAGATE " << "ST4000NM0023    " << "SEAGATE" << "ST4000NM0023";
        QTest::newRow("numeric vendor id is no name") << QStringList{} << "0x1af4" << "" << "" << "";
    }

    void names()
    {
        QFETCH(QStringList, properties);
        QFETCH(QString, vendorAttribute);
        QFETCH(QString, modelAttribute);
        QVERIFY(m_testbed->add(sataDisk(7, QStringLiteral("sdg"), properties, vendorAttribute, modelAttribute)));

        const HardwareDevice volume = volumeAt(QStringLiteral("/dev/sdg"));
        QVERIFY(volume.isStorageVolume());
        QTEST(volume.vendor(), "vendor");
        QTEST(volume.product(), "product");
    }

    // From best to worst: the WWN with its extension, the WWN, the bus with the serial number, the
    // serial number after "disk-", and at last the sysfs path. The path is the weakest, as it
    // changes when the drive moves to another port.
    void identity_data()
    {
        QTest::addColumn<QStringList>("properties");
        QTest::addColumn<QString>("udi");

        QTest::newRow("WWN with extension first")
            << QStringList{"ID_WWN=0x5000c500a1b2c3d4", "ID_WWN_WITH_EXTENSION=0x5000c500a1b2c3d4ffee", "ID_BUS=ata",
                           "ID_SERIAL=X_1"}
            << "wwn-0x5000c500a1b2c3d4ffee";
        // Sixteen zeros are what a drive without a real WWN may report. Taken at face value, they
        // would give unrelated drives the same UDI.
        QTest::newRow("zero WWN is no identity") << QStringList{"ID_WWN=0x0000000000000000", "ID_BUS=ata", "ID_SERIAL=X_1"}
                                                 << "ata-X_1";
        QTest::newRow("serial without bus") << QStringList{"ID_SERIAL=X_2"} << "disk-X_2";
        // A model name is shared by all drives of its kind, so it does not count as an identity.
        QTest::newRow("no serial: sysfs path") << QStringList{"ID_BUS=ata", "ID_MODEL=X"} << syspathOf(8, "sdh");
    }

    void identity()
    {
        QFETCH(QStringList, properties);
        QVERIFY(m_testbed->add(sataDisk(8, QStringLiteral("sdh"), properties)));
        QTEST(volumeAt(QStringLiteral("/dev/sdh")).udi(), "udi");
    }

    void partitionNumberFromSysfs()
    {
        QVERIFY(m_testbed->add(sataDisk(9, QStringLiteral("sdi"), {"ID_BUS=ata", "ID_SERIAL=P_9"})));
        // The record needs its path from /devices on, so mid(4) cuts the "/sys" off. No udev
        // property gives the partition's number; the 3 in the expected UDI comes from the sysfs
        // attribute "partition".
        QVERIFY(m_testbed->add(QStringLiteral("P: %1/sdi3\nN: sdi3\nE: DEVNAME=/dev/sdi3\nE: DEVTYPE=partition\n"
                                              "E: SUBSYSTEM=block\nE: ID_BUS=ata\nE: ID_SERIAL=P_9\nA: partition=3\n")
                                   .arg(syspathOf(9, "sdi").mid(4))));
        QCOMPARE(volumeAt(QStringLiteral("/dev/sdi3")).udi(), QStringLiteral("ata-P_9-part3"));
    }

    // The drive comes back at another port under another kernel name: its UDI stays.
    void sameDriveAnotherPort()
    {
        const QStringList identity{"ID_BUS=ata", "ID_SERIAL=Moving_Drive_1", "ID_PART_TABLE_TYPE=gpt"};
        QVERIFY(m_testbed->add(sataDisk(10, QStringLiteral("sdj"), identity)));
        const QString first = volumeAt(QStringLiteral("/dev/sdj")).udi();
        QCOMPARE(first, QStringLiteral("ata-Moving_Drive_1"));

        // The first drive has to go before the second one is added. With both present they would
        // share an identity, and the newcomer would get a longer UDI, as sharedIdentity() shows.
        m_testbed->remove(syspathOf(10, QStringLiteral("sdj")));
        QVERIFY(m_testbed->add(sataDisk(11, QStringLiteral("sdk"), identity)));
        QCOMPARE(volumeAt(QStringLiteral("/dev/sdk")).udi(), first);
    }

    // Two present devices with one identity (multipath, bridges reporting one serial) stay apart,
    // and the removal of each names the UDI its addition named.
    void sharedIdentity()
    {
        // The spies have to be in place before the first device is added, or its signal would be
        // missed.
        QSignalSpy added(HardwareNotifier::instance(), &HardwareNotifier::deviceAdded);
        QSignalSpy removed(HardwareNotifier::instance(), &HardwareNotifier::deviceRemoved);
        const QStringList identity{"ID_BUS=usb", "ID_SERIAL=Bridge_0123456789", "ID_PATH=pci-usb-0:1"};
        QVERIFY(m_testbed->add(sataDisk(12, QStringLiteral("sdl"), identity)));
        QStringList second = identity;
        // Replaces ID_PATH, the last item of the list. It is the one property in which the two
        // devices differ, and it becomes the part after "@" in the second UDI.
        second.last() = QStringLiteral("ID_PATH=pci-usb-0:2");
        QVERIFY(m_testbed->add(sataDisk(13, QStringLiteral("sdm"), second)));
        // Runs the event loop until both signals have arrived or the time is up, since the
        // notifier learns of the devices through events. In the accesses below the first index is
        // the signal and the second its argument.
        QTRY_COMPARE(added.count(), 2);
        QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("usb-Bridge_0123456789"));
        QCOMPARE(added.at(1).at(0).toString(), QStringLiteral("usb-Bridge_0123456789@pci-usb-0:2"));

        QCOMPARE(volumeAt(QStringLiteral("/dev/sdl")).udi(), added.at(0).at(0).toString());
        QCOMPARE(volumeAt(QStringLiteral("/dev/sdm")).udi(), added.at(1).at(0).toString());
        QCOMPARE(HardwareDevice::fromUdi(added.at(1).at(0).toString()).deviceFile(), QStringLiteral("/dev/sdm"));

        // The device added last leaves first. If the UDI were worked out anew at each removal, the
        // one still present could change which name is chosen, so the notifier has to give the
        // names it gave before.
        m_testbed->uevent(syspathOf(13, QStringLiteral("sdm")), "remove");
        m_testbed->remove(syspathOf(13, QStringLiteral("sdm")));
        m_testbed->uevent(syspathOf(12, QStringLiteral("sdl")), "remove");
        m_testbed->remove(syspathOf(12, QStringLiteral("sdl")));
        QTRY_COMPARE(removed.count(), 2);
        QCOMPARE(removed.at(0).at(0), added.at(1).at(0));
        QCOMPARE(removed.at(1).at(0), added.at(0).at(0));
    }

    void hotplug()
    {
        QSignalSpy added(HardwareNotifier::instance(), &HardwareNotifier::deviceAdded);
        QSignalSpy removed(HardwareNotifier::instance(), &HardwareNotifier::deviceRemoved);

        QVERIFY(m_testbed->load(QStringLiteral("scsi-device"))); // not a block device: filtered out
        QVERIFY(m_testbed->load(QStringLiteral("sata-ssd")));
        // The drive and its one partition. The SCSI device was loaded before them, so a signal for
        // it would have come first and shifted the two UDIs below.
        QTRY_COMPARE(added.count(), 2);
        QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("wwn-0x5002538e40a1b2c3"));
        QCOMPARE(added.at(1).at(0).toString(), QStringLiteral("wwn-0x5002538e40a1b2c3-part1"));

        m_testbed->uevent(ssdPath, "change"); // neither added nor removed
        m_testbed->uevent(ssdPath, "remove");
        m_testbed->remove(ssdPath);
        // One removal and not two, since an event was sent for the drive and none for its
        // partition. The earlier "change" has been handled by then, which gives the unchanged
        // count of additions its meaning.
        QTRY_COMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("wwn-0x5002538e40a1b2c3"));
        QCOMPARE(added.count(), 2);
        QVERIFY(!HardwareDevice::fromUdi(QStringLiteral("wwn-0x5002538e40a1b2c3")).isStorageVolume());
    }

private:
    // Made in initTestCase() and not with the test object, so that the check for the wrapper comes
    // first.
    std::unique_ptr<Testbed> m_testbed;
};

QTEST_GUILESS_MAIN(TestHardwareDevice)
#include "test_hardwaredevice.moc"
