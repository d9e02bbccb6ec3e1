// SPDX-License-Identifier: GPL-2.0-or-later
// Saving and copying a drive's text report from the window, QML type "ReportActions".
//
// Promises:
// - save() writes the text whole as UTF-8 to a local file, atomically: the file is either the old
//   one or the new one, never a part. On failure it returns false and `error` says in words what
//   could not be done and why; on success `error` is empty.
// - copy() puts the text on the clipboard (and the selection, where there is one).
// - suggestedFileName() is a file name for the report: the model and serial with anything but
//   letters, digits, "-", "_" and "." replaced, and the date.
// Left to the caller: asking where to save; showing `error`.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class ReportActions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using QObject::QObject;

    QString error() const;

    Q_INVOKABLE bool save(const QUrl &file, const QString &text);
    Q_INVOKABLE void copy(const QString &text) const;
    Q_INVOKABLE QString suggestedFileName(const QString &product, const QString &serial) const;

Q_SIGNALS:
    void errorChanged();

private:
    void setError(const QString &error);

    QString m_error;
};
