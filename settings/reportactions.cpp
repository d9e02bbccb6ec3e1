// SPDX-License-Identifier: GPL-2.0-or-later
// Saving and copying a drive's text report from the window, and the disk utility on the drive.
#include "reportactions.h"

#include <launcher.h>
#include <translation.h>

#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

// Backs the window's report actions with methods QML calls directly. save() and
// openInDiskUtility() return whether they worked and leave the outcome in three strings that share
// one change signal; both go through setError(), which also drops the last saved path. copy() and
// the suggestions leave those strings alone, and suggestedFile() joins the results of the other
// two suggestions.
QString ReportActions::error() const
{
    return m_error;
}

QString ReportActions::errorDetails() const
{
    return m_errorDetails;
}

QString ReportActions::savedTo() const
{
    return m_savedTo;
}

bool ReportActions::save(const QUrl &file, const QString &text)
{
    // An empty URL is refused here too. toDisplayString() keeps a password in the URL out of the
    // message.
    if (!file.isLocalFile()) {
        setError(Translation::message("@info", "The report can be saved only to a file on this computer, not to %1.")
                     .arg(file.toDisplayString())
                     .toString());
        return false;
    }
    const QString path = file.toLocalFile();
    // QSaveFile writes to a temporary file and replaces the target only in commit(); each early
    // return destroys it uncommitted, so the old file stays.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        setError(Translation::message("@info", "The report could not be saved to %1: %2").arg(path).arg(out.errorString()).toString());
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // Compared in bytes, not characters: "é" is one character but two bytes. A short write skips
    // commit().
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        setError(Translation::message("@info", "The report could not be saved to %1: %2").arg(path).arg(out.errorString()).toString());
        return false;
    }
    // Must come before the path is set, because setError() clears m_savedTo. It may also emit
    // while the path is still empty, or not at all, hence the signal below.
    setError({});
    m_savedTo = path;
    Q_EMIT errorChanged();
    return true;
}

void ReportActions::copy(const QString &text) const
{
    QClipboard *const clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    // Only some platforms, such as X11, have a selection to paste with the middle button.
    if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}

QString ReportActions::suggestedFileName(const QString &product, const QString &serial) const
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString name = product.isEmpty() ? QStringLiteral("drive") : product;
    if (!serial.isEmpty()) {
        name += QLatin1Char('-') + serial;
    }
    // Each run of other characters becomes one "_": "Disk (2 TB)" with serial "A/1" gives
    // "Disk_2_TB_-A_1".
    name.replace(unsafe, QStringLiteral("_"));
    // A leading dot would hide the file.
    while (name.startsWith(QLatin1Char('.'))) {
        name.remove(0, 1);
    }
    return name + QLatin1Char('-') + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".txt");
}

QUrl ReportActions::suggestedFolder() const
{
    // Where the desktop's user folders name one; many a home has none made yet.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

QUrl ReportActions::suggestedFile(const QString &product, const QString &serial) const
{
    // The name has no "/" left after the replacement, so the file stays directly in that folder.
    return QUrl::fromLocalFile(QDir(suggestedFolder().toLocalFile()).filePath(suggestedFileName(product, serial)));
}

bool ReportActions::openInDiskUtility(const QString &name, const QString &devicePath)
{
    const Launcher::ServicePtr service = Launcher::Service::find(name);
    // GNOME Disks selects a drive given with --block-device; GParted takes the device itself.
    const QStringList arguments = name == QLatin1String("org.gnome.DiskUtility")
        ? QStringList{QStringLiteral("--block-device"), devicePath}
        : QStringList{devicePath};
    QString reason;
    switch (Launcher::launch(service, arguments, &reason)) {
    case Launcher::Result::Started:
        setError({});
        return true;
    case Launcher::Result::NoService:
        setError(Translation::message("@info", "The disk utility is no longer installed: install GNOME Disks "
                                               "(the package gnome-disk-utility) to open the drive in it.")
                     .toString());
        break;
    case Launcher::Result::NoProgram:
        setError(Translation::message("@info", "%1 can only be started on its own here, not on one drive: open it "
                                               "and choose %2 in it.")
                     .arg(service->name())
                     .arg(devicePath)
                     .toString());
        break;
    case Launcher::Result::Failed:
        // Only this case passes the reason on; the others leave errorDetails empty.
        setError(Translation::message("@info", "%1 could not be started: install it again.").arg(service->name()).toString(),
                 reason);
        break;
    }
    return false;
}

void ReportActions::setError(const QString &error, const QString &details)
{
    // A saved path counts as a change even when both texts stay the same: after a successful save
    // the error is already empty, yet the next setError({}) must clear the path. All three are set
    // before the signal, so handlers read them in step.
    if (m_error != error || m_errorDetails != details || !m_savedTo.isEmpty()) {
        m_error = error;
        m_errorDetails = details;
        m_savedTo.clear();
        Q_EMIT errorChanged();
    }
}
