// SPDX-License-Identifier: GPL-2.0-or-later
// The device name rules and the lstat checks behind them.
#include "devicename.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Longest file name that Linux file systems store (NAME_MAX), counted in bytes as on the bus.
constexpr int maxNameBytes = 255;

} // namespace

QString checkDeviceName(const QString &name, const QString &deviceDirectory, DeviceNode *node)
{
    if (name.isEmpty()) {
        return QStringLiteral("deviceName is empty");
    }
    if (name.toUtf8().size() > maxNameBytes) {
        return QStringLiteral("deviceName is longer than %1 bytes").arg(maxNameBytes);
    }
    // No path, and nothing that smartctl could take for an option.
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('-'))) {
        return QStringLiteral("deviceName \"%1\" is not a bare device node name").arg(name);
    }
    for (const QChar c : name) {
        if (!c.isPrint()) {
            return QStringLiteral("deviceName contains a character that is not printable");
        }
    }
    const QString path = deviceDirectory + QLatin1Char('/') + name;
    struct stat status;
    if (lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISBLK(status.st_mode)) {
        return QStringLiteral("%1 is not a block device").arg(path);
    }
    if (node) {
        node->path = path;
        node->device = status.st_rdev;
    }
    return {};
}

QString stillTheSame(const DeviceNode &node)
{
    struct stat status;
    if (lstat(QFile::encodeName(node.path).constData(), &status) != 0 || !S_ISBLK(status.st_mode)
        || status.st_rdev != node.device) {
        return QStringLiteral("%1 is no longer the block device it was when the call was checked").arg(node.path);
    }
    return {};
}
