// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a block device sits on a USB transport, told from sysfs alone.
//
// Promises: isOnUsb() resolves SYSFS/dev/block/MAJOR:MINOR, the kernel's link for the device
// number, and is true when the device or one of its parents under SYSFS/devices belongs to the
// subsystem "usb" (its "subsystem" link names it), which is how udev tells a disk behind a USB
// bridge; false for any other device (SATA, SAS or SCSI, NVMe, a RAID volume, a virtual device)
// and for a number sysfs does not know. It reads links only and opens no device. Left to the
// caller: that the number is still the node's when the answer is used (see stillTheSame()).
#pragma once

#include <QString>

#include <sys/types.h>

bool isOnUsb(const QString &sysfsDirectory, dev_t device);
