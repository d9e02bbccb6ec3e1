// SPDX-License-Identifier: GPL-2.0-or-later
// Registers the panel's own QML types.
#include "panel.h"

#include "drivefacts.h"
#include "drivelist.h"
#include "formats.h"
#include "healthsource.h"
#include "knowndrives.h"
#include "monitorstatus.h"
#include "reportactions.h"

#include <qqml.h>

void Panel::registerTypes()
{
    static const bool registered = [] {
        const char uri[] = "org.orvo.hubd.smart.panel";
        qmlRegisterType<DriveList>(uri, 1, 0, "DriveList");
        qmlRegisterType<KnownDrives>(uri, 1, 0, "KnownDrives");
        qmlRegisterType<MonitorStatus>(uri, 1, 0, "MonitorStatus");
        qmlRegisterType<ReportActions>(uri, 1, 0, "ReportActions");
        qmlRegisterSingletonType<Formats>(uri, 1, 0, "Formats", [](QQmlEngine *, QJSEngine *) -> QObject * { return new Formats; });
        qmlRegisterType<DriveFacts>(uri, 1, 0, "DriveFacts");
        qmlRegisterType<UnwatchedDrives>(uri, 1, 0, "UnwatchedDrives");
        qmlRegisterType<HealthSource>(uri, 1, 0, "HealthSource");
        qmlRegisterUncreatableType<DriveHealthState>(uri, 1, 0, "DriveHealthState",
                                                     QStringLiteral("Given by HealthSource.drive(udi)"));
        return true;
    }();
    Q_UNUSED(registered)
}
