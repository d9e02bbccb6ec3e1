// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth scan: every storage volume, and whether the monitor's device source takes it.
#include "commandline.h"
#include "commands.h"
#include "output.h"
#include "textlayout.h"

#include "device.h"
#include "vantordevicenotifier.h"

#include <hardwaredevice.h>
#include <translation.h>

#include <QMetaEnum>
#include <QSet>

#include <memory>

namespace {

// Joins two views of the system by UDI: the volumes HardwareDevice reports and the drives a
// VantorDeviceNotifier created here announces. runScan() fetches the announced UDIs first, then
// builds one Row per volume and marks it by looking its UDI up in that set. The rows hold raw
// values until the output form is known: JSON is written from them as they are, while the table
// escapes them in place first. The running monitor is not asked, so the result does not depend on
// it being reachable.
QString helpText()
{
    return Translation::message(
               "@info:usage",
               "Usage: diskhealth scan [--json]\n"
               "\n"
               "Lists every storage volume the system reports, with its identifier (UDI), device\n"
               "file, product name and usage, and whether the disk monitor watches it. The monitor\n"
               "watches whole drives that carry a partition table; partitions, drives formatted\n"
               "as one file system, empty drives, RAID members and encrypted containers are not\n"
               "watched themselves.\n"
               "\n"
               "Options:\n"
               "  --json      print one JSON object per volume and line:\n"
               "              udi, path, product, usage, qualifies\n"
               "  -h, --help  show this help\n"
               "\n"
               "Exit status:\n"
               "  0  the volumes were listed, also when there are none\n"
               "  2  usage error\n")
        .toString();
}

// "partitiontable", "filesystem", ...: the enumerator's name in lower case.
QString usageName(HardwareDevice::Usage usage)
{
    const QMetaEnum usages = QMetaEnum::fromType<HardwareDevice::Usage>();
    const char *key = usages.valueToKey(int(usage));
    // valueToKey() gives null for a value without an enumerator; such a usage shows as its plain
    // number instead of an empty cell.
    return key ? QString::fromLatin1(key).toLower() : QString::number(int(usage));
}

// The UDIs the monitor's own device source announces now.
QSet<QString> qualifyingUdis()
{
    QSet<QString> udis;
    VantorDeviceNotifier source;
    // Connected before loadData(), whose announcements would otherwise find no receiver. The set
    // is returned straight after that call, so only drives announced by then count.
    QObject::connect(&source, &DeviceNotifier::addDevice, [&udis](Device *device) {
        // The signal hands over a bare pointer; this receiver takes ownership, and the Device is
        // deleted once its UDI is copied.
        const std::unique_ptr<Device> owned(device);
        udis.insert(owned->udi());
    });
    source.loadData();
    return udis;
}

struct Row {
    QString udi;
    QString path;
    QString product;
    QString usage;
    bool qualifies;
};

} // namespace

int runScan(const QStringList &args)
{
    Output::setCommand(QStringLiteral("scan"));
    CommandLine commandLine(QStringLiteral("scan"), helpText(), {QCommandLineOption(QStringLiteral("json"))}, 0);
    if (const auto status = commandLine.parse(args)) {
        return *status;
    }
    const bool json = commandLine.isSet(QStringLiteral("json"));

    const QSet<QString> qualifying = qualifyingUdis();
    QVector<Row> rows;
    const QVector<HardwareDevice> volumes = HardwareDevice::storageVolumes();
    for (const HardwareDevice &volume : volumes) {
        // The product as the monitor shows it, vendor included.
        const Device record(volume);
        rows.append({volume.udi(), volume.deviceFile(), record.product(), usageName(volume.usage()),
                     qualifying.contains(volume.udi())});
    }

    // This branch must stay ahead of the escaping below. jsonString() and printJson() do their
    // own, so U+009B reads back as that character; escaped beforehand, it would read back as a
    // backslash and the text u009b.
    if (json) {
        for (const Row &row : qAsConst(rows)) {
            // jsonString() brings its own quotes, so none are added around the values; qualifies
            // is a bare true or false.
            Output::printJson(stdout, "{\"udi\":" + Output::jsonString(row.udi) + ",\"path\":"
                                  + Output::jsonString(row.path) + ",\"product\":" + Output::jsonString(row.product)
                                  + ",\"usage\":" + Output::jsonString(row.usage)
                                  + ",\"qualifies\":" + (row.qualifies ? "true" : "false") + "}\n");
        }
        // Without volumes nothing is printed here, so a JSON reader never meets the sentence meant
        // for people.
        return 0;
    }

    if (rows.isEmpty()) {
        Output::print(stdout, Translation::message("@info:shell", "No storage volumes found.\n").toString());
        return 0;
    }
    const QString yes = Translation::message("@item:intable watched by the monitor", "yes").toString();
    const QString no = Translation::message("@item:intable watched by the monitor", "no").toString();
    // As the terminal shows them: each value on its own line of the table, controls escaped.
    for (Row &row : rows) {
        for (QString *value : {&row.udi, &row.path, &row.product, &row.usage}) {
            *value = Output::escaped(*value);
        }
    }
    // The heading is the table's first row. Its order differs from that of Row, and the rows
    // appended below must match it cell by cell.
    QList<QStringList> table{{Translation::message("@title:column", "DEVICE").toString(),
                              Translation::message("@title:column", "USAGE").toString(),
                              Translation::message("@title:column", "WATCHED").toString(),
                              Translation::message("@title:column", "PRODUCT").toString(),
                              Translation::message("@title:column", "UDI").toString()}};
    for (const Row &row : qAsConst(rows)) {
        table.append({row.path, row.usage, row.qualifies ? yes : no, row.product, row.udi});
    }
    Output::print(stdout, TextLayout::table(table, TextLayout::terminalWidth(stdout)));
    return 0;
}
