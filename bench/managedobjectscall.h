// SPDX-License-Identifier: GPL-2.0-or-later
// One timed GetManagedObjects call through the generated proxy, shared by the benchmarks.
#pragma once

#include "dbusobjectmanagertypes.h"
#include "org.freedesktop.DBus.ObjectManager.h"

#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>

struct TimedManagedObjects {
    QDBusPendingReply<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap> reply;
    double ms = 0;
};

// Calls and waits in a local event loop, in which a server of this same process can answer; the
// time runs from the call to the decoded reply.
inline TimedManagedObjects timedManagedObjects(OrgFreedesktopDBusObjectManagerInterface &manager)
{
    QElapsedTimer timer;
    timer.start();
    TimedManagedObjects call{manager.GetManagedObjects()};
    QDBusPendingCallWatcher watcher(call.reply);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!call.reply.isFinished()) {
        loop.exec();
    }
    call.reply.value(); // decoded within the time
    call.ms = double(timer.nsecsElapsed()) / 1e6;
    return call;
}
