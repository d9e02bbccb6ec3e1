// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the mock's call log (a(tav)) and makes it emit the service's signals.
#include "notificationmock.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Runs a mock notification daemon as a process on the caller's bus and talks to it through the
// mock's control interface: GetMethodCalls returns what clients sent, EmitSignal makes the daemon
// send a signal. notifyCalls() and closeCalls() both read through methodCalls(), which fetches the
// log afresh, so results are never cached. The bus is held by reference and has to outlive this
// object, whose destructor still uses it.
const QString busName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// Values nested in a variant arrive as QDBusArgument; the Notify signature says what they are.
template<typename T>
T unwrap(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<T>(value.value<QDBusArgument>());
    }
    return value.value<T>();
}

} // namespace

NotificationMock::NotificationMock(TestBus &bus, const QStringList &capabilities)
    : m_bus(bus)
{
    QStringList args;
    if (!capabilities.isEmpty()) {
        // The list becomes one space-separated string: {"body", "actions"} is passed as
        // {"capabilities":"body actions"}.
        const QJsonObject parameters{{QStringLiteral("capabilities"), capabilities.join(QLatin1Char(' '))}};
        args << QStringLiteral("-p") << QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact));
    }
    m_process = m_bus.startMock(QStringLiteral("notification_daemon"), busName, args);
}

NotificationMock::~NotificationMock()
{
    stop();
}

bool NotificationMock::isValid() const
{
    return m_process != nullptr;
}

void NotificationMock::stop()
{
    // Clearing the pointer makes a second call harmless, so a test may stop the daemon itself and
    // the destructor can still run.
    if (m_process) {
        m_bus.stopMock(m_process, busName);
        m_process = nullptr;
    }
}

QList<QVariantList> NotificationMock::methodCalls(const QString &method) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath, mockInterface,
                                                       QStringLiteral("GetMethodCalls"));
    call << method;
    const QDBusMessage reply = m_bus.connection().call(call);
    QList<QVariantList> calls;
    // An error reply gives an empty list, which callers cannot tell from a log without matching
    // calls.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return calls;
    }
    const QDBusArgument log = reply.arguments().value(0).value<QDBusArgument>();
    log.beginArray();
    while (!log.atEnd()) {
        qulonglong timestamp = 0;
        QVariantList args;
        log.beginStructure();
        // Fields come off the argument in order, so the timestamp has to be read to reach the
        // arguments, though it is dropped.
        log >> timestamp >> args;
        log.endStructure();
        calls << args;
    }
    log.endArray();
    return calls;
}

QList<NotificationMock::NotifyCall> NotificationMock::notifyCalls() const
{
    QList<NotifyCall> result;
    for (const QVariantList &args : methodCalls(QStringLiteral("Notify"))) {
        // Notify takes eight arguments; the at() calls below need all of them to be there.
        if (args.size() != 8) {
            continue;
        }
        NotifyCall call;
        call.appName = args.at(0).toString();
        call.replacesId = args.at(1).toUInt();
        call.icon = args.at(2).toString();
        call.summary = args.at(3).toString();
        call.body = args.at(4).toString();
        call.actions = unwrap<QStringList>(args.at(5));
        call.hints = unwrap<QVariantMap>(args.at(6));
        call.timeout = args.at(7).toInt();
        result << call;
    }
    return result;
}

QList<uint> NotificationMock::closeCalls() const
{
    QList<uint> ids;
    for (const QVariantList &args : methodCalls(QStringLiteral("CloseNotification"))) {
        ids << args.value(0).toUInt();
    }
    return ids;
}

void NotificationMock::emitClosed(uint id, uint reason) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath, mockInterface, QStringLiteral("EmitSignal"));
    // The signature describes the list item by item: "uu" for two unsigned integers here, "us" for
    // an id and a string in emitActionInvoked().
    call << QString() << QStringLiteral("NotificationClosed") << QStringLiteral("uu") << QVariantList{id, reason};
    m_bus.connection().call(call);
}

void NotificationMock::emitActionInvoked(uint id, const QString &actionKey) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath, mockInterface, QStringLiteral("EmitSignal"));
    call << QString() << QStringLiteral("ActionInvoked") << QStringLiteral("us") << QVariantList{id, actionKey};
    m_bus.connection().call(call);
}
