// One call: validate the device name, ask polkit for the caller, run smartctl twice, reply once.
#include "smartctlhelper.h"

#include <translation.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString actionName = QStringLiteral("org.orvo.hubd.smart.smartctl");
const QString errorPrefix = QStringLiteral("org.orvo.hubd.smart.Error.");
constexpr qint64 maxOutputBytes = 16 * 1024 * 1024;
// Long enough for a person to answer the authentication dialog; the client waits longer still.
constexpr int polkitTimeoutMs = 2 * 60 * 1000;
constexpr uint allowUserInteraction = 0x1;

using StringMap = QMap<QString, QString>;

QString error(const char *name)
{
    return errorPrefix + QLatin1String(name);
}

// A bare node name in the device folder that is a block device itself (lstat: links refused).
// Returns the problem, or an empty string when the name is acceptable.
QString checkDeviceName(const QVariant &value, const QString &deviceDirectory, QString *devicePath)
{
    if (value.userType() != QMetaType::QString) {
        return QStringLiteral("deviceName must be a string");
    }
    const QString name = value.toString();
    if (name.isEmpty()) {
        return QStringLiteral("deviceName is empty");
    }
    if (name.toUtf8().size() > 255) {
        return QStringLiteral("deviceName is longer than 255 bytes");
    }
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('-'))) {
        return QStringLiteral("deviceName \"%1\" is not a bare device node name").arg(name);
    }
    for (const QChar c : name) {
        if (!c.isPrint()) {
            return QStringLiteral("deviceName contains a character that is not printable");
        }
    }
    const QString path = deviceDirectory + QLatin1Char('/') + name;
    struct stat status;
    if (lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISBLK(status.st_mode)) {
        return QStringLiteral("%1 is not a block device").arg(path);
    }
    *devicePath = path;
    return {};
}

// One run of a program, killed when it outlives its time or writes more than maxOutputBytes.
// Started with posix_spawn (no copy of the helper's memory, unlike a fork) and watched through
// a pidfd: a run costs little more than the program's own time, which matters with one run
// after another for every drive.
class BoundedRun : public QObject
{
public:
    struct Result {
        bool ok = false;
        int exitCode = 0;
        QByteArray output;
        QString problem;
    };
    using Done = std::function<void(const Result &)>;

    BoundedRun(const QString &program, const QStringList &arguments, int timeoutMs, Done done, QObject *parent)
        : QObject(parent)
        , m_program(program)
        , m_done(std::move(done))
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this, timeoutMs] {
            fail(QStringLiteral("%1 did not finish within %2 s").arg(m_program).arg(timeoutMs / 1000.0));
        });
        const QString problem = spawn(arguments);
        if (!problem.isEmpty()) {
            // Like every other outcome, reported from the event loop.
            QMetaObject::invokeMethod(this, [this, problem] { finish(problem, 0); }, Qt::QueuedConnection);
            return;
        }
        m_timer.start(timeoutMs);
    }

    ~BoundedRun() override
    {
        if (m_pid > 0) { // the helper is going away mid-run: leave nothing behind
            ::kill(m_pid, SIGKILL);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        closeOutput();
        if (m_exitFd >= 0) {
            m_exitNotifier.reset();
            ::close(m_exitFd);
        }
    }

private:
    QString spawn(const QStringList &arguments)
    {
        const auto failure = [this](int error) {
            return QStringLiteral("%1 could not be started: %2").arg(m_program, QString::fromLocal8Bit(strerror(error)));
        };
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            return failure(errno);
        }
        // Only our end is non-blocking; the program writes to a blocking pipe.
        fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, "/");
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const QByteArray program = QFile::encodeName(m_program);
        QByteArrayList argumentBytes{program};
        for (const QString &argument : arguments) {
            argumentBytes.append(QFile::encodeName(argument));
        }
        std::vector<char *> argv;
        for (QByteArray &argument : argumentBytes) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char locale[] = "LC_ALL=C";
        char *environment[] = {path, locale, nullptr};

        const int error = posix_spawn(&m_pid, program.constData(), &actions, &attributes, argv.data(), environment);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (error != 0) {
            m_pid = 0;
            ::close(output[0]);
            return failure(error);
        }

        m_outputFd = output[0];
        m_outputNotifier = std::make_unique<QSocketNotifier>(m_outputFd, QSocketNotifier::Read);
        connect(m_outputNotifier.get(), &QSocketNotifier::activated, this, [this] { collect(); });
        m_exitFd = int(syscall(SYS_pidfd_open, m_pid, 0));
        if (m_exitFd >= 0) {
            m_exitNotifier = std::make_unique<QSocketNotifier>(m_exitFd, QSocketNotifier::Read);
            connect(m_exitNotifier.get(), &QSocketNotifier::activated, this, [this] { reap(); });
        } else { // a kernel without pidfds: look now and then
            connect(&m_reapTimer, &QTimer::timeout, this, [this] { reap(); });
            m_reapTimer.start(10);
        }
        return {};
    }

    // Reads what the program wrote so far; at the end of its output, stops watching it.
    void collect()
    {
        char buffer[65536];
        while (m_outputFd >= 0) {
            const ssize_t length = ::read(m_outputFd, buffer, sizeof buffer);
            if (length < 0 && errno == EINTR) {
                continue;
            }
            if (length <= 0) {
                if (length == 0 || errno != EAGAIN) {
                    closeOutput();
                }
                return;
            }
            m_output.append(buffer, int(length));
            if (m_output.size() > maxOutputBytes) {
                fail(QStringLiteral("%1 wrote more than %2 bytes").arg(m_program).arg(maxOutputBytes));
                closeOutput();
            }
        }
    }

    void closeOutput()
    {
        if (m_outputFd >= 0) {
            m_outputNotifier.reset();
            ::close(m_outputFd);
            m_outputFd = -1;
        }
    }

    void reap()
    {
        if (m_pid <= 0) {
            return; // already reaped; waitpid(0) would take another run's child
        }
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (pid == 0) {
            return; // not yet (the fallback timer looked too early)
        }
        m_pid = 0;
        m_reapTimer.stop();
        if (m_exitNotifier) {
            m_exitNotifier->setEnabled(false);
        }
        collect(); // what is still in the pipe
        if (pid < 0) {
            finish(QStringLiteral("%1 could not be waited for: %2").arg(m_program, QString::fromLocal8Bit(strerror(errno))), 0);
        } else if (WIFSIGNALED(status)) {
            finish(QStringLiteral("%1 crashed").arg(m_program), 0);
        } else {
            finish(QString(), WEXITSTATUS(status));
        }
    }

    // Kills the run; the problem given first is the one reported once the process is gone.
    void fail(const QString &problem)
    {
        if (m_problem.isEmpty()) {
            m_problem = problem;
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
        }
    }

    void finish(const QString &problem, int exitCode)
    {
        if (!m_done) {
            return;
        }
        m_timer.stop();
        Result result;
        result.problem = m_problem.isEmpty() ? problem : m_problem;
        result.ok = result.problem.isEmpty();
        result.exitCode = exitCode;
        result.output = result.ok ? m_output : QByteArray();
        const Done done = std::move(m_done);
        m_done = nullptr;
        deleteLater();
        done(result);
    }

    const QString m_program;
    Done m_done;
    pid_t m_pid = 0;
    int m_outputFd = -1;
    int m_exitFd = -1;
    std::unique_ptr<QSocketNotifier> m_outputNotifier;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    QTimer m_timer;
    QTimer m_reapTimer;
    QByteArray m_output;
    QString m_problem;
};

// The life of one performAction call after its arguments were found sound.
class Call : public QObject
{
public:
    Call(const QDBusConnection &bus, const QDBusMessage &request, const QString &devicePath,
         const SmartctlHelper::Options &options, std::function<void()> ended, QObject *parent)
        : QObject(parent)
        , m_bus(bus)
        , m_request(request)
        , m_devicePath(devicePath)
        , m_options(options)
        , m_ended(std::move(ended))
    {
        authorize();
    }

private:
    void authorize()
    {
        QDBusMessage check = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
            QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
        QDBusArgument subject;
        subject.beginStructure();
        subject << QStringLiteral("system-bus-name")
                << QVariantMap{{QStringLiteral("name"), QVariant::fromValue(m_request.service())}};
        subject.endStructure();
        // Our own text with the path we checked; whatever the caller put in its details is ignored.
        const QString message =
            Translation::message("@label description of authentication request to read SMART data. %1 is a device "
                                 "path e.g. /dev/sda",
                                 "Read SMART report for storage device %1")
                .arg(m_devicePath)
                .toString();
        const StringMap details{{QStringLiteral("polkit.message"), message}};
        check << QVariant::fromValue(subject) << actionName << QVariant::fromValue(details)
              << allowUserInteraction << QString();

        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(check, polkitTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            bool authorized = false;
            if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("(bba{ss})")) {
                const QDBusArgument result = reply.arguments().at(0).value<QDBusArgument>();
                bool challenge = false;
                StringMap resultDetails;
                result.beginStructure();
                result >> authorized >> challenge >> resultDetails;
                result.endStructure();
            }
            if (!authorized) {
                const QString why = reply.type() == QDBusMessage::ErrorMessage
                    ? QStringLiteral("polkit did not answer: %1").arg(reply.errorMessage())
                    : QStringLiteral("Not authorized to read SMART data");
                endWithError(error("NotAuthorized"), why);
                return;
            }
            readJsonReport();
        });
    }

    void readJsonReport()
    {
        run({QStringLiteral("--all"), QStringLiteral("--json=c"), m_devicePath}, [this](const BoundedRun::Result &json) {
            if (!json.ok) {
                endWithError(error("Failed"), json.problem);
                return;
            }
            // A failing text report still leaves the JSON report, which is what the monitor judges.
            run({QStringLiteral("--all"), m_devicePath}, [this, json](const BoundedRun::Result &text) {
                QVariantMap reply{{QStringLiteral("exitCode"), json.exitCode}, {QStringLiteral("data"), json.output}};
                if (text.ok) {
                    reply.insert(QStringLiteral("cliData"), QString::fromUtf8(text.output));
                }
                end(m_request.createReply(QVariant(reply)));
            });
        });
    }

    void run(const QStringList &arguments, BoundedRun::Done done)
    {
        new BoundedRun(m_options.smartctl, arguments, m_options.smartctlTimeoutMs, std::move(done), this);
    }

    void endWithError(const QString &name, const QString &text)
    {
        end(m_request.createErrorReply(name, text));
    }

    void end(const QDBusMessage &reply)
    {
        m_bus.send(reply);
        m_ended();
        deleteLater();
    }

    QDBusConnection m_bus;
    const QDBusMessage m_request;
    const QString m_devicePath;
    const SmartctlHelper::Options m_options;
    const std::function<void()> m_ended;
};

} // namespace

SmartctlHelper::SmartctlHelper(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    qDBusRegisterMetaType<StringMap>();
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &SmartctlHelper::idle);
    if (m_options.idleExitMs > 0) {
        m_idleTimer.start(m_options.idleExitMs);
    }
}

QVariantMap SmartctlHelper::performAction(const QString &action, const QVariantMap &arguments, const QVariantMap &)
{
    if (action != actionName) {
        sendErrorReply(error("UnknownAction"), QStringLiteral("Unknown action \"%1\"").arg(action));
        return {};
    }
    QString devicePath;
    const QString problem =
        checkDeviceName(arguments.value(QStringLiteral("deviceName")), m_options.deviceDirectory, &devicePath);
    if (!problem.isEmpty()) {
        sendErrorReply(error("InvalidArgument"), problem);
        return {};
    }
    setDelayedReply(true);
    callStarted();
    new Call(connection(), message(), devicePath, m_options, [this] { callEnded(); }, this);
    return {};
}

void SmartctlHelper::callStarted()
{
    ++m_activeCalls;
    m_idleTimer.stop();
}

void SmartctlHelper::callEnded()
{
    if (--m_activeCalls > 0) {
        return;
    }
    if (m_draining) {
        Q_EMIT drained();
    } else if (m_options.idleExitMs > 0) {
        m_idleTimer.start(m_options.idleExitMs);
    }
}

void SmartctlHelper::drain()
{
    m_draining = true;
    m_idleTimer.stop();
    // Calls that reached us before the name was released are already posted to this thread:
    // a queued check runs after them, so it counts the calls they started.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_activeCalls == 0) {
                Q_EMIT drained();
            }
        },
        Qt::QueuedConnection);
}
