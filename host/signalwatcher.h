// SPDX-License-Identifier: GPL-2.0-or-later
// Turns SIGTERM and SIGINT into a Qt signal on the event loop (self-pipe; the handler only writes).
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers for SIGTERM and SIGINT; one watcher per process.
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    bool isValid() const;

Q_SIGNALS:
    // Delivered from the event loop once per signal received.
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
