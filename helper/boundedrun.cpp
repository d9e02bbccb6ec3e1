// SPDX-License-Identifier: GPL-2.0-or-later
// Starting, watching and ending one program run: posix_spawn, a pidfd, and the run's process group.
#include "boundedrun.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(runTimes, "org.orvo.hubd.smart.runs", QtInfoMsg)

qint64 wallClockUs()
{
    if (!runTimes().isDebugEnabled()) {
        return 0;
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

BoundedRun::BoundedRun(const QString &program, const QStringList &arguments, const Limits &limits, Done done,
                       QObject *parent)
    : QObject(parent)
    , m_program(program)
    , m_limits(limits)
    , m_done(std::move(done))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("%1 did not finish within %2 s").arg(m_program).arg(m_limits.timeoutMs / 1000.0));
    });
    const QString problem = spawn(arguments);
    if (!problem.isEmpty()) {
        // Like every other outcome, reported from the event loop.
        QMetaObject::invokeMethod(this, [this, problem] { finish(problem, 0); }, Qt::QueuedConnection);
        return;
    }
    m_timer.start(m_limits.timeoutMs);
}

BoundedRun::~BoundedRun()
{
    killAndReap(); // going away mid-run: leave nothing behind
    closeOutput();
    if (m_exitFd >= 0) {
        m_exitNotifier.reset();
        ::close(m_exitFd);
    }
}

void BoundedRun::cancel()
{
    m_done = nullptr;
    m_timer.stop();
    m_reapTimer.stop();
    killAndReap();
    closeOutput();
    if (m_exitNotifier) {
        m_exitNotifier->setEnabled(false);
    }
}

void BoundedRun::killAndReap()
{
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
    }
}

QString BoundedRun::spawn(const QStringList &arguments)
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
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Descriptors from 3 up are closed whatever their flags: the helper may have inherited some
    // without close-on-exec from whoever started it, and a library may open one.
    int error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    error = error ? error : posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    error = error ? error : posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    error = error ? error : posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    error = error ? error : posix_spawn_file_actions_addchdir_np(&actions, "/");
    error = error ? error : posix_spawnattr_setsigmask(&attributes, &none);
    error = error ? error : posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own (group id = its pid), so that one kill reaches whatever it starts.
    error = error ? error : posix_spawnattr_setpgroup(&attributes, 0);
    error = error
        ? error
        : posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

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

    if (error == 0) {
        m_spawnBeganUs = wallClockUs();
        error = posix_spawn(&m_pid, program.constData(), &actions, &attributes, argv.data(), environment);
        m_spawnEndedUs = wallClockUs();
    }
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
void BoundedRun::collect()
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
        if (m_output.size() > m_limits.maxOutputBytes) {
            fail(QStringLiteral("%1 wrote more than %2 bytes").arg(m_program).arg(m_limits.maxOutputBytes));
            closeOutput();
        }
    }
}

void BoundedRun::closeOutput()
{
    if (m_outputFd >= 0) {
        m_outputNotifier.reset();
        ::close(m_outputFd);
        m_outputFd = -1;
    }
}

void BoundedRun::reap()
{
    if (m_pid <= 0) {
        return; // already reaped; waitpid(0) would take another run's child
    }
    siginfo_t info;
    info.si_pid = 0;
    int looked;
    while ((looked = waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
    }
    if (looked == 0 && info.si_pid == 0) {
        return; // not yet (the fallback timer looked too early)
    }
    m_exitSeenUs = wallClockUs();
    // Until it is reaped, the ended program keeps its pid, and so its group id, from being reused:
    // what it left running in its group goes now.
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    m_pid = 0;
    m_reapTimer.stop();
    if (m_exitNotifier) {
        m_exitNotifier->setEnabled(false);
    }
    collect(); // what is still in the pipe
    qCDebug(runTimes, "run %d spawn %lld %lld exited %lld reaped %lld", int(pid), m_spawnBeganUs, m_spawnEndedUs,
            m_exitSeenUs, wallClockUs());
    if (pid < 0) {
        finish(QStringLiteral("%1 could not be waited for: %2").arg(m_program, QString::fromLocal8Bit(strerror(errno))), 0);
    } else if (WIFSIGNALED(status)) {
        finish(QStringLiteral("%1 crashed").arg(m_program), 0);
    } else {
        finish(QString(), WEXITSTATUS(status));
    }
}

// Kills the run; the problem given first is the one reported once the process is gone.
void BoundedRun::fail(const QString &problem)
{
    if (m_problem.isEmpty()) {
        m_problem = problem;
    }
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
    }
}

void BoundedRun::finish(const QString &problem, int exitCode)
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
