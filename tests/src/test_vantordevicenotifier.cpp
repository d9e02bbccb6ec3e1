// SPDX-License-Identifier: GPL-2.0-or-later
// The udev device source over simulated drives: which volumes are announced, hot-plug, removals.
#include "logcapture.h"
#include "testbed.h"

#include <device.h>
#include <hardwaredevice.h>
#include <vantordevicenotifier.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The identity of the drive in the "sata-ssd" fixture. Its partition has the same one with
// "-part1" added.
const QString ssdUdi = QStringLiteral("wwn-0x5002538e40a1b2c3");
// The place of that drive in sysfs, needed to send events for it. The partition's directory lies
// below it, as "/sda1".
const QString ssdPath = QStringLiteral("/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda");

// Takes charge of every record the source announces, as the monitor does.
struct Receiver {
    // The connection has no context object, so it lasts as long as the notifier and not the
    // receiver. The notifier must therefore announce nothing once the receiver is gone, and the
    // receiver must not be moved or copied.
    explicit Receiver(DeviceNotifier &notifier)
    {
        QObject::connect(&notifier, &DeviceNotifier::addDevice, [this](Device *device) {
            devices.emplace_back(device);
        });
    }
    QStringList paths() const
    {
        QStringList result;
        for (const auto &device : devices) {
            result << device->path();
        }
        return result;
    }
    // In the order of announcement. Nothing is taken out when a drive is removed, so the size
    // counts every announcement made so far.
    std::vector<std::unique_ptr<Device>> devices;
};

} // namespace

// One testbed serves all tests because the hardware notifier is a single instance bound to it.
// Each test therefore loads its own drives, and cleanup() takes them away again.
class TestVantorDeviceNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        // Must come before the next line: an instance made earlier could not be bound to this
        // testbed.
        m_testbed = std::make_unique<Testbed>();
        HardwareNotifier::instance(); // bound to this testbed for the whole program
    }

    void init()
    {
        QCoreApplication::processEvents(); // drop the events of earlier tests
    }

    void cleanup()
    {
        // By now the test's own notifier is destroyed, so the events handled next reach none of
        // its objects.
        m_testbed->clear();
        QCoreApplication::processEvents();
    }

    void qualification_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("announced");
        // The complete log in its order. Each volume gives a line with its UDI, followed by either
        // "evaluating!" or the reason it was turned down.
        QTest::addColumn<QStringList>("lines");

        // The partition is looked at as a volume of its own and turned down because it holds a
        // file system, so the drive is announced once and not twice.
        QTest::newRow("partitioned drive and its partition")
            << "sata-ssd" << QStringList{"/dev/sda"}
            << QStringList{"!!!!  \"wwn-0x5002538e40a1b2c3\"", "evaluating!",
                           "!!!!  \"wwn-0x5002538e40a1b2c3-part1\"", "   bad type HardwareDevice::Usage::FileSystem"};
        QTest::newRow("NVMe drive") << "nvme" << QStringList{"/dev/nvme0n1"}
                                    << QStringList{"!!!!  \"nvme-eui.0025385b91b12345\"", "evaluating!",
                                                   "!!!!  \"nvme-eui.0025385b91b12345-part1\"",
                                                   "   bad type HardwareDevice::Usage::FileSystem"};
        // Being a whole disk is not enough: the usage decides, and here the file system lies
        // directly on the disk.
        QTest::newRow("whole-disk file system")
            << "usb-stick" << QStringList{}
            << QStringList{"!!!!  \"usb-SanDisk_Cruzer_Blade_4C530001230918117395-0:0\"",
                           "   bad type HardwareDevice::Usage::FileSystem"};
        QTest::newRow("empty drive") << "empty-disk" << QStringList{}
                                     << QStringList{"!!!!  \"ata-CT500MX500SSD1_2013E29C1A2B\"",
                                                    "   bad type HardwareDevice::Usage::Unused"};
        QTest::newRow("RAID member") << "raid-member" << QStringList{}
                                     << QStringList{"!!!!  \"wwn-0x50014ee2b5a6c7d8\"",
                                                    "   bad type HardwareDevice::Usage::Raid"};
        QTest::newRow("encrypted container") << "encrypted" << QStringList{}
                                             << QStringList{"!!!!  \"wwn-0x500a0751e1f2a3b4\"",
                                                            "   bad type HardwareDevice::Usage::Encrypted"};
        // Without a block device there is no volume to look at, so not even a line with a UDI is
        // logged.
        QTest::newRow("no block device") << "scsi-device" << QStringList{} << QStringList{};
    }

    void qualification()
    {
        QFETCH(QString, fixture);
        // Loaded before the notifier exists and without start(), so the records can only come from
        // the direct call of loadData().
        QVERIFY(m_testbed->load(fixture));
        VantorDeviceNotifier notifier;
        Receiver receiver(notifier);
        // Captures from here on, so that only the lines of loadData() are compared.
        const LogCapture log;
        notifier.loadData();
        QTEST(receiver.paths(), "announced");
        QTEST(LogCapture::lines(), "lines");
    }

    void recordFromVolume_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("objectName");

        // In the object name the hyphens and colons of the UDI become underscores: "wwn-0x" turns
        // into "wwn_0x", and in the next row the ending "-0:0" into "_0_0".
        QTest::newRow("no vendor") << "sata-ssd" << "/dev/sda" << "Samsung SSD 860 EVO 500GB" << "wwn_0x5002538e40a1b2c3";
        QTest::newRow("vendor and product") << "usb-stick" << "/dev/sdd" << "SanDisk Cruzer Blade"
                                            << "usb_SanDisk_Cruzer_Blade_4C530001230918117395_0_0";
    }

    void recordFromVolume()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, path);
        QVERIFY(m_testbed->load(fixture));
        // The list is kept in a variable because the iterator found below points into it.
        const QVector<HardwareDevice> volumes = HardwareDevice::storageVolumes();
        const auto volume = std::find_if(volumes.cbegin(), volumes.cend(),
                                         [&](const HardwareDevice &v) { return v.deviceFile() == path; });
        // Stops the test before the iterator is used if the fixture has no such volume.
        QVERIFY(volume != volumes.cend());
        const Device device(*volume);
        QCOMPARE(device.udi(), volume->udi());
        QCOMPARE(device.path(), path);
        QTEST(device.product(), "product");
        QTEST(device.objectName(), "objectName");
    }

    void reloadGivesFreshRecords()
    {
        QVERIFY(m_testbed->load(QStringLiteral("sata-ssd")));
        VantorDeviceNotifier notifier;
        Receiver receiver(notifier);
        notifier.loadData();
        notifier.loadData();
        QCOMPARE(receiver.devices.size(), size_t(2));
        // The first line compares the pointers, the last one the records: two separate objects
        // with equal contents. The source does not hold back a drive because it has announced it
        // before.
        QVERIFY(receiver.devices[0] != receiver.devices[1]);
        QCOMPARE(receiver.devices[0]->udi(), ssdUdi);
        QVERIFY(*receiver.devices[0] == *receiver.devices[1]);
    }

    void hotplug()
    {
        VantorDeviceNotifier notifier;
        Receiver receiver(notifier);
        QSignalSpy removed(&notifier, &DeviceNotifier::removeUDI);
        // Started while the testbed is still empty, so the drive below can only arrive through an
        // event.
        notifier.start();
        QVERIFY(receiver.devices.empty()); // nothing qualifying present yet

        const LogCapture log;
        QVERIFY(m_testbed->load(QStringLiteral("sata-ssd")));
        // Two lines for each of the two volumes. Waiting for the log instead of the record makes
        // sure that the partition has been handled as well, since it gives no record to wait for.
        QTRY_COMPARE(LogCapture::lines().size(), 4); // the drive, then its partition
        QCOMPARE(receiver.paths(), QStringList{"/dev/sda"});
        QCOMPARE(receiver.devices[0]->udi(), ssdUdi);
        QCOMPARE(receiver.devices[0]->product(), QStringLiteral("Samsung SSD 860 EVO 500GB"));
        QCOMPARE(LogCapture::lines().at(3), QStringLiteral("   bad type HardwareDevice::Usage::FileSystem"));

        // Every removal is forwarded, also that of the partition that was never announced.
        m_testbed->uevent(ssdPath + QStringLiteral("/sda1"), "remove");
        // The drive goes after its partition, and the signals are expected in the same order.
        m_testbed->uevent(ssdPath, "remove");
        QTRY_COMPARE(removed.count(), 2);
        QCOMPARE(removed.at(0).at(0).toString(), ssdUdi + QStringLiteral("-part1"));
        QCOMPARE(removed.at(1).at(0).toString(), ssdUdi);
        // The source only tells the UDI of what is gone. The record belongs to the receiver, which
        // has to drop it itself.
        QCOMPARE(receiver.devices.size(), size_t(1));
    }

    // A drive gone before its addition is handled is no volume any more.
    void vanishedBeforeCheck()
    {
        VantorDeviceNotifier notifier;
        Receiver receiver(notifier);
        notifier.start();
        const LogCapture log;
        QVERIFY(m_testbed->add(QStringLiteral("P: /devices/virtual/block/sdz\nN: sdz\nE: DEVNAME=/dev/sdz\n"
                                              "E: DEVTYPE=disk\nE: SUBSYSTEM=block\nE: ID_BUS=usb\n"
                                              "E: ID_SERIAL=Short_Lived\nE: ID_PART_TABLE_TYPE=gpt\n")));
        // No event is handled between the addition and this removal, so the notifier gets to the
        // addition only when the drive is already gone. Letting the event loop run in between
        // would defeat the test.
        m_testbed->remove(QStringLiteral("/sys/devices/virtual/block/sdz"));
        QTRY_COMPARE(LogCapture::lines().size(), 2);
        // The UDI is still known and logged, but the check for a volume fails, so the drive's
        // usage is never judged and no record is made.
        QCOMPARE(LogCapture::lines(), (QStringList{"!!!!  \"usb-Short_Lived\"", "   not a volume"}));
        QVERIFY(receiver.devices.empty());
    }

private:
    QTemporaryDir m_config;
    // Created in initTestCase() and not together with the test object, because the configuration
    // directory has to be set first.
    std::unique_ptr<Testbed> m_testbed;
};

QTEST_GUILESS_MAIN(TestVantorDeviceNotifier)
#include "test_vantordevicenotifier.moc"
