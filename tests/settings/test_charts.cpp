// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the QML tests of the drive page's charts (tests/settings/tst_charts.qml) on data of their
// own, with the panel's types and the catalogue as the application has them, and the folder for
// their screenshots. No monitor: what the charts draw comes from the test.
#include "panel.h"

#include <translation.h>

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        Translation::setCatalogueDirectory(QStringLiteral(DISKHEALTH_LOCALE_DIR));
        QCoreApplication::installTranslator(new Translation::QtTranslator(QCoreApplication::instance()));
        Panel::registerTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotFolder"), QStringLiteral(DISKHEALTH_SCREENSHOT_DIR));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(charts, Setup)

#include "test_charts.moc"
