// SPDX-License-Identifier: GPL-2.0-or-later
// The device names the helper accepts: a block device node directly in the device folder.
//
// checkDeviceName() needs neither a bus nor a child process: it looks at the name, then at the
// node with lstat (so a symbolic link is refused, never followed). It returns what is wrong, in
// words for the caller's error reply, or an empty string when the name is acceptable; then it
// fills *node, when given, with the node's path and the device it is. stillTheSame() looks again
// just before the node is used. Both leave open that the node changes right after they looked:
// they narrow that window to the start of the program that opens the node, no further.
#pragma once

#include <QString>

#include <sys/types.h>

struct DeviceNode {
    QString path;
    dev_t device = 0; // st_rdev when the name was checked
};

QString checkDeviceName(const QString &name, const QString &deviceDirectory, DeviceNode *node = nullptr);

// What is wrong when node.path is no longer the block device it was when checked.
QString stillTheSame(const DeviceNode &node);
