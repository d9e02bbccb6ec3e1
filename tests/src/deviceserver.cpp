// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in monitor for tests: serves Device records on the session bus, driven by stdin.
//
// Usage: diskhealth_deviceserver [--name BUSNAME]
// Prints "ready" once serving; then one line per command, fields separated by tabs, answered by
// "ok" or "error <reason>" once done:
//   add UDI PRODUCT PATH        a new record, served
//   fail UDI 0|1                setFailed
//   ignore UDI 0|1              setIgnore
//   instabilities UDI [TEXT...] setInstabilities
//   report UDI TEXT             setAdvancedReport ("\n" in TEXT stands for a line break)
//   unserve UDI                 unserve, record kept
//   remove UDI                  unserve, then deleteLater (as the monitor drops a drive)
//   destroy UDI                 delete without unserve
// End of input quits.
#include "dbusobjectmanagerserver.h"
#include "device.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QHash>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

class DeviceServer
{
public:
    QString run(const QStringList &fields)
    {
        const QString command = fields.value(0);
        const QString udi = fields.value(1);
        if (command == QLatin1String("add")) {
            if (fields.size() != 4 || m_devices.contains(udi)) {
                return QStringLiteral("error bad add");
            }
            auto device = std::make_unique<Device>(udi, fields.at(2), fields.at(3));
            Device *raw = device.get();
            m_devices.insert(udi, device.release());
            return m_server.serve(raw) ? QString() : QStringLiteral("error not registered");
        }
        Device *device = m_devices.value(udi);
        if (!device) {
            return QStringLiteral("error no such record");
        }
        if (command == QLatin1String("fail")) {
            device->setFailed(fields.value(2) == QLatin1String("1"));
        } else if (command == QLatin1String("ignore")) {
            device->setIgnore(fields.value(2) == QLatin1String("1"));
        } else if (command == QLatin1String("instabilities")) {
            device->setInstabilities(fields.mid(2));
        } else if (command == QLatin1String("report")) {
            device->setAdvancedReport(fields.value(2).replace(QLatin1String("\\n"), QLatin1String("\n")));
        } else if (command == QLatin1String("unserve")) {
            m_server.unserve(device);
        } else if (command == QLatin1String("remove")) {
            m_server.unserve(device);
            m_devices.remove(udi);
            device->deleteLater();
        } else if (command == QLatin1String("destroy")) {
            m_devices.remove(udi);
            delete device;
        } else {
            return QStringLiteral("error unknown command");
        }
        return QString();
    }

    ~DeviceServer() { qDeleteAll(m_devices); }

private:
    OrvoDBusObjectManagerServer m_server{QDBusConnection::sessionBus(), QStringLiteral("/modules/smart/devices")};
    QHash<QString, Device *> m_devices; // owned
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int nameIndex = args.indexOf(QStringLiteral("--name"));
    if (nameIndex > 0 && !QDBusConnection::sessionBus().registerService(args.value(nameIndex + 1))) {
        QTextStream(stderr) << "cannot own " << args.value(nameIndex + 1) << '\n';
        return 1;
    }

    DeviceServer server;
    QTextStream out(stdout);
    out << "ready\n" << Qt::flush;

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, int(count));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QString error = server.run(line.split(QLatin1Char('\t')));
            out << (error.isEmpty() ? QStringLiteral("ok") : error) << '\n' << Qt::flush;
        }
    });
    return app.exec();
}
