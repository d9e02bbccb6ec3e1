// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the panel's QML tests (tests/settings/*.qml) with the panel's types and the catalogue,
// as the application has them; the QML module org.orvo.hubd.smart comes from QML2_IMPORT_PATH.
#include "panel.h"
#include "sandboxcontrol.h"

#include <translation.h>

#include <QCoreApplication>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

// Lets a QML test drive the sandbox it runs in.
class Sandbox : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The command's output, or null (undefined in QML) when it failed.
    Q_INVOKABLE QString run(const QString &action, const QString &argument = QString()) const
    {
        return SandboxControl::run(action, argument);
    }

    // How often the test's disk utility has been started.
    Q_INVOKABLE int diskUtilityStarts() const
    {
        QFile file(QStringLiteral(DISKHEALTH_DISK_UTILITY_STARTS));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }
};

class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QCoreApplication::installTranslator(new Translation::QtTranslator(QCoreApplication::instance()));
        Panel::registerTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("sandbox"), new Sandbox(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("panelSource"),
                                                  QUrl::fromLocalFile(QStringLiteral(DISKHEALTH_PANEL_QML_DIR "/")));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(panel, Setup)

#include "test_panel.moc"
