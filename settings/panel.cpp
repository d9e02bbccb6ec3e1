// SPDX-License-Identifier: GPL-2.0-or-later
// Registers the panel's own QML types.
#include "panel.h"

#include "drivelist.h"
#include "knowndrives.h"
#include "monitorstatus.h"

#include <qqml.h>

void Panel::registerTypes()
{
    static const bool registered = [] {
        const char uri[] = "org.orvo.hubd.smart.panel";
        qmlRegisterType<DriveList>(uri, 1, 0, "DriveList");
        qmlRegisterType<KnownDrives>(uri, 1, 0, "KnownDrives");
        qmlRegisterType<MonitorStatus>(uri, 1, 0, "MonitorStatus");
        return true;
    }();
    Q_UNUSED(registered)
}
