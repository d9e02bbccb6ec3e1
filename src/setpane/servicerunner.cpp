// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop-name lookups and launches for the settings panel, over the launcher layer.
#include "servicerunner.h"

ServiceRunner::ServiceRunner(QObject *parent)
    : QObject(parent)
{
}

QString ServiceRunner::name() const
{
    return m_name;
}

void ServiceRunner::setName(const QString &name)
{
    m_name = name;
    m_service = Launcher::Service::find(name);
    Q_EMIT nameChanged();
    Q_EMIT canRunChanged();
}

bool ServiceRunner::canRun() const
{
    return !m_name.isEmpty() && m_service && m_service->isValid();
}

void ServiceRunner::run()
{
    Launcher::launch(m_service);
}
