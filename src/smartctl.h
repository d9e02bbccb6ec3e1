// SPDX-License-Identifier: GPL-2.0-or-later
// Report runners: the interface the monitor asks for SMART reports.
#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QQueue>
#include <QString>

#include <memory>

namespace Privileged {
class Backend;
}

class AbstractSMARTCtl : public QObject
{
    Q_OBJECT
public:
    ~AbstractSMARTCtl() override = default;
    // Asks for one report of the drive at devicePath; answered by exactly one finished().
    virtual void run(const QString &devicePath) = 0;

Q_SIGNALS:
    // document is null when nothing usable came back; textDocument is the text report.
    void finished(const QString &devicePath, const QJsonDocument &document, const QString &textDocument) const;

protected:
    AbstractSMARTCtl() = default;

private:
    Q_DISABLE_COPY(AbstractSMARTCtl)
};

// Reads reports through the privileged action "org.orvo.hubd.smart.smartctl", one at a time,
// queueing further requests in arrival order.
class SMARTCtl : public AbstractSMARTCtl
{
public:
    SMARTCtl();
    void run(const QString &devicePath) override;

protected:
    // For tests: sends the actions to backend instead of the system bus.
    explicit SMARTCtl(std::shared_ptr<Privileged::Backend> backend);

private:
    bool m_busy = false;
    QQueue<QString> m_requestQueue;
    const std::shared_ptr<Privileged::Backend> m_backend;
};
