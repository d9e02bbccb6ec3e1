// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth selftest: starts or stops a drive's own self-test through the monitor, and with
// --wait follows it to its end.
#include "commandline.h"
#include "commands.h"
#include "monitorclient.h"
#include "output.h"
#include "selftesttext.h"

#include <translation.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QObject>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Starting waits for polkit (a person at a password prompt) and for smartctl.
constexpr int callTimeoutMs = 5 * 60 * 1000;

// Turns the command line into one call on the drive's health object, StartSelfTest or
// AbortSelfTest, and can then stay to watch the drive's selfTest property. runSelfTest() checks
// the arguments before it touches the bus, finds the drive, and with --wait builds a Follower
// ahead of the call. The Follower gets its news as D-Bus signals: changed() passes new records to
// show(), while removed() and the service watcher report a loss. These paths meet in end(), which
// stops the event loop run by follow() and so sets the exit status.
QString helpText()
{
    return Translation::message("@info:usage",
                                "Usage: diskhealth selftest DRIVE [--type short|extended|long|conveyance]\n"
                                "                           [--abort] [--wait]\n"
                                "\n"
                                "Asks the running disk-health monitor to have the drive run its own\n"
                                "self-test, or to stop the one it runs. You may be asked for an\n"
                                "administrator password. DRIVE is a device file, a UDI or an object\n"
                                "name.\n"
                                "\n"
                                "Options:\n"
                                "  --type TYPE  the test to run: short (the default), extended (or\n"
                                "               long, as smartctl calls it) or conveyance\n"
                                "  --abort      stop the running test instead\n"
                                "  --wait       follow the test until it ends and say how it ended\n"
                                "               (progress on one updating line on a terminal)\n"
                                "  -h, --help  show this help\n"
                                "\n"
                                "Exit status:\n"
                                "  0  the test started, passed or was stopped\n"
                                "  1  the test failed, it could not be started or stopped, the\n"
                                "     monitor cannot be reached, or DRIVE names no published drive\n"
                                "     or more than one\n"
                                "  2  usage error\n")
        .toString();
}

// The selfTest record in a PropertiesChanged of the health interface, if it has one.
std::optional<QVariantMap> selfTestIn(const QVariantMap &changed)
{
    // A missing key gives nullopt, which changed() skips as news about other properties; a key
    // with an empty record still counts as a record.
    const auto found = changed.constFind(QStringLiteral("selfTest"));
    if (found == changed.cend()) {
        return std::nullopt;
    }
    // Qt D-Bus can deliver a map nested in a variant still marshalled, as a QDBusArgument. toMap()
    // would make an empty map of that, and an empty record reads as "not running", so it is
    // unpacked with qdbus_cast first.
    if (found->userType() == qMetaTypeId<QDBusArgument>()) {
        return qdbus_cast<QVariantMap>(found->value<QDBusArgument>());
    }
    return found->toMap();
}

// Follows one drive's selfTest property until the test ends, the drive goes or the monitor goes.
class Follower : public QObject
{
    Q_OBJECT
public:
    Follower(const PublishedDrive &drive, bool terminal)
        : m_path(drive.properties.value(QStringLiteral("path")).toString())
        , m_terminal(terminal)
        , m_watcher(MonitorClient::serviceName(), QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration)
    {
        // QDBusConnection finds the slot by its name and signature, so the text in SLOT() must
        // match changed() exactly. The result is kept because without this subscription follow()
        // would get neither progress nor an ending; runSelfTest() gives up in that case.
        m_connected = QDBusConnection::sessionBus().connect(
            MonitorClient::serviceName(), MonitorClient::healthPath(drive), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"), this, SLOT(changed(QString, QVariantMap, QStringList)));
        // Negative statuses are for end() alone: -1 means the monitor left the bus, -2 that the
        // drive's health object was removed.
        connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { end(-1); });
        // The object manager tells of the health object's end.
        QDBusConnection::sessionBus().connect(MonitorClient::serviceName(), QStringLiteral("/modules/smart/health"),
                                              QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                              QStringLiteral("InterfacesRemoved"), this,
                                              SLOT(removed(QDBusObjectPath, QStringList)));
        m_objectPath = MonitorClient::healthPath(drive);
    }

    bool isConnected() const { return m_connected; }

    // The exit status: the test's, or 1 when the drive or the monitor went first.
    int follow()
    {
        // The loop lives on this stack frame, and m_loop points at it only while exec() runs.
        // Clearing the pointer afterwards keeps end() from reaching a destroyed loop.
        QEventLoop loop;
        m_loop = &loop;
        const int status = loop.exec();
        m_loop = nullptr;
        return status;
    }

private Q_SLOTS:
    void changed(const QString &interface, const QVariantMap &properties, const QStringList &)
    {
        // PropertiesChanged names the interface it speaks of as its first argument, and the
        // subscription does not filter on it, so changes of other interfaces on the same object
        // are dropped here.
        if (interface != QLatin1String("org.orvo.hubd.smart.Health")) {
            return;
        }
        if (const std::optional<QVariantMap> selfTest = selfTestIn(properties)) {
            show(*selfTest);
        }
    }

    void removed(const QDBusObjectPath &path, const QStringList &)
    {
        // The object manager announces removals for the objects below it, other drives' included;
        // only this drive's path ends the wait.
        if (path.path() == m_objectPath) {
            end(-2);
        }
    }

private:
    void show(const QVariantMap &selfTest)
    {
        if (SelfTestText::isRunning(selfTest)) {
            m_seenRunning = true;
            const QString line = SelfTestText::progressLine(m_path, selfTest);
            // A record can arrive again with the same sentence. Two in a row saying "60% to go"
            // give one line, which matters most in a pipe or file, where each printed line stays.
            if (line == m_lastLine) {
                return;
            }
            m_lastLine = line;
            if (m_terminal) {
                // One line rewritten in place: back to its start, the line, the rest cleared.
                std::fputs("\r", stdout);
                // The carriage return and the clearing sequence go through fputs() because print()
                // would turn them into visible \x0d and \x1b. The line has no line break, so it
                // needs the flush below to appear at once.
                Output::print(stdout, line);
                std::fputs("\033[K", stdout);
                std::fflush(stdout);
            } else {
                Output::printWrapped(stdout, line + QLatin1Char('\n'));
            }
            return;
        }
        // The record may still show the last test's end until the first read after the start.
        if (!m_seenRunning) {
            return;
        }
        // Clears the progress line so that the result takes its place; off a terminal the earlier
        // lines simply stay above it.
        if (m_terminal && !m_lastLine.isEmpty()) {
            std::fputs("\r\033[K", stdout);
        }
        Output::printWrapped(stdout, SelfTestText::resultLine(m_path, selfTest));
        std::fflush(stdout);
        end(SelfTestText::exitStatus(selfTest));
    }

    void end(int status)
    {
        // After a loss the last progress line is still on the terminal with the cursor on it. The
        // line break keeps it readable and starts the error on a line of its own. A test that
        // ended normally comes with 0 or 1, after show() has already cleared that line.
        if (m_terminal && !m_lastLine.isEmpty() && status < 0) {
            std::fputs("\n", stdout);
        }
        if (status == -1) {
            Output::printError(Translation::message("@info:shell", "the monitor stopped before the test ended").toString());
        } else if (status == -2) {
            Output::printError(Translation::message("@info:shell", "%1 went away before the test ended")
                                   .arg(Output::escaped(m_path))
                                   .toString());
        }
        // Both negative codes leave the process as 1, so end(-2) exits with 1, while the 0 of a
        // passed test goes through unchanged.
        if (m_loop) {
            m_loop->exit(status < 0 ? 1 : status);
        }
    }

    const QString m_path;
    const bool m_terminal;
    QString m_objectPath;
    QDBusServiceWatcher m_watcher;
    // Null except while follow() runs; end() checks it before use.
    QEventLoop *m_loop = nullptr;
    // The last progress line shown, empty until there is one. It suppresses repeats and tells
    // whether the terminal has a line to clear or to finish.
    QString m_lastLine;
    // Set by the first running record and not reset, so one Follower serves one test.
    bool m_seenRunning = false;
    bool m_connected = false;
};

} // namespace

int runSelfTest(const QStringList &args)
{
    Output::setCommand(QStringLiteral("selftest"));
    const QCommandLineOption typeOption(QStringLiteral("type"), QString(), QStringLiteral("TYPE"));
    const QCommandLineOption abortOption(QStringLiteral("abort"));
    const QCommandLineOption waitOption(QStringLiteral("wait"));
    CommandLine commandLine(QStringLiteral("selftest"), helpText(), {typeOption, abortOption, waitOption}, 1);
    if (const auto status = commandLine.parse(args)) {
        return *status;
    }
    // value(0) gives an empty string when there is no argument, so a missing DRIVE and an empty
    // one end in the same usage error.
    const QString name = commandLine.arguments().value(0);
    if (name.isEmpty()) {
        return Output::usageError(Translation::message("@info:shell", "no DRIVE given").toString());
    }
    const bool abort = commandLine.isSet(QStringLiteral("abort"));
    const QString type = commandLine.value(QStringLiteral("type"));
    // Tested before the type itself, so --abort with an unknown type complains of the combination,
    // not of the type.
    if (abort && commandLine.isSet(QStringLiteral("type"))) {
        return Output::usageError(Translation::message("@info:shell", "--abort takes no --type").toString());
    }
    // "long" is smartctl's own name for the extended test (smartctl -t long).
    const QString testType = type.isEmpty()              ? QStringLiteral("short")
        : type == QLatin1String("long") ? QStringLiteral("extended")
                                        : type;
    // The mapped name is checked, so "long" passes as "extended". The message quotes the type as
    // typed, escaped because it can hold anything.
    if (!abort && testType != QLatin1String("short") && testType != QLatin1String("extended")
        && testType != QLatin1String("conveyance")) {
        return Output::usageError(Translation::message("@info:shell", "unknown test type '%1' (short, extended, long or conveyance)")
                                      .arg(Output::escaped(type))
                                      .toString());
    }
    const bool wait = commandLine.isSet(QStringLiteral("wait"));

    const auto drives = MonitorClient::fetchDrives();
    const auto drive = drives ? MonitorClient::findDrive(*drives, name) : std::nullopt;
    // Covers both an unreachable monitor and a DRIVE without a single match. fetchDrives() or
    // findDrive() has already written its line on standard error, so nothing is added.
    if (!drive) {
        return 1;
    }
    const QString path = drive->properties.value(QStringLiteral("path")).toString();
    // Subscribed before the call, so no change after it is missed.
    std::unique_ptr<Follower> follower;
    if (wait) {
        follower = std::make_unique<Follower>(*drive, isatty(fileno(stdout)) == 1);
        if (!follower->isConnected()) {
            Output::printError(Translation::message("@info:shell", "cannot follow the self-test of %1")
                                   .arg(Output::escaped(path))
                                   .toString());
            return 1;
        }
    }
    // No value means success; any text, even an empty one, counts as failure. Both calls are
    // interactive, so polkit may ask for a password within the time limit.
    const std::optional<QString> error = abort
        ? MonitorClient::callHealth(*drive, QStringLiteral("AbortSelfTest"), callTimeoutMs, true)
        : MonitorClient::callHealth(*drive, QStringLiteral("StartSelfTest"), callTimeoutMs, true, {testType});
    if (error) {
        Output::printError((abort ? Translation::message("@info:shell", "cannot stop the self-test of %1: %2")
                                  : Translation::message("@info:shell", "cannot start the self-test of %1: %2"))
                               .arg(Output::escaped(path))
                               .arg(Output::escaped(*error))
                               .toString());
        return 1;
    }
    // Stopping ends here even with --wait: follow() is not entered, and the status is 0 as soon as
    // the monitor accepts the call.
    if (abort) {
        Output::printWrapped(stdout, Translation::message("@info:shell", "%1: the self-test was stopped.").arg(Output::escaped(path)).toString()
                          + QLatin1Char('\n'));
        return 0;
    }
    // The mapped type is the key into the minutes, so --type long finds the estimate under
    // "extended". The estimates come from the health data fetched before the call; without one for
    // this type the line leaves out the duration.
    Output::printWrapped(stdout, SelfTestText::startedLine(path, testType, drive->health.value(QStringLiteral("selfTestMinutes")).toMap()));
    // Without --wait, 0 says only that the test started; its outcome reaches the exit status
    // through follow() alone.
    if (!follower) {
        return 0;
    }
    return follower->follow();
}

#include "selftest.moc"
