// SPDX-License-Identifier: GPL-2.0-or-later
// The bundled real smartctl reports of tests/data, for the tests of the judging code.
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

inline QJsonObject readReport(const QString &name)
{
    QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot read test data %s", qPrintable(file.fileName()));
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}
