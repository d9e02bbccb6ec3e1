// SPDX-License-Identifier: GPL-2.0-or-later
// Saving and copying a drive's text report from the window, and opening the drive in a disk
// utility, QML type "ReportActions".
//
// Promises:
// - save() writes the text whole as UTF-8 to a local file, atomically: the file is either the old
//   one or the new one, never a part. On failure it returns false and `error` says in words what
//   could not be done and why; on success `error` is empty and `savedTo` names the file (empty
//   again after a failure, or any other call).
// - copy() puts the text on the clipboard (and the selection, where there is one).
// - suggestedFileName() is a file name for the report: the model and serial with anything but
//   letters, digits, "-", "_" and "." replaced, and the date. suggestedFolder() is the user's
//   documents folder where there is one, else the home folder: a folder that exists.
//   suggestedFile() is that name in that folder.
// - openInDiskUtility(name, devicePath) starts the disk utility of that desktop name on the drive:
//   GNOME Disks ("org.gnome.DiskUtility") with --block-device and the device file, another
//   (GParted) with the device file as its argument, by the entry's program also where desktops
//   start it over D-Bus. When it cannot, it returns false and `error` says so in words, with GLib's
//   reason, if any, in `errorDetails`. It does not follow the program once started.
// - Every call clears what an earlier one left in `error` and `errorDetails`.
// Left to the caller: asking where to save; showing `error`.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class ReportActions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString errorDetails READ errorDetails NOTIFY errorChanged)
    Q_PROPERTY(QString savedTo READ savedTo NOTIFY errorChanged)

public:
    using QObject::QObject;

    QString error() const;
    QString errorDetails() const;
    QString savedTo() const;

    Q_INVOKABLE bool save(const QUrl &file, const QString &text);
    Q_INVOKABLE void copy(const QString &text) const;
    Q_INVOKABLE QString suggestedFileName(const QString &product, const QString &serial) const;
    Q_INVOKABLE QUrl suggestedFolder() const;
    Q_INVOKABLE QUrl suggestedFile(const QString &product, const QString &serial) const;
    Q_INVOKABLE bool openInDiskUtility(const QString &name, const QString &devicePath);

Q_SIGNALS:
    void errorChanged();

private:
    void setError(const QString &error, const QString &details = QString());

    QString m_error;
    QString m_errorDetails;
    QString m_savedTo;
};
