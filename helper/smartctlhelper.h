// SPDX-License-Identifier: GPL-2.0-or-later
// The root helper's bus object: authorises each performAction call with polkit and runs smartctl.
//
// Promises: every call delivered to it is answered once, except those whose caller left the bus
// (their polkit checks are cancelled and their runs killed). Calls count against the caller's
// user (its uid on the bus, all its connections together), in one of two kinds of places:
// - a call whose message allows interactive authorisation holds an interactive place while its
//   polkit check is open: polkit may hand it to the user's agent, which can take as long as it
//   likes. A user has at most maxInteractivePerUser of them, all users but root maxInteractive;
// - every other call (its check answered at once, or answered already, waiting for a run or
//   running) holds an ordinary place: a user has at most maxCallsPerUser, all users but root
//   maxCalls, the last reservedCalls of which only take the first call of a user that has none;
//   an interactive call whose check polkit answers moves here even past these numbers.
// Further calls are refused at once with Error.LimitsExceeded. Root counts against its own
// numbers only: it is never refused for lack of places while it has fewer calls than one user may
// have. So calls held at polkit never keep out root or a call that needs no interaction, and one
// user's calls never keep out another user. What users can still do to each other: enough users
// holding checks (maxInteractive / maxInteractivePerUser of them) have further interactive calls
// of others refused; users whom polkit lets read fill the ordinary places with reads and have
// others' refused; and every caller, root too, waits for a run behind the runs of others. A
// polkit check the helper gives up (polkitTimeoutMs passed, the caller left, the helper stops)
// is cancelled without a reply being asked for, its call answered, and it keeps its place until
// polkit has answered it: the replies the helper awaits on the bus never outnumber the places,
// far below the 128 the system bus lets one connection await. At most maxRuns smartctl processes
// run at once; authorised calls wait for one in the order they were authorised, except that
// while another user waits, a user with half of them running waits for the next. A call's runs
// (a read's USB fallback and text report) share the one time-out: a call runs for at most
// smartctlTimeoutMs. The USB fallback only tries its types on a device that sysfs shows on a USB
// transport. The text report ("cliData") is the smartctl text with every U+0000, which a bus
// string cannot carry, as U+FFFD. Left to its owner (main): the bus name, and leaving.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <deque>
#include <optional>
#include <vector>

class SmartctlHelper : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.hubd.smart")
public:
    struct Options {
        QString smartctl;
        QString deviceDirectory = QStringLiteral("/dev");
        QString sysfsDirectory = QStringLiteral("/sys"); // where the USB transport is told
        int smartctlTimeoutMs = 60 * 1000;
        // Long enough for a person to answer the authentication dialog; the client waits longer still.
        int polkitTimeoutMs = 2 * 60 * 1000;
        int idleExitMs = 30 * 1000; // 0: never exit
    };

    // A user's monitor reads one drive at a time, and its command line one more: a handful per
    // user is ample. The reserved calls let in users that have none going while others fill the
    // rest. A person answers one password dialog at a time: two interactive places a user is
    // plenty, and a few people at once the whole machine. smartctl processes: a desktop's few
    // drives side by side.
    static constexpr int maxCallsPerUser = 4;
    static constexpr int maxCalls = 32;
    static constexpr int reservedCalls = 8;
    static constexpr int maxInteractivePerUser = 2;
    static constexpr int maxInteractive = 16;
    static constexpr int maxRuns = 4;
    static_assert(maxCallsPerUser <= maxCalls - reservedCalls, "one user must not reach the reserved calls");
    static_assert(maxInteractivePerUser < maxInteractive, "one user must not take every interactive place");
    // Each place waits for one polkit answer at most, and the system bus lets a connection wait
    // for 128 replies (past them it refuses the helper's checks, for every caller): all places,
    // root's own among them, stay far below.
    static_assert(maxCalls + maxInteractive + maxCallsPerUser + maxInteractivePerUser <= 128 / 2,
                  "the places must stay far below the replies the bus lets the helper await");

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

    // The caller's uid, asked of the bus once per connection; empty when the bus does not know it.
    std::optional<uint> userOf(const QString &caller);
    void callAnswered();
    void callEnded(Call *call);
    // Why user may not have a call of this kind now, in words for the refusal; empty if it may.
    QString refusal(uint user, bool interactive) const;
    void requestRun(Call *call);
    void runEnded();
    bool mayRunNow(uint user) const;
    void startWaitingRuns();
    void beginDrain();
    void emitDrainedWhenDone();

    const Options m_options;
    QDBusConnection m_bus;
    QTimer m_idleTimer;
    std::vector<Call *> m_calls; // in progress (answered or not), children of the helper
    QHash<QString, uint> m_users; // of the connections that called, until they leave
    std::deque<Call *> m_waitingRuns;
    int m_runs = 0;
    quint64 m_checksSent = 0;
    bool m_draining = false;
    bool m_stopping = false;
    bool m_pastDelivered = false; // the calls delivered before the drain began are taken in
    bool m_drainedEmitted = false;
};
