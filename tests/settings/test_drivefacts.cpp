// SPDX-License-Identifier: GPL-2.0-or-later
// The window's drive facts over simulated drives: connection, partitions and their mounts, the
// disks the monitor leaves out and why, and how both follow hot-plug.
#include "drivefacts.h"
#include "testbed.h"

#include <hardwaredevice.h>

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Puts simulated block devices under DriveFacts and UnwatchedDrives and compares what they report
// with expected lists, at first and after devices come and go. The Testbed loads fixtures and
// sends uevents, which reach the two classes through the event loop; hence the processEvents()
// calls and the QTRY macros. One Testbed serves the whole program, since the HardwareNotifier
// instance is bound to it, and cleanup() empties it between tests. The mount table is read from a
// file named in the environment, set before either class is created.
const QString usbDisk = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdk");
const QString usbStick = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdd");

// Builds an entry as DriveFacts::partitions() gives it. Maps are compared whole, so a key missing
// or added on either side fails the test. The size is in bytes.
QVariantMap partition(const QString &path, int number, qint64 size, const QString &label, const QString &fileSystem,
                      const QStringList &mountPoints)
{
    return {{"path", path}, {"number", number}, {"size", size}, {"label", label}, {"fileSystem", fileSystem},
            {"mountPoints", mountPoints}};
}

// "path reasonId: reason" for every row, and the product of each.
QStringList rows(const UnwatchedDrives &model, int role = UnwatchedDrives::ReasonRole)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        // arg() with several strings fills the places in one pass, so a percent sign in a reason
        // is not taken for a place.
        result << QStringLiteral("%1 %2: %3")
                      .arg(index.data(UnwatchedDrives::PathRole).toString(), index.data(UnwatchedDrives::ReasonIdRole).toString(),
                           index.data(role).toString());
    }
    return result;
}

} // namespace

class TestDriveFacts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // umockdev works through a preloaded library; without it the tests would look at the
        // machine's own devices.
        QVERIFY(qEnvironmentVariableIsSet("LD_PRELOAD")); // run under umockdev-wrapper
        qputenv("DISKHEALTH_MOUNTINFO", DISKHEALTH_TEST_DATA "/mountinfo/usb-disk.mountinfo");
        m_testbed = std::make_unique<Testbed>();
        HardwareNotifier::instance(); // bound to this testbed for the whole program
    }

    void cleanup()
    {
        // Events still waiting are handled here, so that they do not arrive in the next test.
        m_testbed->clear();
        QCoreApplication::processEvents();
    }

    void drive()
    {
        QVERIFY(m_testbed->load(QStringLiteral("usb-disk")));
        QVERIFY(m_testbed->load(QStringLiteral("sata-ssd")));
        QCoreApplication::processEvents();
        DriveFacts facts;
        QSignalSpy changed(&facts, &DriveFacts::changed);
        facts.setPath(QStringLiteral("/dev/sdk"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(facts.connection(), QStringLiteral("USB"));
        // Sizes are 512-byte sectors made into bytes: 1048576 * 512 is 536870912. The qint64 keeps
        // the product in 64 bits. The order is by partition number, so sdk10 follows sdk2, and the
        // mount points have their backslash and tab decoded from the mount table's octal escapes.
        const QVariantList partitions{
            partition("/dev/sdk1", 1, qint64(1048576) * 512, "EFI System Partition", "vfat", {}),
            partition("/dev/sdk2", 2, qint64(3904864256) * 512, "My Files", "ext4",
                      {"/media/me/My Files", "/srv/back\\slash\ttab"}),
            partition("/dev/sdk10", 10, -1, "", "btrfs", {"/mnt/pool"}),
        };
        QCOMPARE(facts.partitions(), partitions);
        facts.reload(); // nothing moved: no signal
        QCOMPARE(changed.count(), 1);

        // A partition made on the drive, then taken away again.
        const QString third = usbDisk + QStringLiteral("/sdk3");
        // The P line takes the path without /sys, hence mid(4). Minor 163 is 160 for the disk sdk,
        // the eleventh at 16 minors each, plus partition 3.
        QVERIFY(m_testbed->add(QStringLiteral("P: %1\nN: sdk3\nE: DEVNAME=/dev/sdk3\nE: DEVTYPE=partition\nE: MAJOR=8\n"
                                              "E: MINOR=163\nE: SUBSYSTEM=block\nE: ID_PART_ENTRY_NUMBER=3\nA: partition=3\nA: size=2048\n")
                                   .arg(third.mid(4))));
        QTRY_COMPARE(facts.partitions().size(), 4);
        // Number 3 goes between 2 and 10, at index 2; its 2048 sectors are 1048576 bytes.
        QCOMPARE(facts.partitions().at(2), QVariant(partition("/dev/sdk3", 3, 2048 * 512, "", "", {})));
        // The event is sent while the device is still in the testbed; only then is the device
        // taken out.
        m_testbed->uevent(third, "remove");
        m_testbed->remove(third);
        QTRY_COMPARE(facts.partitions(), partitions);

        facts.setPath(QStringLiteral("/dev/sda"));
        QCOMPARE(facts.connection(), QStringLiteral("SATA"));
        QCOMPARE(facts.partitions().size(), 1);
        facts.setPath(QStringLiteral("/dev/nothing"));
        QCOMPARE(facts.connection(), QString());
        QCOMPARE(facts.partitions(), QVariantList());
        // The total also shows that the partition's coming and its going gave one signal each.
        QCOMPARE(changed.count(), 5); // the path, the partition's coming and going, two paths
    }

    void unwatched()
    {
        for (const char *fixture : {"sata-ssd", "nvme", "usb-disk", "empty-disk", "usb-stick", "raid-member", "encrypted",
                                    "optical", "virtual-disks", "scsi-device"}) {
            QVERIFY(m_testbed->load(QLatin1String(fixture)));
            QCoreApplication::processEvents(); // read the events: umockdev's socket holds few
        }
        UnwatchedDrives drives;
        // roleNames() is a hash without a fixed order, so the names are sorted before they are
        // compared.
        QList<QByteArray> roles = drives.roleNames().values();
        std::sort(roles.begin(), roles.end());
        QCOMPARE(roles, (QList<QByteArray>{"path", "product", "reason", "reasonId"}));
        // Watched drives, partitions and virtual devices are left out; an optical drive is no SMART
        // drive. Each says why, and whether that matters.
        const QStringList reasons = rows(drives);
        const QStringList expected{
            "/dev/sdc unused: It has no partition table. Nothing to worry about",
            "/dev/sdd filesystem: It holds a file system on the whole disk, without a partition table. This matters",
            "/dev/sde raid: It is part of a RAID set. This matters",
            "/dev/sdf encrypted: It is encrypted as a whole. This matters",
            "/dev/sr0 other: It is not a drive the monitor can read. Nothing to worry about",
        };
        // Checked first, so that at(row) in the loop stays inside the list.
        QCOMPARE(reasons.size(), expected.size());
        for (int row = 0; row < expected.size(); ++row) {
            // The expected texts are only the beginnings; the full reason may go on after them.
            QVERIFY2(reasons.at(row).startsWith(expected.at(row)), qPrintable(reasons.at(row)));
        }
        QCOMPARE(rows(drives, UnwatchedDrives::ProductRole),
                 (QStringList{"/dev/sdc unused: CT500MX500SSD1", "/dev/sdd filesystem: SanDisk Cruzer Blade",
                              "/dev/sde raid: WDC WD40EFRX-68N32N0", "/dev/sdf encrypted: CT1000MX500SSD1",
                              "/dev/sr0 other: HL-DT-ST DVDRAM GH24NSD1"}));
        // Read as a property, the way QML reads it.
        QCOMPARE(drives.property("count").toInt(), 5);

        QSignalSpy count(&drives, &UnwatchedDrives::countChanged);
        QSignalSpy reset(&drives, &QAbstractItemModel::modelReset);
        m_testbed->uevent(usbStick, "remove");
        // Dropping the last two elements, block and sdd, leaves the SCSI device 6:0:0:0.
        m_testbed->remove(usbStick.section(QLatin1Char('/'), 0, -3)); // with its SCSI device, to plug it again
        QTRY_COMPARE(drives.count(), 4);
        QCOMPARE(count.count(), 1);
        QVERIFY(!rows(drives).join('\n').contains("/dev/sdd"));
        // Events that change nothing listed leave the model alone; they are read before the next plug's.
        const int resets = reset.count();
        // The model does not list sdk, a watched drive, so neither of its events may reset the
        // model.
        m_testbed->uevent(usbDisk, "change");
        m_testbed->uevent(usbDisk, "remove");
        m_testbed->remove(usbDisk);
        QVERIFY(m_testbed->load(QStringLiteral("usb-stick")));
        QTRY_COMPARE(drives.count(), 5);
        // One reset for the stick alone; a reset caused by sdk's events would make it more.
        QCOMPARE(reset.count(), resets + 1);
        QCOMPARE(count.count(), 2);
        // The stick returns to its place by path, after sdc, and not to the end of the list.
        QCOMPARE(drives.index(1).data(UnwatchedDrives::PathRole).toString(), QStringLiteral("/dev/sdd"));
    }

private:
    std::unique_ptr<Testbed> m_testbed;
};

QTEST_GUILESS_MAIN(TestDriveFacts)
#include "test_drivefacts.moc"
