// SPDX-License-Identifier: GPL-2.0-or-later
// Simulated drives for tests: a umockdev testbed filled from tests/data/udev/*.umockdev files.
//
// One Testbed per test program: the process's udev view (and the hot-plug socket bound in it)
// follows the testbed created first. Programs using it run under umockdev-wrapper.
#pragma once

#include <QString>
#include <QStringList>

typedef struct _UMockdevTestbed UMockdevTestbed;

class Testbed
{
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    // Adds the devices of tests/data/udev/<name>.umockdev (each one raises an "add" event).
    bool load(const QString &name);
    // Adds devices described in umockdev's text format.
    bool add(const QString &description);
    // Sends a uevent ("add", "remove", "change") for the device at this sysfs path.
    void uevent(const QString &syspath, const char *action);
    // Takes the device out of sysfs, silently (send "remove" first for a hot-unplug).
    void remove(const QString &syspath);
    // Removes, silently, every device added through load() or add(). (umockdev's own clear would
    // also close the event sockets of the process.)
    void clear();

    // The directory to pass as UMOCKDEV_DIR to a child process.
    QString rootDir() const;
    // Where the simulated /sys lies.
    QString sysDir() const;

private:
    UMockdevTestbed *m_testbed;
    QStringList m_added;
};
