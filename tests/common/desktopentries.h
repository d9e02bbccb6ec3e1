// SPDX-License-Identifier: GPL-2.0-or-later
// A private XDG data folder with desktop entries, for tests of lookups and launches.
//
// The constructor points XDG_DATA_DIRS and XDG_DATA_HOME at a folder of its own; construct it
// before anything in the process uses GIO, which reads the data dirs once. markingProgram() is a
// program that, at each start, appends "<parent pid> <argument count> <arguments...>" to a file
// that marks() reads back, one line per start.
#pragma once

#include <QByteArrayList>
#include <QString>
#include <QTemporaryDir>

class DesktopEntries
{
public:
    DesktopEntries();

    bool isValid() const;
    // Writes applications/<id>: "[Desktop Entry]\n" followed by body.
    bool write(const QString &id, const QString &body);
    QString markingProgram() const;
    QByteArrayList marks() const;
    void clearMarks();

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};
