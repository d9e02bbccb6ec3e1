// SPDX-License-Identifier: GPL-2.0-or-later
// The walk from a device number up its parents in sysfs, looking at each one's subsystem.
#include "transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/sysmacros.h>

bool isOnUsb(const QString &sysfsDirectory, dev_t device)
{
    const QDir sysfs(sysfsDirectory);
    const QString devices = QFileInfo(sysfs.filePath(QStringLiteral("devices"))).canonicalFilePath();
    QString path = QFileInfo(sysfs.filePath(QStringLiteral("dev/block/%1:%2").arg(major(device)).arg(minor(device))))
                       .canonicalFilePath();
    if (devices.isEmpty()) {
        return false;
    }
    // The device's own folder first (subsystem "block"), then its parents: the SCSI target and
    // host, and for a USB disk the USB interface and device above them.
    while (path.startsWith(devices + QLatin1Char('/'))) {
        const QString subsystem = QFile::symLinkTarget(path + QStringLiteral("/subsystem"));
        if (!subsystem.isEmpty() && QFileInfo(subsystem).fileName() == QLatin1String("usb")) {
            return true;
        }
        path = path.section(QLatin1Char('/'), 0, -2);
    }
    return false;
}
