// SPDX-License-Identifier: GPL-2.0-or-later
// The interface between hubd5 and the modules it loads from its plug-in folder.
//
// A module is a Qt plug-in whose root object implements Hubd5Module. Its constructor may register
// objects on QDBusConnection::sessionBus() but begins no work; the host then takes the bus name
// "org.orvo.hubd5" and calls start() once. A host that finds the name taken destroys its modules
// unstarted. On SIGTERM or SIGINT the host destroys every module (last loaded first) before it
// releases the name and exits. When it loses the name (released, or with the bus connection), it
// destroys every module the same way and exits with status 1. A module library is never unloaded.
#pragma once

#include <QtPlugin>

class Hubd5Module
{
public:
    virtual ~Hubd5Module() = default;

    // Begins the module's work; called once, from the host's event-loop thread.
    virtual void start() = 0;
};

#define Hubd5Module_iid "org.orvo.hubd5.Module/1"
Q_DECLARE_INTERFACE(Hubd5Module, Hubd5Module_iid)
