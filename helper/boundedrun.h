// SPDX-License-Identifier: GPL-2.0-or-later
// One run of a program as root, bounded in time and output, that leaves nothing behind.
//
// BoundedRun starts the program with posix_spawn (no copy of the helper's memory, unlike a fork)
// in a clean environment: standard input and error on /dev/null, its output on a pipe, in a
// process group of its own, with none of the helper's other descriptors. It kills the whole
// group when the run outlives its time, writes more than its output limit, or ends (whatever the
// program left running goes with it), and when the BoundedRun is destroyed mid-run.
// done is called once, from the event loop, unless the BoundedRun is destroyed first; the object
// then deletes itself. The caller owns it until then (as its parent) and may delete it at any time.
// With the debug lines of "org.orvo.hubd.smart.runs" enabled (QT_LOGGING_RULES), each run that
// ends logs when it was spawned, seen to exit and reaped, in microseconds of the wall clock, so a
// benchmark can lay them beside the bus traffic of the same calls.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include <sys/types.h>

class QSocketNotifier;

class BoundedRun : public QObject
{
public:
    struct Limits {
        int timeoutMs = 60 * 1000;
        qint64 maxOutputBytes = 0;
    };
    struct Result {
        bool ok = false; // the program ran to its end within the limits; exitCode is its status
        int exitCode = 0;
        QByteArray output; // empty unless ok
        QString problem;   // what went wrong, unless ok
    };
    using Done = std::function<void(const Result &)>;

    BoundedRun(const QString &program, const QStringList &arguments, const Limits &limits, Done done,
               QObject *parent);
    ~BoundedRun() override;

    // Ends the run at once, if it still goes, without calling done.
    void cancel();

private:
    QString spawn(const QStringList &arguments);
    void collect();
    void closeOutput();
    void reap();
    void killAndReap();
    void fail(const QString &problem);
    void finish(const QString &problem, int exitCode);

    const QString m_program;
    const Limits m_limits;
    Done m_done;
    pid_t m_pid = 0; // also the id of the run's process group
    qint64 m_spawnBeganUs = 0;
    qint64 m_spawnEndedUs = 0;
    qint64 m_exitSeenUs = 0;
    int m_outputFd = -1;
    int m_exitFd = -1;
    std::unique_ptr<QSocketNotifier> m_outputNotifier;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    QTimer m_timer;
    QTimer m_reapTimer;
    QByteArray m_output;
    QString m_problem;
};
