// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the monitor's host, hubd5, is on the session bus, for the panel's empty state.
//
// Promises: `running` follows the owner of "org.orvo.hubd5" from the first answer of the bus on;
// `known` turns true with that answer (until then the panel should not claim either way).
// Left to the caller: what to show; starting the monitor is the user's (systemctl --user).
#pragma once

#include <QObject>

class MonitorStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool known READ known NOTIFY changed)

public:
    explicit MonitorStatus(QObject *parent = nullptr);

    bool running() const;
    bool known() const;

Q_SIGNALS:
    void changed();

private:
    void setRunning(bool running);

    bool m_running = false;
    bool m_known = false;
};
