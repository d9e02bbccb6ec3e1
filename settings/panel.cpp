// SPDX-License-Identifier: GPL-2.0-or-later
// Registers the panel's own QML types.
#include "panel.h"

#include "drivelist.h"
#include "healthsource.h"
#include "monitorstatus.h"

#include <qqml.h>

void Panel::registerTypes()
{
    static const bool registered = [] {
        const char uri[] = "org.orvo.hubd.smart.panel";
        qmlRegisterType<DriveList>(uri, 1, 0, "DriveList");
        qmlRegisterType<MonitorStatus>(uri, 1, 0, "MonitorStatus");
        qmlRegisterType<HealthSource>(uri, 1, 0, "HealthSource");
        qmlRegisterUncreatableType<DriveHealthState>(uri, 1, 0, "DriveHealthState",
                                                     QStringLiteral("Given by HealthSource.drive(udi)"));
        return true;
    }();
    Q_UNUSED(registered)
}
