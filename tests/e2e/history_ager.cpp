// SPDX-License-Identifier: GPL-2.0-or-later
// The sandbox's way to age a drive: the monitor itself (SMARTMonitor, its history store and
// judging) reads one drive a number of times, each read dated as given, each answered with a
// report file, so the drive's history is written by the monitor's own code with past times.
//
//   history-ager UDI PRODUCT DEVICE TIME=REPORT...
//
// TIME: seconds since the epoch; REPORT: a smartctl JSON report. The drive's history file (in
// $XDG_STATE_HOME/diskhealth) is removed first: the reads are its whole past. Nothing else of the
// monitor's state is touched when XDG_CONFIG_HOME is a folder of its own (the sandbox gives one).
#include "device.h"
#include "devicenotifier.h"
#include "history.h"
#include "smartctl.h"
#include "smartmonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QVector>

#include <cstdio>
#include <utility>

namespace {

struct Read {
    QDateTime time;
    QJsonDocument report;
};

// Answers every run with the current read's report, at once.
class ReplayCtl : public AbstractSMARTCtl
{
public:
    void run(const QString &devicePath, const ReadOptions &) override { Q_EMIT finished(devicePath, report, QString()); }
    QJsonDocument report;
};

// Announces the one drive, at the start and at every reload.
class OneDrive : public DeviceNotifier
{
public:
    OneDrive(QString udi, QString product, QString path)
        : m_udi(std::move(udi))
        , m_product(std::move(product))
        , m_path(std::move(path))
    {
    }
    void start() override { loadData(); }
    void loadData() override { Q_EMIT addDevice(new Device(m_udi, m_product, m_path)); }

private:
    const QString m_udi;
    const QString m_product;
    const QString m_path;
};

int usage(const char *why)
{
    std::fprintf(stderr, "history-ager: %s\nusage: history-ager UDI PRODUCT DEVICE TIME=REPORT...\n", why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 4) {
        return usage("too few arguments");
    }
    QVector<Read> reads;
    for (const QString &argument : arguments.mid(3)) {
        const int equals = argument.indexOf(QLatin1Char('='));
        bool ok = false;
        const qint64 time = argument.left(equals).toLongLong(&ok);
        QFile file(argument.mid(equals + 1));
        if (equals < 0 || !ok || !file.open(QIODevice::ReadOnly)) {
            return usage("each read is TIME=REPORT, a report file that can be read");
        }
        const QJsonDocument report = QJsonDocument::fromJson(file.readAll());
        if (!report.isObject()) {
            return usage("a report is not a JSON object");
        }
        reads.append({QDateTime::fromSecsSinceEpoch(time, Qt::UTC), report});
    }
    const QString udi = arguments.at(0);
    QFile::remove(HistoryStore().filePath(udi));

    auto ctl = std::make_unique<ReplayCtl>();
    ReplayCtl *const replay = ctl.get();
    SMARTMonitor monitor(std::move(ctl), std::make_unique<OneDrive>(udi, arguments.at(1), arguments.at(2)));
    QDateTime now;
    monitor.setClock([&now] { return now; });
    int done = 0;
    QObject::connect(&monitor, &SMARTMonitor::deviceAssessed, [&done] { ++done; });
    for (const Read &read : qAsConst(reads)) {
        now = read.time;
        replay->report = read.report;
        // A reload reads at once, the first read once the event loop runs.
        const int expected = done + 1;
        if (done == 0) {
            monitor.start();
        } else {
            QMetaObject::invokeMethod(&monitor, "reloadData");
        }
        QElapsedTimer waited;
        waited.start();
        while (done < expected) {
            if (waited.elapsed() > 10000) {
                std::fprintf(stderr, "history-ager: the monitor did not take the report of %lld\n",
                             static_cast<long long>(read.time.toSecsSinceEpoch()));
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
    }
    std::printf("%d reads recorded for %s\n", done, qPrintable(udi));
    return 0;
}
