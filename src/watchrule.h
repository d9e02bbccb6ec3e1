// SPDX-License-Identifier: GPL-2.0-or-later
// Which storage volumes the monitor watches, and why it leaves the others: one rule for the
// monitor and for the settings window, which lists the disks left out.
//
// Promises:
// - verdict() is Watched for a storage volume that carries a partition table (a whole drive, the
//   one thing worth a SMART report), and only for it.
// - Otherwise it says why: NotAVolume for a device outside the block subsystem, Other for an
//   optical drive whatever its disc holds, else by what the volume holds: Unused (no partition
//   table, nothing udev recognises), FileSystem (a file system on the whole disk), Raid (part of
//   a RAID set), Encrypted (encrypted as a whole), Other (anything else).
// - id() names each verdict with a fixed word: "watched", "other" (NotAVolume and Other),
//   "unused", "filesystem", "raid", "encrypted".
// Left to the caller: telling people the reason, and which devices are drives at all.
#pragma once

#include <QString>

class HardwareDevice;

namespace WatchRule {

enum class Verdict { Watched, NotAVolume, Unused, FileSystem, Raid, Encrypted, Other };

Verdict verdict(const HardwareDevice &device);
QString id(Verdict verdict);

} // namespace WatchRule
