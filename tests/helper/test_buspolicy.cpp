// SPDX-License-Identifier: GPL-2.0-or-later
// The helper's system bus policy file under the system bus's default rules: root owns the name,
// any user may call performAction, and nothing else of the helper is open to other users.
#include <testbus.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// Starts the helper as root on a private bus that loads the policy folder, then makes D-Bus calls
// as the user nobody and compares what comes back. The bus has to be up before the helper, which
// claims its name there. Each row is one run of callScript in a process of its own, and the error
// name it prints tells how far the call got: a name under the helper's own prefix means the helper
// answered, AccessDenied that the policy stopped the call.
const QString helperName = QStringLiteral("org.orvo.hubd.smart");

// One call made by another user, printing the D-Bus error name, or "ok".
const char callScript[] = R"(
import sys
from gi.repository import Gio, GLib
address, destination, path, interface, member, arguments = sys.argv[1:]
flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
try:
    bus.call_sync(destination, path, interface, member, GLib.Variant.parse(None, arguments, None, None),
                  None, Gio.DBusCallFlags.NONE, 10000, None)
    print('ok')
except GLib.Error as error:
    print(Gio.DBusError.get_remote_error(error))
)";

} // namespace

class TestBusPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips every row: without root neither the helper's user nor runuser's switch
        // to nobody would be right.
        if (geteuid() != 0 || !getpwnam("nobody")) {
            QSKIP("needs root, to run the helper as root and the callers as the user nobody");
        }
        QVERIFY(m_dir.isValid());
        // The empty list names no service folder, so the bus has nothing to activate the helper
        // from; the process started below must last for all rows.
        m_bus = std::make_unique<TestBus>(TestBus::Kind::System, QStringList(), TestBus::Policy::SystemRules,
                                          QStringList{QStringLiteral(DISKHEALTH_SYSTEM_POLICY_DIR)});
        QVERIFY(m_bus->isValid());
        m_helper.setProcessChannelMode(QProcess::ForwardedChannels);
        m_helper.start(QStringLiteral(DISKHEALTH_HELPER),
                       {QStringLiteral("--dev-dir"), m_dir.path(), QStringLiteral("--idle-exit"), QStringLiteral("0")});
        QVERIFY(m_helper.waitForStarted());
        // Rows must not start before the name is owned, or their calls would find no helper to
        // answer them.
        QVERIFY2(m_bus->waitForName(helperName), "root may own the helper's name");
    }

    void cleanupTestCase()
    {
        // Ends the helper while its bus still runs. If initTestCase skipped, no process was
        // started and both calls do nothing.
        m_helper.kill();
        m_helper.waitForFinished();
    }

    // The first five columns go to callScript as its arguments after the bus address, in this
    // order; arguments is GVariant text, which the script parses into the call's parameters.
    void otherUsers_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("outcome");

        // The helper itself answers: the bus let the call through to it.
        QTest::newRow("performAction reaches the helper")
            << helperName << "/" << helperName << "performAction"
            << "('org.orvo.hubd.smart.smartctl', {'deviceName': <'../sda'>}, @a{sv} {})"
            << "org.orvo.hubd.smart.Error.InvalidArgument";
        QTest::newRow("introspection") << helperName << "/"
                                       << "org.freedesktop.DBus.Introspectable"
                                       << "Introspect"
                                       << "()"
                                       << "ok";
        // The same destination and path as the introspection row, so the interface alone makes the
        // difference between "ok" and a refusal.
        QTest::newRow("properties are closed")
            << helperName << "/"
            << "org.freedesktop.DBus.Properties"
            << "GetAll"
            << "('org.orvo.hubd.smart',)"
            << "org.freedesktop.DBus.Error.AccessDenied";
        QTest::newRow("owning the name is root's")
            << "org.freedesktop.DBus"
            << "/org/freedesktop/DBus"
            << "org.freedesktop.DBus"
            << "RequestName"
            << "('org.orvo.hubd.smart', uint32 4)"
            << "org.freedesktop.DBus.Error.AccessDenied";
    }

    void otherUsers()
    {
        QFETCH(QString, destination);
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, member);
        QFETCH(QString, arguments);
        QFETCH(QString, outcome);

        QProcess caller;
        caller.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Only root may switch users with runuser without a password. The "--" ends runuser's own
        // options, so that "-c" reaches python3. The script unpacks exactly six values, from the
        // address to the arguments; one more or less ends it with an exception.
        caller.start(QStringLiteral("runuser"),
                     {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                      QStringLiteral("-c"), QString::fromLatin1(callScript), m_bus->address(), destination, path,
                      interface, member, arguments});
        // Longer than the 10 s the script gives its call, so a helper that does not answer shows
        // up as a wrong outcome rather than as a caller that hangs.
        QVERIFY(caller.waitForFinished(30000));
        // A refused call still exits with 0, as the script catches its error. Another code means
        // that the script broke earlier, such as when connecting, and that its output says nothing
        // about the policy.
        QCOMPARE(caller.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(caller.readAllStandardOutput().trimmed()), outcome);
    }

private:
    // Members are destroyed in reverse order: the helper's process, then its bus, then the folder
    // it was given.
    QTemporaryDir m_dir;
    std::unique_ptr<TestBus> m_bus;
    QProcess m_helper;
};

QTEST_GUILESS_MAIN(TestBusPolicy)
#include "test_buspolicy.moc"
