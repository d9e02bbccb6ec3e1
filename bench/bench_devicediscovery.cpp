// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of the device source's full enumeration over 1,000 simulated volumes, beside bare libudev.
// Runs itself under umockdev-wrapper; prints the median of each and their ratio.
#include "benchstats.h"
#include "testbed.h"

#include <device.h>
#include <vantordevicenotifier.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <libudev.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Whole drives alone should qualify, so this is the count medianMs demands of both enumerations;
// the partitions are there as work to reject.
constexpr int drives = 250;
constexpr int partitionsPerDrive = 3; // 250 drives and 750 partitions: 1,000 volumes
constexpr int rounds = 9;

// Builds the umockdev text for Testbed::add, one block per device closed by an empty line. Drive 0
// yields vd0p3, vd0p2, vd0p1 and then vd0, the partitions' paths lying under that of their disk.
QString description()
{
    QString text;
    for (int d = 0; d < drives; ++d) {
        const QString disk = QStringLiteral("/devices/pci0000:00/0000:00:17.0/host%1/target%1:0:0/%1:0:0:0/block/vd%1").arg(d);
        // Shared by a disk and its partitions, so a partition has a serial and a table type too,
        // and DEVTYPE must tell them apart. The WWN is padded to eight hex digits: drive 10 gets
        // 0x5000c5000000000a.
        const QString identity = QStringLiteral("E: ID_BUS=ata\nE: ID_SERIAL=Bench_Drive_%1\nE: ID_MODEL_ENC=Bench\\x20Drive\\x20\\x20\n"
                                                "E: ID_WWN=0x5000c500%2\nE: ID_PART_TABLE_TYPE=gpt\n")
                                     .arg(d)
                                     .arg(d, 8, 16, QLatin1Char('0'));
        for (int p = partitionsPerDrive; p >= 1; --p) {
            text += QStringLiteral("P: %1/vd%2p%3\nN: vd%2p%3\nE: DEVNAME=/dev/vd%2p%3\nE: DEVTYPE=partition\nE: SUBSYSTEM=block\n")
                        .arg(disk)
                        .arg(d)
                        .arg(p)
                + identity
                + QStringLiteral("E: ID_PART_ENTRY_NUMBER=%1\nE: ID_FS_USAGE=filesystem\nA: partition=%1\n\n").arg(p);
        }
        text += QStringLiteral("P: %1\nN: vd%2\nE: DEVNAME=/dev/vd%2\nE: DEVTYPE=disk\nE: SUBSYSTEM=block\n").arg(disk).arg(d)
            + identity + QStringLiteral("A: size=1000\n\n");
    }
    return text;
}

// The least libudev work that can make the same decision: list, open, read the deciding properties.
int bareEnumeration()
{
    udev *context = udev_new();
    udev_enumerate *enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "block");
    udev_enumerate_scan_devices(enumerate);
    int qualifying = 0;
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        // The entry's name is a syspath owned by the enumerate object, which therefore has to live
        // until the loop ends.
        udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!device) {
            continue;
        }
        const bool disk = qstrcmp(udev_device_get_devtype(device), "disk") == 0;
        // The type is tested first, so the 750 partitions cost an open and a type lookup but no
        // property reads here.
        if (disk && udev_device_get_property_value(device, "ID_PART_TABLE_TYPE")
            && udev_device_get_property_value(device, "ID_SERIAL") && udev_device_get_devnode(device)) {
            ++qualifying;
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
    return qualifying;
}

// Starts from a new notifier on each call, so no round profits from devices found by an earlier
// one. Building and destroying the notifier and the devices falls within the time medianMs takes,
// as the setup and unrefs do for the bare side.
int loadData()
{
    VantorDeviceNotifier source;
    std::vector<std::unique_ptr<Device>> devices;
    // The signal passes a raw pointer and the vector takes ownership. The lambda runs directly
    // inside the emission, so devices announced during loadData() are counted when it returns.
    QObject::connect(&source, &DeviceNotifier::addDevice, [&devices](Device *device) { devices.emplace_back(device); });
    source.loadData();
    return int(devices.size());
}

// The median milliseconds of each; rounds alternate between the two, so that a burst of load on
// the machine falls on both alike.
std::pair<double, double> medianMs(const std::function<int()> &first, const std::function<int()> &second, int expected)
{
    std::vector<double> times[2];
    for (int i = 0; i < rounds; ++i) {
        for (int which = 0; which < 2; ++which) {
            QElapsedTimer timer;
            timer.start();
            const int found = (which == 0 ? first : second)();
            times[which].push_back(timer.nsecsElapsed() / 1e6);
            // Checked after the clock is read, so the check costs no measured time. A wrong count
            // ends the run, as a time for different work could not be compared.
            if (found != expected) {
                QTextStream(stderr) << "found " << found << " drives, expected " << expected << '\n';
                std::exit(1);
            }
        }
    }
    return {median(times[0]), median(times[1])};
}

} // namespace

int main(int argc, char **argv)
{
    // Also what ends the restart: the wrapper sets LD_PRELOAD, so the second start goes on to the
    // benchmark.
    if (!qEnvironmentVariableIsSet("LD_PRELOAD")) {
        // The simulated devices need umockdev's preload library: start again under its wrapper.
        std::vector<char *> wrapped{const_cast<char *>("umockdev-wrapper")};
        // The extra element is argv's closing null pointer, which execvp needs at the end of its
        // list.
        wrapped.insert(wrapped.end(), argv, argv + argc + 1);
        execvp(wrapped[0], wrapped.data());
        // Reached only when execvp fails, since on success it does not return.
        perror("umockdev-wrapper");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    Testbed testbed;
    if (!testbed.add(description())) {
        return 1;
    }
    loadData(); // warm the caches once
    const auto [bare, source] = medianMs(bareEnumeration, loadData, drives);
    QTextStream(stdout) << "volumes: " << drives * (partitionsPerDrive + 1) << ", qualifying: " << drives << '\n'
                        << "bare libudev enumeration: " << QString::number(bare, 'f', 2) << " ms (median of " << rounds << ")\n"
                        << "VantorDeviceNotifier::loadData: " << QString::number(source, 'f', 2) << " ms\n"
                        << "ratio: " << QString::number(source / bare, 'f', 2) << " (target at most 1.10)\n";
    summarize("discovery, 1000 volumes", QString::number(source, 'f', 1).toStdString() + " ms",
              "1.10 x bare libudev = " + QString::number(1.10 * bare, 'f', 1).toStdString() + " ms",
              source <= 1.10 * bare);
    // A missed target does not change the exit status; it shows in the ratio and as "not met" in
    // the summary.
    return 0;
}
