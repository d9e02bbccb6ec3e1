// SPDX-License-Identifier: GPL-2.0-or-later
// The root helper's bus object: authorises each performAction call with polkit and runs smartctl.
//
// Promises: every call delivered to it is answered once, except those whose caller left the bus
// (their polkit checks are cancelled and their runs killed). A caller has at most
// maxCallsPerCaller calls in progress and all callers together maxCalls; further calls are
// refused at once with Error.LimitsExceeded, so the helper never waits for more polkit answers
// than the bus lets one connection wait for. At most maxRuns smartctl processes run at once; authorised calls wait for one
// in the order they were authorised. Left to its owner (main): the bus name, and leaving.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <deque>
#include <vector>

class SmartctlHelper : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.hubd.smart")
public:
    struct Options {
        QString smartctl;
        QString deviceDirectory = QStringLiteral("/dev");
        int smartctlTimeoutMs = 60 * 1000;
        int idleExitMs = 30 * 1000; // 0: never exit
    };

    // The monitor reads one drive at a time, and the command line one more: a handful per caller
    // is ample. Each call waits for one polkit answer, and the system bus lets a connection wait
    // for 128 replies at most (past them it refuses the helper's checks, for every caller): a few
    // dozen in all stays far below. smartctl processes: a desktop's few drives side by side.
    static constexpr int maxCallsPerCaller = 4;
    static constexpr int maxCalls = 32;
    static constexpr int maxRuns = 4;

    // bus: where the helper serves; it watches it for callers that leave, from now on.
    SmartctlHelper(const Options &options, const QDBusConnection &bus, QObject *parent = nullptr);
    ~SmartctlHelper() override;

    // For the way out, once the bus name is given up: answers every call delivered until now,
    // then drained(). The idle timer stays off from here on.
    void drain();
    // For the way out on a signal, once the bus name is given up: ends every call in progress
    // with Error.Failed now (killing its run), refuses calls still delivered, then drained().
    void stop();

public Q_SLOTS:
    // Replies later (delayed reply), so one slow call never holds up the others.
    Q_SCRIPTABLE QVariantMap performAction(const QString &action, const QVariantMap &arguments,
                                           const QVariantMap &details);

Q_SIGNALS:
    // No call has been in progress for the idle time.
    void idle();
    // After drain() or stop(): no call is left to answer.
    void drained();

private Q_SLOTS:
    // Not on the bus (only scriptable slots are); a slot because QtDBus delivers signals by name.
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    class Call;

    void callEnded(Call *call);
    void requestRun(Call *call);
    void runEnded();
    void startWaitingRuns();
    void beginDrain();
    void emitDrainedWhenDone();

    const Options m_options;
    QDBusConnection m_bus;
    QTimer m_idleTimer;
    std::vector<Call *> m_calls; // in progress, children of the helper
    QHash<QString, int> m_callsPerCaller;
    std::deque<Call *> m_waitingRuns;
    int m_runs = 0;
    quint64 m_checksSent = 0;
    bool m_draining = false;
    bool m_stopping = false;
    bool m_pastDelivered = false; // the calls delivered before the drain began are taken in
    bool m_drainedEmitted = false;
};
