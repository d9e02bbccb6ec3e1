// SPDX-License-Identifier: GPL-2.0-or-later
// Filling the drive list model from GetManagedObjects with 1,000 served drives, from the call to
// the last row, beside the bare proxy call that receives and decodes the same reply. The drives
// are served by the stand-in monitor in another process, as the monitor serves them.
#include "dbusobjectmanagerserver.h"
#include "devicemodel.h"
#include "deviceserverprocess.h"
#include "org.freedesktop.DBus.ObjectManager.h"

#include "benchstats.h"
#include "managedobjectscall.h"

#include <testbus.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int drives = 1000;
constexpr int rounds = 21;

// Returns -1, which no real time can be, unless all drives arrive; a failed call decodes to an
// empty map and ends there too. The proxy is built before timedManagedObjects starts its clock.
double bareCall()
{
    OrgFreedesktopDBusObjectManagerInterface manager(QStringLiteral("org.orvo.hubd5"), QStringLiteral("/modules/smart/devices"),
                                                     QDBusConnection::sessionBus());
    const TimedManagedObjects call = timedManagedObjects(manager);
    return call.reply.value().size() == drives ? call.ms : -1;
}

// Times a new model from before its constructor until its first waitingChanged, with the same -1
// for a wrong row count.
double modelFill()
{
    QElapsedTimer timer;
    timer.start();
    DeviceModel model; // its construction sends the call
    QEventLoop loop;
    // Connected after construction, so the signal has to come later, from the event loop; one
    // emitted in the constructor would be missed and exec() would keep waiting.
    QObject::connect(&model, &DeviceModel::waitingChanged, &loop, &QEventLoop::quit);
    loop.exec();
    // Read before the row count and before the model is destroyed, so neither is part of the time.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return model.rowCount() == drives ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    TestBus bus(TestBus::Kind::Session); // before anything touches the session bus
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    DeviceServerProcess server;
    // The bus is tested first, so no server is started without one. The name is the one bareCall
    // addresses.
    if (!bus.isValid() || !server.start({QStringLiteral("--name"), QStringLiteral("org.orvo.hubd5")})) {
        err << "cannot start a private bus and the stand-in monitor\n";
        return 1;
    }
    for (int i = 0; i < drives; ++i) {
        // Eight hex digits keep the names distinct and equally long: drive 255 is
        // wwn-0x5000c500000000ff.
        const QString udi = QStringLiteral("wwn-0x5000c500%1").arg(i, 8, 16, QLatin1Char('0'));
        // The doubled backslash puts a backslash and an n into the text, not a line break, so the
        // argument stays on one line. For drive 7 that is 32 characters repeated 40 times, 1,280
        // in all.
        const QString report = QStringLiteral("smartctl 7.3 report of drive %1\\n").arg(i).repeated(40);
        // The drive is added first because the later commands refer to it by its udi. The chain
        // stops at the first refusal. Every seventh drive, from 0 to 994, is also marked as
        // failing, 143 in all.
        if (!server.command({QStringLiteral("add"), udi, QStringLiteral("Bench Drive %1").arg(i), QStringLiteral("/dev/bench%1").arg(i)})
            || !server.command({QStringLiteral("instabilities"), udi, QStringLiteral("Reallocated sectors: %1").arg(i),
                                QStringLiteral("Pending sectors: 2")})
            || !server.command({QStringLiteral("report"), udi, report})
            || (i % 7 == 0 && !server.command({QStringLiteral("fail"), udi, QStringLiteral("1")}))) {
            err << "the stand-in monitor refused drive " << i << '\n';
            return 1;
        }
    }

    // QtDBus has to know the map types before the first reply is decoded.
    OrvoDBusObjectManagerServer::registerTypes();
    std::vector<double> bare;
    std::vector<double> model;
    // Runs 22 times and keeps 21, so the median is the eleventh value in order. Taking both
    // measurements in each round spreads a burst of load over the two.
    for (int round = 0; round < rounds + 1; ++round) {
        const double b = bareCall();
        const double m = modelFill();
        if (b < 0 || m < 0) {
            err << "a round did not receive all " << drives << " drives\n";
            return 1;
        }
        if (round > 0) { // the first round warms caches and the bus
            bare.push_back(b);
            model.push_back(m);
        }
    }

    const double bareMedian = median(bare);
    const double modelMedian = median(model);
    out << "Filling the model with " << drives << " drives from GetManagedObjects, " << rounds << " rounds (medians):\n"
        << QStringLiteral("  bare proxy call, reply decoded: %1 ms\n").arg(bareMedian, 0, 'f', 2)
        << QStringLiteral("  DeviceModel, call to last row:  %1 ms\n").arg(modelMedian, 0, 'f', 2)
        << QStringLiteral("  ratio: %1 (target at most 1.25)\n").arg(modelMedian / bareMedian, 0, 'f', 3);
    // The target is relative to the bare call of this same run: if that took 20 ms, the model may
    // take up to 25 ms.
    summarize("DeviceModel fill, 1000 drives", QString::number(modelMedian, 'f', 1).toStdString() + " ms",
              "1.25 x bare call = " + QString::number(1.25 * bareMedian, 'f', 1).toStdString() + " ms",
              modelMedian <= 1.25 * bareMedian);
    return 0;
}
