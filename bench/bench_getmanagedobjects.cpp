// Round trip of GetManagedObjects with 1,000 served drives on a private session bus: the server in
// this process, a client on a second connection through the generated proxy, reply demarshalled.
// Prints the median and spread of the round trip, and the server's own share (building the map).
#include "dbusobjectmanagerserver.h"
#include "device.h"
#include "org.freedesktop.DBus.ObjectManager.h"

#include "benchstats.h"

#include <testbus.h>

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int objects = 1000;
constexpr int rounds = 41;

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

    OrvoDBusObjectManagerServer server;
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
    OrgFreedesktopDBusObjectManagerInterface manager(QDBusConnection::sessionBus().baseService(),
                                                     QStringLiteral("/modules/smart/devices"), bus.connection());
    std::vector<double> roundTrips;
    int received = 0;
    for (int round = 0; round < rounds + 1; ++round) {
        QElapsedTimer timer;
        timer.start();
        QDBusPendingReply<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap> reply = manager.GetManagedObjects();
        QDBusPendingCallWatcher watcher(reply);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        if (!reply.isFinished()) {
            loop.exec(); // the server answers from this same event loop
        }
        if (reply.isError()) {
            QTextStream(stderr) << "GetManagedObjects failed: " << reply.error().message() << '\n';
            return 1;
        }
        received = reply.value().size();
        if (round > 0) { // the first round warms caches and the bus
            roundTrips.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }

    std::vector<double> builds;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto map = server.GetManagedObjects();
        builds.push_back(double(timer.nsecsElapsed()) / 1e6);
        Q_UNUSED(map)
    }

    out << "GetManagedObjects round trip, " << objects << " served objects (" << received << " received), "
        << rounds << " rounds:\n"
        << QStringLiteral("  median %1 ms, 90th percentile %2 ms, fastest %3 ms\n")
               .arg(median(roundTrips), 0, 'f', 2)
               .arg(percentile(roundTrips, 0.9), 0, 'f', 2)
               .arg(*std::min_element(roundTrips.begin(), roundTrips.end()), 0, 'f', 2)
        << QStringLiteral("  of which building the map in the server: median %1 ms\n").arg(median(builds), 0, 'f', 2);
    return 0;
}
