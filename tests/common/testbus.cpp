// SPDX-License-Identifier: GPL-2.0-or-later
// Starts dbus-daemon with a permissive private configuration and waits for it to listen.
#include "testbus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace {

// The default rules of the system bus: signals and replies flow, everything else is denied
// until a policy file punches a hole.
const char systemRules[] =
    "  <policy context=\"default\">\n"
    "    <allow user=\"*\"/>\n"
    "    <deny own=\"*\"/>\n"
    "    <deny send_type=\"method_call\"/>\n"
    "    <allow send_type=\"signal\"/>\n"
    "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
    "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
    "    <allow receive_type=\"method_call\"/>\n"
    "    <allow receive_type=\"method_return\"/>\n"
    "    <allow receive_type=\"error\"/>\n"
    "    <allow receive_type=\"signal\"/>\n"
    "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
    "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
    "  </policy>\n";

// Any client may own any name and send to any destination; the eavesdrop attributes extend this to
// messages addressed to somebody else.
const char openRules[] =
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n";

// The limits that the desktop's session.conf sets in place of the daemon's built-in ones, which
// are the system bus's (a session client may hold far more than 512 match rules, say).
const char sessionLimits[] =
    "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
    "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
    "  <limit name=\"max_message_size\">1000000000</limit>\n"
    "  <limit name=\"max_names_per_connection\">50000</limit>\n"
    "  <limit name=\"max_match_rules_per_connection\">50000</limit>\n"
    "  <limit name=\"max_replies_per_connection\">50000</limit>\n";

// Builds the whole bus.conf text. The kind decides only whether the session limits go in; the type
// element says session for both kinds.
QString configFor(TestBus::Kind kind, const QString &socketDir, const QStringList &serviceDirs,
                  TestBus::Policy policy, const QStringList &policyDirs)
{
    QString extra;
    if (kind == TestBus::Kind::Session) {
        extra += QLatin1String(sessionLimits);
    }
    for (const QString &dir : serviceDirs) {
        // Paths are escaped because they land in XML, where a bare & in a folder name would make
        // the file malformed.
        extra += QStringLiteral("  <servicedir>%1</servicedir>\n").arg(dir.toHtmlEscaped());
    }
    // In dbus-daemon a later matching rule overrides an earlier one, so the default policy has to
    // come before the included files that make exceptions to it.
    extra += QLatin1String(policy == TestBus::Policy::SystemRules ? systemRules : openRules);
    for (const QString &dir : policyDirs) {
        extra += QStringLiteral("  <includedir>%1</includedir>\n").arg(dir.toHtmlEscaped());
    }
    // With unix:dir the daemon picks a socket name of its own in the folder, so the address is
    // known only once it has printed it. The two-argument arg() fills both markers in one pass, so
    // a "%1" inside a path in extra is left alone.
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "%2"
               "</busconfig>\n")
        .arg(socketDir.toHtmlEscaped(), extra);
}

} // namespace

// Writes the configuration, starts the daemon and reads back its address. A step that fails
// returns early with m_address still empty, which isValid() reports, and with the environment
// untouched. The connection name carries a fresh UUID because Qt keeps connections by name for the
// whole process, and two TestBus objects must not share one.
TestBus::TestBus(Kind kind, const QStringList &serviceDirs, Policy policy, const QStringList &policyDirs)
    : m_kind(kind)
    , m_connectionName(QStringLiteral("testbus-") + QUuid::createUuid().toString(QUuid::Id128))
{
    if (!m_dir.isValid()) {
        return;
    }
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(configFor(m_kind, m_dir.path(), serviceDirs, policy, policyDirs).toUtf8()) < 0) {
        return;
    }
    // Closing flushes the text, which the daemon is about to read from disk.
    config.close();
    if (policy == Policy::SystemRules) {
        // Let other users reach the socket, as they reach the real system bus.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFileDevice::ReadOther
                                                | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }

    // A file, not a pipe: a pipe nobody read would fill and stall the daemon.
    m_daemon.setStandardErrorFile(m_dir.filePath(QStringLiteral("daemon.log")));
    // --nofork keeps the daemon as the direct child, so that state(), terminate() and kill() act
    // on the daemon itself.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        return;
    }
    QByteArray line;
    QDeadlineTimer deadline(10000);
    // The address may arrive in pieces, so output is gathered up to the newline. Waiting in slices
    // of 100 ms lets the loop notice a daemon that has exited, such as one that rejects its
    // configuration, well before the 10 seconds are over.
    while (!line.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(100);
        line += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(line.trimmed());
    if (m_address.isEmpty()) {
        return;
    }
    qputenv(m_kind == Kind::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
}

// Each process gets 5 seconds to end after terminate() and is killed after that. m_dir is declared
// before m_daemon and so destroyed after it: the folder with the socket and the log outlives the
// daemon.
TestBus::~TestBus()
{
    for (auto &mock : m_mocks) {
        mock->terminate();
        if (!mock->waitForFinished(5000)) {
            mock->kill();
            mock->waitForFinished(5000);
        }
    }
    m_mocks.clear();
    // Qt holds a named connection in a process-wide table until it is disconnected by that name.
    QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

// The address stays set when the daemon dies later, so the process state is checked too.
bool TestBus::isValid() const
{
    return !m_address.isEmpty() && m_daemon.state() == QProcess::Running;
}

QString TestBus::address() const
{
    return m_address;
}

// The first call opens the connection; later calls find it by its name and share it, so polling in
// waitForName() does not open new ones.
QDBusConnection TestBus::connection() const
{
    return QDBusConnection::connectToBus(m_address, m_connectionName);
}

// The process moves into m_mocks only once its name is on the bus; before that the local pointer
// owns it, and a failed start is killed and destroyed here. busName must be free beforehand, since
// a name that somebody else already owns ends the wait at once.
QProcess *TestBus::startMock(const QString &templateName, const QString &busName, const QStringList &extraArgs)
{
    auto mock = std::make_unique<QProcess>();
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock")};
    // The mock finds this bus through the address variable set by the constructor, which child
    // processes inherit; the flag selects which of the two variables counts.
    if (m_kind == Kind::System) {
        args << QStringLiteral("--system");
    }
    args << QStringLiteral("--template") << templateName << extraArgs;
    mock->start(QStringLiteral("/usr/bin/python3"), args);
    if (!mock->waitForStarted(10000) || !waitForName(busName)) {
        mock->kill();
        mock->waitForFinished(5000);
        return nullptr;
    }
    m_mocks.push_back(std::move(mock));
    return m_mocks.back().get();
}

// Does nothing for a process that is not in m_mocks.
void TestBus::stopMock(QProcess *mock, const QString &busName)
{
    for (auto it = m_mocks.begin(); it != m_mocks.end(); ++it) {
        if (it->get() != mock) {
            continue;
        }
        mock->terminate();
        if (!mock->waitForFinished(5000)) {
            mock->kill();
            mock->waitForFinished(5000);
        }
        // This destroys the QProcess, so the caller's pointer is dangling from here on. The
        // iterator is invalid as well, which is why the loop is left right after.
        m_mocks.erase(it);
        waitForName(busName, false);
        return;
    }
}

// Polls every 20 ms until the ownership of name equals owned, and returns false on timeout. A
// timeoutMs of 0 has expired before the first look and gives false.
bool TestBus::waitForName(const QString &name, bool owned, int timeoutMs) const
{
    const QDBusConnection bus = connection();
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The connection test comes first because interface() is null on a connection that was
        // never made.
        if (bus.isConnected() && bus.interface()->isServiceRegistered(name).value() == owned) {
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}
