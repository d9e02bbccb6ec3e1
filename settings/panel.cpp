// SPDX-License-Identifier: GPL-2.0-or-later
// Registers the panel's own QML types.
#include "panel.h"

#include "chartaxis.h"
#include "drivefacts.h"
#include "drivehistory.h"
#include "drivelist.h"
#include "formats.h"
#include "healthsource.h"
#include "knowndrives.h"
#include "monitorstatus.h"
#include "reportactions.h"

#include <QUrl>
#include <qqml.h>

// Outside any namespace, as Q_INIT_RESOURCE must be. Qt 5 and Qt 6 have different file dialogs:
// the build brings the one of its Qt.
static void initDialogs()
{
    Q_INIT_RESOURCE(dialogs);
}

void Panel::registerTypes()
{
    // The lambda initialises a function-local static, so the first call registers everything and
    // later calls do nothing.
    static const bool registered = [] {
        const char uri[] = "org.orvo.hubd.smart.panel";
        qmlRegisterType<DriveList>(uri, 1, 0, "DriveList");
        qmlRegisterType<KnownDrives>(uri, 1, 0, "KnownDrives");
        qmlRegisterType<MonitorStatus>(uri, 1, 0, "MonitorStatus");
        qmlRegisterType<ReportActions>(uri, 1, 0, "ReportActions");
        // The callback runs when a QML engine first needs the singleton, once per engine. The
        // engine owns what it returns, so it must hand out a new object, not a shared one.
        qmlRegisterSingletonType<Formats>(uri, 1, 0, "Formats", [](QQmlEngine *, QJSEngine *) -> QObject * { return new Formats; });
        qmlRegisterType<DriveFacts>(uri, 1, 0, "DriveFacts");
        qmlRegisterType<UnwatchedDrives>(uri, 1, 0, "UnwatchedDrives");
        qmlRegisterType<HealthSource>(uri, 1, 0, "HealthSource");
        // QML can name this type but not create one; trying gives this text as the error.
        qmlRegisterUncreatableType<DriveHealthState>(uri, 1, 0, "DriveHealthState",
                                                     QStringLiteral("Given by HealthSource.drive(udi)"));
        qmlRegisterType<DriveHistory>(uri, 1, 0, "DriveHistory");
        qmlRegisterSingletonType<ChartAxis>(uri, 1, 0, "ChartAxis", [](QQmlEngine *, QJSEngine *) -> QObject * { return new ChartAxis; });
        // The registration below passes a qrc URL, so the resources have to be initialised before
        // QML loads the dialog from it.
        initDialogs();
        qmlRegisterType(QUrl(QStringLiteral("qrc:/panel/SaveReportDialog.qml")), uri, 1, 0, "SaveReportDialog");
        return true;
    }();
    Q_UNUSED(registered)
}
