// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth-settings: the settings window of the disk-health monitor, one per session.
#include "accessiblewindow.h"
#include "keyactivation.h"
#include "panel.h"
#include "singleinstance.h"

#include <appearance.h>
#include <installpaths.h>
#include <qtcompat.h>
#include <translation.h>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(settingsTiming, "org.orvo.hubd.smart.settings.timing", QtWarningMsg)

} // namespace

int main(int argc, char **argv)
{
    QtCompat::enableHighDpiScaling();
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("diskhealth-settings"));
    app.setApplicationVersion(QString::fromLatin1(InstallPaths::version));
    // The desktop entry that starts this window, so desktops match the window to it.
    app.setDesktopFileName(QStringLiteral("smart"));
    Translation::QtTranslator translator;
    app.installTranslator(&translator);

    QCommandLineParser parser;
    parser.setApplicationDescription(Translation::message("@info:shell", "Shows the drives the disk-health monitor "
                                                                         "watches, and lets you choose which may warn you.")
                                         .toString());
    const QCommandLineOption driveOption(QStringLiteral("drive"),
                                         Translation::message("@info:shell", "Opens the page of the drive with this device file, such as /dev/sda, or this UDI, once the monitor lists it; in the window that is open already, if there is one.").toString(),
                                         QStringLiteral("DRIVE"));
    parser.addOption(driveOption);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    SingleInstance instance;
    if (!instance.claim(parser.value(driveOption))) {
        return 0; // the window that is open already has been raised, on the drive asked for
    }

    Panel::registerTypes();
    KeyActivation::install();
    // A style the desktop or the user chose (QT_QUICK_CONTROLS_STYLE, qtquickcontrols2.conf) holds;
    // else Fusion, which takes its colours, dark ones included, from the platform theme's palette.
    if (QQuickStyle::name().isEmpty()) {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    }
    // Qt 5's platform themes give a light palette whatever the desktop chose: follow a desktop that
    // asks for dark. The window takes it too, as the controls' own palettes come from the theme.
    QVariantMap windowProperties;
    if (Appearance::desktopScheme() == Appearance::Scheme::Dark && QGuiApplication::palette().color(QPalette::Window).lightness() > 128) {
        QGuiApplication::setPalette(Appearance::darkPalette());
        windowProperties.insert(QStringLiteral("palette"), QVariant::fromValue(Appearance::darkPalette()));
    }
    QQmlApplicationEngine engine;
    engine.addImportPath(QString::fromUtf8(InstallPaths::qmlDir));
    windowProperties.insert(QStringLiteral("initialDrive"), parser.value(driveOption));
    engine.setInitialProperties(windowProperties);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        return 1; // the engine has said why
    }
    AccessibleWindow::follow(window);
    // The icon once the first frame is up: the icon engine for SVG brings Qt Widgets along, a
    // seventh of the window's start.
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
        if (QGuiApplication::windowIcon().isNull()) {
            QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("drive-harddisk"), QIcon(QStringLiteral(":/icons/diskhealth.svg"))));
        }
    }, Qt::QueuedConnection);
    // For the benchmark of the window's start: one debug line when the first frame that shows the
    // drives is on screen (QT_LOGGING_RULES=org.orvo.hubd.smart.settings.timing.debug=true).
    if (settingsTiming().isDebugEnabled()) {
        auto *const shown = new QMetaObject::Connection;
        *shown = QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, shown] {
            const int drives = window->property("drivesShown").toInt();
            if (drives > 0) {
                qCDebug(settingsTiming) << "first frame with" << drives << "drives";
                QObject::disconnect(*shown);
                delete shown;
            }
        });
    }
    QObject::connect(&instance, &SingleInstance::driveRequested, window, [window](const QString &drive) {
        QMetaObject::invokeMethod(window, "openDrive", Q_ARG(QVariant, drive));
    });
    QObject::connect(&instance, &SingleInstance::activated, window, [window] {
        window->show();
        window->raise();
        window->requestActivate();
    });
    return app.exec();
}
