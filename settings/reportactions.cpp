// SPDX-License-Identifier: GPL-2.0-or-later
// Saving and copying a drive's text report from the window.
#include "reportactions.h"

#include <translation.h>

#include <QClipboard>
#include <QDate>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>

QString ReportActions::error() const
{
    return m_error;
}

bool ReportActions::save(const QUrl &file, const QString &text)
{
    if (!file.isLocalFile()) {
        setError(Translation::message("@info", "The report can be saved only to a file on this computer, not to %1.")
                     .arg(file.toDisplayString())
                     .toString());
        return false;
    }
    const QString path = file.toLocalFile();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        setError(Translation::message("@info", "The report could not be saved to %1: %2").arg(path).arg(out.errorString()).toString());
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        setError(Translation::message("@info", "The report could not be saved to %1: %2").arg(path).arg(out.errorString()).toString());
        return false;
    }
    setError({});
    return true;
}

void ReportActions::copy(const QString &text) const
{
    QClipboard *const clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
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
    name.replace(unsafe, QStringLiteral("_"));
    // A leading dot would hide the file.
    while (name.startsWith(QLatin1Char('.'))) {
        name.remove(0, 1);
    }
    return name + QLatin1Char('-') + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".txt");
}

void ReportActions::setError(const QString &error)
{
    if (m_error != error) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}
