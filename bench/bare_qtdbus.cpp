// SPDX-License-Identifier: GPL-2.0-or-later
// The floor for a resident Qt D-Bus service: an event loop on the session bus owning one name.
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QStringLiteral("org.orvo.bench.BareQtDBus"))) {
        std::fprintf(stderr, "bare_qtdbus: cannot own its name on the session bus\n");
        return 1;
    }
    return app.exec();
}
