// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the monitor's host, hubd5, is on the session bus, for the panel's empty state.
//
// Promises:
// - `running` follows the owner of "org.orvo.hubd5" from the first answer of the bus on; `known`
//   turns true with that answer (until then the panel should not claim either way).
// - start() asks the session bus to start "org.orvo.hubd5" (StartServiceByName: bus activation,
//   whose file names the user unit hubd5.service) without blocking. `starting` is true from the
//   call until the name has an owner or the call fails; a failed start leaves in `startError` a
//   translated sentence saying what failed and what to do (ErrorWords), and in
//   `startErrorDetails` the bus's technical text (both empty otherwise; a new start clears them).
//   A start while one is under way, or while the monitor runs, does nothing.
// Left to the caller: what to show.
#pragma once

#include <QObject>
#include <QString>

class MonitorStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool known READ known NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(QString startError READ startError NOTIFY changed)
    Q_PROPERTY(QString startErrorDetails READ startErrorDetails NOTIFY changed)

public:
    explicit MonitorStatus(QObject *parent = nullptr);

    bool running() const;
    bool known() const;
    bool starting() const;
    QString startError() const;
    QString startErrorDetails() const;

    Q_INVOKABLE void start();

Q_SIGNALS:
    void changed();

private:
    void setRunning(bool running);
    void startFailed(const QString &errorName, const QString &errorMessage);

    bool m_running = false;
    bool m_known = false;
    bool m_starting = false;
    QString m_startError;
    QString m_startErrorDetails;
};
