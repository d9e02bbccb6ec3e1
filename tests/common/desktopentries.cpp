// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop entries in a private XDG data folder, and a program that records its starts.
#include "desktopentries.h"

#include <QDir>
#include <QFile>

// Builds the folders, the environment and the marking script; m_valid turns true only if the last
// step succeeds. write() then adds entries, each start of the script adds a line to "marks", and
// marks() and clearMarks() read and remove that file.
DesktopEntries::DesktopEntries()
{
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("data/applications"))
        || !QDir(m_dir.path()).mkpath(QStringLiteral("home"))) {
        return;
    }
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
    QFile program(markingProgram());
    if (!program.open(QIODevice::WriteOnly)) {
        return;
    }
    // Started by process 41 with the arguments a and b, it writes "41 2 a b".
    program.write(QStringLiteral("#!/bin/sh\necho \"$PPID $# $*\" >> '%1'\n").arg(m_dir.filePath(QStringLiteral("marks"))).toUtf8());
    // Closing flushes the script, and Linux refuses to execute a file still open for writing.
    program.close();
    m_valid = program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
}

bool DesktopEntries::isValid() const
{
    return m_valid;
}

bool DesktopEntries::write(const QString &id, const QString &body)
{
    QFile entry(m_dir.filePath(QStringLiteral("data/applications/") + id));
    // Opening truncates, so a second write with the same id replaces the entry.
    return entry.open(QIODevice::WriteOnly) && entry.write("[Desktop Entry]\n" + body.toUtf8()) > 0;
}

QString DesktopEntries::markingProgram() const
{
    return m_dir.filePath(QStringLiteral("leave-mark"));
}

QByteArrayList DesktopEntries::marks() const
{
    QFile file(m_dir.filePath(QStringLiteral("marks")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Trimming drops the final newline, which would otherwise split into an empty last mark.
    const QByteArray text = file.readAll().trimmed();
    return text.isEmpty() ? QByteArrayList() : text.split('\n');
}

void DesktopEntries::clearMarks()
{
    QFile::remove(m_dir.filePath(QStringLiteral("marks")));
}
