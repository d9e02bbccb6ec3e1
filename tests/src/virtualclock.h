// SPDX-License-Identifier: GPL-2.0-or-later
// A test clock: the main thread's event dispatcher with virtual time, for timers of hours and days.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QTimerEvent>
#include <qtcompat.h>

// The main thread's event dispatcher with virtual time: timers fire only when advance() moves the
// clock past their deadline, so a 24-hour timer is tested without waiting. Posted events and
// zero-interval timers are handled at once, as by a real event loop. Installed with
// QCoreApplication::setEventDispatcher() before the application exists. Waits that spin the event
// loop until a real-time deadline (QTest::qWaitFor, QTRY_*) work on it; QSignalSpy::wait() would wait
// for ever, its time-out being a timer of this clock.
class VirtualClock : public QAbstractEventDispatcher
{
public:
    bool processEvents(QEventLoop::ProcessEventsFlags) override
    {
        QCoreApplication::sendPostedEvents();
        QList<int> due;
        for (const Timer &timer : qAsConst(m_timers)) {
            if (timer.deadline <= m_now) {
                due << timer.id;
            }
        }
        for (int id : qAsConst(due)) {
            fire(id);
        }
        QCoreApplication::sendPostedEvents();
        return !due.isEmpty();
    }
    void registerSocketNotifier(QSocketNotifier *) override {}
    void unregisterSocketNotifier(QSocketNotifier *) override {}
    void registerTimer(int id, QtCompat::TimerInterval interval, Qt::TimerType type, QObject *object) override
    {
        m_timers.insert(id, {id, int(interval), type, object, m_now + interval});
    }
    bool unregisterTimer(int id) override { return m_timers.remove(id) > 0; }
    bool unregisterTimers(QObject *object) override
    {
        bool any = false;
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->object == object) {
                it = m_timers.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
        return any;
    }
    QList<TimerInfo> registeredTimers(QObject *object) const override
    {
        QList<TimerInfo> list;
        for (const Timer &timer : m_timers) {
            if (timer.object == object) {
                list << TimerInfo(timer.id, timer.interval, timer.type);
            }
        }
        return list;
    }
    int remainingTime(int id) override
    {
        const auto it = m_timers.constFind(id);
        return it == m_timers.constEnd() ? -1 : int(qMax<qint64>(0, it->deadline - m_now));
    }
    void wakeUp() override {}
    void interrupt() override {}
    // Asked for by Qt 5 alone (Qt 6 has neither), so they carry no override.
    bool hasPendingEvents() { return false; }
    void flush() {}

    // Moves the clock by ms, firing every timer that falls due on the way, in deadline order.
    void advance(qint64 ms)
    {
        const qint64 target = m_now + ms;
        for (;;) {
            const Timer *next = nullptr;
            for (const Timer &timer : qAsConst(m_timers)) {
                if (timer.deadline <= target && (!next || timer.deadline < next->deadline)) {
                    next = &timer;
                }
            }
            if (!next) {
                break;
            }
            m_now = next->deadline;
            fire(next->id);
            QCoreApplication::sendPostedEvents();
        }
        m_now = target;
    }

    qint64 now() const { return m_now; }

    // Running timers with this interval, whoever owns them.
    int countTimers(int interval) const
    {
        int count = 0;
        for (const Timer &timer : m_timers) {
            count += timer.interval == interval ? 1 : 0;
        }
        return count;
    }

private:
    struct Timer {
        int id;
        int interval;
        Qt::TimerType type;
        QObject *object;
        qint64 deadline;
    };

    void fire(int id)
    {
        const auto it = m_timers.find(id);
        if (it == m_timers.end()) {
            return; // stopped by an earlier timer's handler
        }
        it->deadline = m_now + it->interval;
        QObject *object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
    }

    QHash<int, Timer> m_timers;
    qint64 m_now = 0;
};
