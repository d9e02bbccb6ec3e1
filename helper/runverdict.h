// SPDX-License-Identifier: GPL-2.0-or-later
// What a smartctl JSON report says about the run, for the two things the helper decides itself.
//
// Promises: usbDeviceTypes() is the fixed list of -d types a caller may name, in the order the
// USB fallback tries them. foundAsleep() is true when the standby check (-n standby) found the
// drive asleep: a message "Device is in MODE mode, exit(N)" as smartctl writes it then.
// needsDeviceType() is true for a run without a type that met a USB bridge smartctl does not know
// or support ("Unknown USB bridge", "Unsupported USB bridge", "USB bridge ... type is ambiguous"),
// or that opened the device (exit status without bit 1) and found it answering as SCSI with no
// SMART status: what a USB bridge that passes no ATA commands looks like. hasReport() is true when
// the run opened the device and read a SMART status. All look only at smartctl's JSON and its
// exit status; bytes that are no JSON object give false. Left to the caller: which runs to make.
#pragma once

#include <QByteArray>
#include <QStringList>

const QStringList &usbDeviceTypes();

bool foundAsleep(const QByteArray &json);
bool needsDeviceType(const QByteArray &json, int exitCode);
bool hasReport(const QByteArray &json, int exitCode);
