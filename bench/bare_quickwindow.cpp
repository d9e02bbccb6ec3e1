// SPDX-License-Identifier: GPL-2.0-or-later
// The floor for the settings window: a Qt Quick Controls window (Fusion) with one list view of
// N rows, which prints one line when its first frame with the rows is on screen.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick 2.15
import QtQuick.Controls 2.15
ApplicationWindow {
    width: 720; height: 520; visible: true
    ListView {
        anchors.fill: parent
        model: 3
        delegate: ItemDelegate { width: ListView.view.width; text: "Drive " + index }
    }
})");
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        return 1;
    }
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        static bool said = false;
        if (!said) {
            said = true;
            std::fprintf(stderr, "first frame\n");
            std::fflush(stderr);
        }
    });
    return app.exec();
}
