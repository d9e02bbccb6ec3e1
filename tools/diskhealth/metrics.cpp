// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth metrics: every watched drive read through the root helper and judged as the monitor
// does, in the Prometheus text format; with no running monitor needed.
#include "commandline.h"
#include "commands.h"
#include "drivemetrics.h"
#include "filereplacement.h"
#include "metricsformat.h"
#include "output.h"

#include "device.h"
#include "smartctl.h"
#include "smartmonitor.h"
#include "watchrule.h"

#include <hardwaredevice.h>
#include <translation.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <cstdio>

#include <pwd.h>

namespace {

QString helpText()
{
    return Translation::message(
               "@info:usage",
               "Usage: diskhealth metrics [--output FILE]\n"
               "\n"
               "Reads every drive the disk monitor watches through its root helper, leaving a\n"
               "drive in standby asleep, judges each report as the monitor does, and prints the\n"
               "results in the Prometheus text format, as the node exporter's textfile collector\n"
               "reads it. A running monitor is not needed.\n"
               "\n"
               "Options:\n"
               "  --output FILE  write to FILE instead, replacing it whole (never half written,\n"
               "                 never through a symbolic link)\n"
               "  -h, --help     show this help\n"
               "\n"
               "Exit status:\n"
               "  0  the metrics were written, also for drives that could not be read\n"
               "  1  the output file could not be written\n"
               "  2  usage error\n")
        .toString();
}

// The production runner without its retries: a read that fails is reported now, not in an hour.
class OneShotSMARTCtl : public SMARTCtl
{
public:
    OneShotSMARTCtl()
        : SMARTCtl(nullptr, {})
    {
    }
};

// udi repeats labels.udi, both filled from the same volume in runMetrics(). readAll() looks up the
// remembered device type by this one and hands labels on unchanged into the result, whichever way
// the read ends.
struct Watched {
    MetricsFormat::Drive labels;
    QString udi;
};

// Reads every drive and judges each, a few at a time: the helper takes up to four calls of a user
// at once and runs as many smartctl side by side; three leave room for another caller of the same
// user (its monitor, or a timer's run beside a person's). Each runner reads its share in turn.
constexpr int readsAtOnce = 3;

// Blocks in the application's event loop until each drive has had its answer, so a
// QCoreApplication must exist. The results stand in the order of drives, whatever order the
// answers come in. The device paths must be distinct, as an answer is matched to its drive by path
// alone.
QVector<MetricsFormat::Drive> readAll(const QVector<Watched> &drives)
{
    // Sized in advance so that each answer can be stored at its drive's index: if the drive at
    // index 2 answers first, it still lands in results[2].
    QVector<MetricsFormat::Drive> results(drives.size());
    // Without drives no finished signal would come, nothing would call quit(), and exec() below
    // would not return.
    if (drives.isEmpty()) {
        return results;
    }
    // The finished signal carries only the device path; this leads back to the index shared by
    // drives and results.
    QHash<QString, int> indexByPath;
    for (int i = 0; i < drives.size(); ++i) {
        indexByPath.insert(drives.at(i).labels.device, i);
    }
    std::vector<std::unique_ptr<OneShotSMARTCtl>> runners;
    // No more runners than drives: two drives get two runners, five get three. The explicit int
    // lets std::min take both arguments whatever integer type size() returns.
    for (int i = 0; i < std::min<int>(readsAtOnce, drives.size()); ++i) {
        // Held by pointer because a QObject can be neither copied nor moved, which a growing
        // vector would need.
        runners.push_back(std::make_unique<OneShotSMARTCtl>());
    }
    // One count for all the runners together: the last answer ends the wait, whichever runner it
    // comes from.
    int unanswered = drives.size();
    for (const auto &runner : runners) {
        OneShotSMARTCtl &ctl = *runner;
        // The lambda captures the locals by reference. That holds because this function stays in
        // exec() until the last answer, and the runners are destroyed before results and
        // indexByPath, which were declared earlier. ctl is the runner that read the drive, so the
        // state asked for below is its own.
        QObject::connect(&ctl, &AbstractSMARTCtl::finished,
                     [&](const QString &path, const QJsonDocument &document, const QString &) {
                         const auto found = indexByPath.constFind(path);
                         // An answer for a path that was not asked for is dropped and does not
                         // lower the count; counting it would end the loop with a drive still
                         // unread.
                         if (found == indexByPath.constEnd()) {
                             return;
                         }
                         const Watched &drive = drives.at(*found);
                         // Taken at each answer, not once for the run: a drive that waits its turn
                         // behind a slow one gets the time of its own read.
                         const qint64 now = QDateTime::currentSecsSinceEpoch();
                         // Asked before the document is looked at, so that a drive left in standby
                         // is reported as asleep and not as a failed read.
                         if (ctl.isAsleep(path)) {
                             results[*found] = DriveMetrics::unreadable(drive.labels, QStringLiteral("asleep"), true, now);
                         } else if (document.isNull()) {
                             // The runner may know no reason; the fixed text then keeps the error
                             // from being empty.
                             const QString reason = ctl.failureReason(path);
                             results[*found] = DriveMetrics::unreadable(
                                 drive.labels, reason.isEmpty() ? QStringLiteral("no report") : reason, false, now);
                         } else {
                             results[*found] =
                                 DriveMetrics::fromReport(drive.labels, document, now);
                         }
                         // Reached by all three outcomes, so a sleeping or unreadable drive counts
                         // as answered just as a good report does.
                         if (--unanswered == 0) {
                             QCoreApplication::quit();
                         }
                     });
    }
    for (int i = 0; i < drives.size(); ++i) {
        const Watched &drive = drives.at(i);
        // Deals the drives out in turn: with five drives and three runners, runner 0 gets drives 0
        // and 3, runner 1 gets 1 and 4, runner 2 gets 2. The early return above guarantees at
        // least one runner, so the modulo never divides by zero. The signals are connected before
        // the first run.
        runners.at(size_t(i) % runners.size())->run(drive.labels.device, {SMARTMonitor::rememberedDeviceType(drive.udi), true});
    }
    QCoreApplication::exec();
    return results;
}

// A user by name, or by number where the system knows no name for it.
QString userName(uid_t user)
{
    passwd entry;
    passwd *found = nullptr;
    char buffer[4096];
    // A return of 0 with found still null means that no such user exists; any other return is an
    // error, such as a buffer too small for the entry. Both fall through to the number.
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found) {
        // pw_name points into buffer, so the name has to be converted to a QString before this
        // function returns.
        return QFile::decodeName(found->pw_name);
    }
    return QString::number(user);
}

// name is the output as the user typed it; problem.path is the place on the way to it where the
// problem lies. The switch has no default: SystemError breaks to the general message at the end,
// the other kinds return their own.
QString problemText(const QString &name, const FileReplacement::Problem &problem)
{
    using Kind = FileReplacement::Problem::Kind;
    const QString path = Arguments::decode(problem.path);
    switch (problem.kind) {
    case Kind::NoFileName:
        return Translation::message("@info:shell", "cannot write '%1': it names a folder, not a file").arg(name).toString();
    case Kind::LinkOnPath:
        return Translation::message("@info:shell",
                                    "refusing to write '%1': '%2' is a symbolic link, and no link is followed on the "
                                    "way to the file")
            .arg(name)
            .arg(path)
            .toString();
    case Kind::FolderOfOtherUser:
    case Kind::FolderWritableByOthers:
        // Both texts use %1, %2 and %3 for the same things, so one chain of arguments serves them;
        // a change to the placeholders of one must be made in the other.
        return (problem.kind == Kind::FolderOfOtherUser
                    ? Translation::message("@info:shell",
                                           "refusing to write '%1' as root: the folder '%2' belongs to the user %3, not to root")
                    : Translation::message("@info:shell",
                                           "refusing to write '%1' as root: users other than root can write the folder "
                                           "'%2' (owner %3), which is not sticky"))
            .arg(name)
            .arg(path)
            .arg(userName(problem.folderOwner))
            .toString();
    // The arguments follow the placeholder numbers, not their places in the sentence: %4, the
    // file's owner, is read second but given last.
    case Kind::FileOfOtherUser:
        return Translation::message("@info:shell",
                                    "refusing to write '%1' as root: it belongs to the user %4 in the folder '%2' "
                                    "(owner %3), which others can write")
            .arg(name)
            .arg(path)
            .arg(userName(problem.folderOwner))
            .arg(userName(problem.fileOwner))
            .toString();
    case Kind::SystemError:
        break;
    }
    return Translation::message("@info:shell", "cannot write '%1' in the folder '%2': %3")
        .arg(name)
        .arg(path)
        .arg(qt_error_string(problem.error))
        .toString();
}

} // namespace

int runMetrics(const QStringList &args)
{
    Output::setCommand(QStringLiteral("metrics"));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    CommandLine commandLine(QStringLiteral("metrics"), helpText(), {output}, 0);
    // A value means that the command ends here with that exit status; an empty optional means go
    // on.
    if (const auto status = commandLine.parse(args)) {
        return *status;
    }

    // The output's folder is opened and judged before the reads, which may take minutes, and held
    // until the file is in place.
    std::optional<FileReplacement> replacement;
    const QString name = commandLine.value(QStringLiteral("output"));
    if (commandLine.isSet(QStringLiteral("output"))) {
        // Built in place inside the optional and kept to the end of the function. Whether the
        // optional is filled also decides later between the file and standard output.
        replacement.emplace(Arguments::encode(name));
        // A target that is refused ends the command before any drive is read.
        if (const auto &problem = replacement->problem()) {
            Output::printError(problemText(name, *problem));
            return 1;
        }
    }

    QVector<Watched> drives;
    const QVector<HardwareDevice> volumes = HardwareDevice::storageVolumes();
    for (const HardwareDevice &volume : volumes) {
        // The same rule that explainUnpublished() asks for its reasons; volumes with another
        // verdict get no samples at all.
        if (WatchRule::verdict(volume) != WatchRule::Verdict::Watched) {
            continue;
        }
        const Device record(volume);
        // The serial is not filled in here; it starts empty when the labels go to DriveMetrics
        // with the report.
        MetricsFormat::Drive labels;
        labels.device = volume.deviceFile();
        labels.model = record.product();
        labels.udi = volume.udi();
        drives.append({labels, volume.udi()});
    }
    // readAll() returns only when the last drive is done, so nothing is written until the whole
    // text exists.
    const QByteArray text = MetricsFormat::encode(readAll(drives));

    if (!replacement) {
        fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (const auto problem = replacement->commit(text)) {
        Output::printError(problemText(name, *problem));
        return 1;
    }
    return 0;
}
