// SPDX-License-Identifier: GPL-2.0-or-later
// Round trip of GetManagedObjects with 1,000 served drives on a private session bus: the server in
// this process, a client on a second connection through the generated proxy, reply demarshalled.
// Prints the median and spread of the round trip, and the server's own share (building the map),
// beside the anchor: the same call answered with the same map, built beforehand, by a bare object.
#include "dbusobjectmanagerserver.h"
#include "device.h"
#include "org.freedesktop.DBus.ObjectManager.h"

#include "benchstats.h"
#include "managedobjectscall.h"

#include <testbus.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int objects = 1000;
constexpr int rounds = 41;
constexpr double allowedRatio = 1.20; // today 1.10 to 1.13: the map built per call, and the adaptor

// Answers GetManagedObjects with a map it was given: the bus and marshalling cost alone.
class PrebuiltManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.ObjectManager")
public:
    explicit PrebuiltManager(OrvoDBusObjectManagerObjectPathInterfacePropertiesMap map)
        : m_map(std::move(map))
    {
    }

public Q_SLOTS:
    OrvoDBusObjectManagerObjectPathInterfacePropertiesMap GetManagedObjects() const { return m_map; }

private:
    const OrvoDBusObjectManagerObjectPathInterfacePropertiesMap m_map;
};

// Milliseconds of each round trip of GetManagedObjects on each of the two paths (the first round
// left out), or empty lists when a call fails or brings fewer than all objects. Rounds alternate
// between the paths, so that a burst of load on the machine falls on both alike.
std::pair<std::vector<double>, std::vector<double>> roundTrips(const QString &first, const QString &second,
                                                               const QDBusConnection &client)
{
    const QString service = QDBusConnection::sessionBus().baseService();
    OrgFreedesktopDBusObjectManagerInterface managers[2] = {{service, first, client}, {service, second, client}};
    std::vector<double> times[2];
    for (int round = 0; round < rounds + 1; ++round) {
        for (int which = 0; which < 2; ++which) {
            const TimedManagedObjects call = timedManagedObjects(managers[which]);
            if (call.reply.isError() || call.reply.value().size() != objects) {
                QTextStream(stderr) << "GetManagedObjects on " << managers[which].path()
                                    << " failed: " << call.reply.error().message() << '\n';
                return {};
            }
            if (round > 0) { // the first round warms caches and the bus
                times[which].push_back(call.ms);
            }
        }
    }
    return {times[0], times[1]};
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    TestBus bus(TestBus::Kind::Session); // before anything touches the session bus
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (!bus.isValid()) {
        QTextStream(stderr) << "cannot start a private bus\n";
        return 1;
    }

    OrvoDBusObjectManagerServer server(QDBusConnection::sessionBus(), QStringLiteral("/modules/smart/devices"));
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < objects; ++i) {
        auto device = std::make_unique<Device>(QStringLiteral("/org/udi/bench/disk-%1").arg(i, 4, 10, QLatin1Char('0')),
                                               QStringLiteral("Bench Drive %1").arg(i), QStringLiteral("/dev/bench%1").arg(i));
        device->setFailed(i % 7 == 0);
        device->setInstabilities({QStringLiteral("Reallocated sectors: %1").arg(i), QStringLiteral("Pending sectors: 2")});
        device->setAdvancedReport(QStringLiteral("smartctl 7.3 report of drive %1\n").arg(i).repeated(40));
        server.serve(device.get());
        devices.push_back(std::move(device));
    }

    OrvoDBusObjectManagerServer::registerTypes();
    PrebuiltManager prebuilt(server.GetManagedObjects());
    QDBusConnection::sessionBus().registerObject(QStringLiteral("/bench/prebuilt"), &prebuilt,
                                                 QDBusConnection::ExportAllSlots);
    const auto [served, bare] =
        roundTrips(QStringLiteral("/modules/smart/devices"), QStringLiteral("/bench/prebuilt"), bus.connection());
    if (served.empty() || bare.empty()) {
        return 1;
    }
    std::vector<double> builds;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto map = server.GetManagedObjects();
        builds.push_back(double(timer.nsecsElapsed()) / 1e6);
        Q_UNUSED(map)
    }

    out << "GetManagedObjects round trip, " << objects << " served objects (all received), "
        << rounds << " rounds:\n"
        << QStringLiteral("  median %1 ms, 90th percentile %2 ms, fastest %3 ms\n")
               .arg(median(served), 0, 'f', 2)
               .arg(percentile(served, 0.9), 0, 'f', 2)
               .arg(*std::min_element(served.begin(), served.end()), 0, 'f', 2)
        << QStringLiteral("  of which building the map in the server: median %1 ms\n").arg(median(builds), 0, 'f', 2)
        << QStringLiteral("  anchor, the same map built beforehand: median %1 ms; ratio %2 (target at most %3)\n")
               .arg(median(bare), 0, 'f', 2)
               .arg(median(served) / median(bare), 0, 'f', 3)
               .arg(allowedRatio, 0, 'f', 2);
    summarize("GetManagedObjects, 1000 drives", QString::number(median(served), 'f', 1).toStdString() + " ms",
              QString::number(allowedRatio, 'f', 2).toStdString() + " x prebuilt reply = "
                  + QString::number(allowedRatio * median(bare), 'f', 1).toStdString() + " ms",
              median(served) <= allowedRatio * median(bare));
    out.flush();
    return 0;
}

#include "bench_getmanagedobjects.moc"
