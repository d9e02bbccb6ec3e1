// SPDX-License-Identifier: GPL-2.0-or-later
// One parsed smartctl JSON report: exit status, self-assessment, device and usability.
#pragma once

#include "smartfailure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

class SMARTCtlData
{
public:
    explicit SMARTCtlData(const QJsonObject &object);
    SMART::Failures failure() const;

private:
    int m_exitStatus;
};

class SMARTStatus
{
public:
    explicit SMARTStatus(const QJsonObject &object);
    bool m_passed;
};

// The constructor reads everything it needs, so the document need not outlive it. Check m_valid
// before using m_status: a rejected report still fills it.
class SMARTData
{
public:
    explicit SMARTData(const QJsonDocument &document);

    SMARTCtlData m_smartctl;
    SMARTStatus m_status;
    QString m_device;
    // Must stay declared last: members are initialised in declaration order, and checkValid()
    // reads m_smartctl and m_device.
    const bool m_valid;

private:
    bool checkValid(const QJsonDocument &document) const;
};
