// SPDX-License-Identifier: GPL-2.0-or-later
// Self-pipe for termination signals: the handler writes one byte, the event loop does the work.
#include "signalwatcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carries termination signals out of handler context into a Qt signal. The constructor opens the
// pipe, attaches a notifier to its read end and only then installs the handler, so the handler
// finds a usable write end; the destructor puts the default actions back before it closes
// anything. The descriptors sit at file scope because a plain C handler receives no object
// pointer.
int s_pipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber)
{
    // Only async-signal-safe work here: keep errno for the interrupted code and write one byte.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    // O_NONBLOCK serves both ends: a full pipe cannot block the handler, and readPipe() ends its
    // loop on an empty pipe instead of stalling the event loop.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::readPipe);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    if (s_pipe[0] < 0) {
        return;
    }
    // This has to precede the close calls, or a late signal would write to a closed or reused
    // descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    m_notifier.reset();
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

bool SignalWatcher::isValid() const
{
    return m_notifier != nullptr;
}

void SignalWatcher::readPipe()
{
    unsigned char byte = 0;
    while (::read(s_pipe[0], &byte, 1) == 1) {
        Q_EMIT terminationRequested(byte);
    }
}
