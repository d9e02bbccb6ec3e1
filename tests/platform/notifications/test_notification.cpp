// SPDX-License-Identifier: GPL-2.0-or-later
// The notification layer against python-dbusmock's notification daemon on a private session bus.
#include "notificationmock.h"

#include <notification.h>
#include <translation.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Sends Notification objects to a mock daemon and checks both what arrives there and how the
// objects react to its signals. The tests share one session bus, made in initTestCase(), but start
// their own daemon, whose ids count from 1. The usual order is to send, wait for Notify in the
// mock's log, then call settle() so that the reply carrying the id has arrived before a signal or
// close() depends on it. Notifications delete themselves once closed, so they live on the heap and
// are watched through a QPointer.
const QString markupText = QStringLiteral("<emphasis>A &amp; B &lt;1&gt;</emphasis> at <filename>/dev/sda</filename>");

// Lets every answer the service has already sent reach its receiver.
void settle()
{
    // A blocking round trip works as a barrier: messages from one sender arrive in order, so
    // replies sent before this one are already in. The result is ignored, so an error reply when
    // no service is running does no harm. processEvents() then delivers what is queued.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
    QCoreApplication::processEvents();
}

} // namespace

class TestNotification : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sendsEvent_data();
    void sendsEvent();
    void followsOnlyItsOwnId();
    void closeTakesItDown_data();
    void closeTakesItDown();
    void withoutService_data();
    void withoutService();
    void serviceLeaving_data();
    void serviceLeaving();

private:
    std::unique_ptr<TestBus> m_bus;
};

void TestNotification::initTestCase()
{
    // Has to come before the first use of QDBusConnection::sessionBus(), which connects once and
    // keeps that connection.
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    Notification::setEventDirectory(QStringLiteral(DISKHEALTH_EVENT_DIR));
}

void TestNotification::sendsEvent_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("eventId");
    QTest::addColumn<bool>("persistent");
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<int>("urgency");
    QTest::addColumn<QString>("category");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("body");

    const QString component = QStringLiteral("org.orvo.hubd.smart");
    const QString event = QStringLiteral("imminentDeviceFailure");
    const QString rich = Translation::renderMarkup(markupText, Translation::Format::RichText);
    const QString plain = Translation::renderMarkup(markupText, Translation::Format::PlainText);
    // If both renderings were equal, the body column could not show which format was chosen.
    QVERIFY(rich != plain);
    // An empty list leaves the daemon its default capabilities, body-markup among them, so the
    // rich text is expected. Persistent goes with time-out 0 (never expires).
    QTest::newRow("persistent, markup") << component << event << true << QStringList() << "Disk Health" << 2
                                        << "device.error" << 0 << rich;
    // Without body-markup the text has to arrive plain. A notification that is not persistent
    // sends -1, which leaves the time-out to the daemon.
    QTest::newRow("expiring, plain") << component << event << false << QStringList{QStringLiteral("body")}
                                     << "Disk Health" << 2 << "device.error" << -1 << plain;
    // The component is known, so its display name still applies; urgency falls back to 1 and the
    // category to empty.
    QTest::newRow("unknown event") << component << "somethingElse" << true << QStringList() << "Disk Health" << 1
                                   << QString() << 0 << rich;
    // With nothing to read a display name from, the component name itself is the application name.
    QTest::newRow("no event file") << "org.example.none" << event << true << QStringList() << "org.example.none"
                                   << 1 << QString() << 0 << rich;
}

void TestNotification::sendsEvent()
{
    QFETCH(QString, component);
    QFETCH(QString, eventId);
    QFETCH(bool, persistent);
    QFETCH(QStringList, capabilities);

    NotificationMock mock(*m_bus, capabilities);
    QVERIFY(mock.isValid());
    auto *notification = new Notification(eventId, persistent ? Notification::Persistent : Notification::NoFlags);
    QPointer<Notification> guard(notification);
    notification->setComponentName(component);
    notification->setIconName(QStringLiteral("data-warning"));
    notification->setTitle(QStringLiteral("Title & <b>"));
    notification->setText(markupText);
    notification->setActions({QStringLiteral("Manage"), QStringLiteral("Later")});
    notification->sendEvent();
    notification->sendEvent(); // a second send is ignored

    QTRY_COMPARE(mock.notifyCalls().size(), 1);
    // The wait above ends at the first Notify; settling and counting again catches one from the
    // second send that arrives a little later.
    settle();
    QCOMPARE(mock.notifyCalls().size(), 1);
    const NotificationMock::NotifyCall call = mock.notifyCalls().constFirst();
    QTEST(call.appName, "appName");
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.icon, QStringLiteral("data-warning"));
    QCOMPARE(call.summary, QStringLiteral("Title & <b>"));
    QTEST(call.body, "body");
    // Keys are positions counted from 1, each followed by its label: "Manage" at index 0 goes out
    // as "1".
    QCOMPARE(call.actions, QStringList({"1", "Manage", "2", "Later"}));
    // The notification specification makes urgency a byte. The type is checked by itself because
    // the value alone would look the same if sent as a wider integer.
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).userType(), int(QMetaType::UChar));
    QTEST(int(call.hints.value(QStringLiteral("urgency")).value<uchar>()), "urgency");
    QTEST(call.hints.value(QStringLiteral("category")).toString(), "category");
    QTEST(call.timeout, "timeout");

    notification->close();
    QTRY_VERIFY(guard.isNull());
}

void TestNotification::followsOnlyItsOwnId()
{
    NotificationMock mock(*m_bus);
    QVERIFY(mock.isValid());
    // Another client's notification takes id 1; ours gets 2.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"))
        << QString() << 0u << QString() << QString() << QString() << QStringList() << QVariantMap() << -1);
    auto *notification = new Notification(QStringLiteral("imminentDeviceFailure"), Notification::Persistent);
    notification->setComponentName(QStringLiteral("org.orvo.hubd.smart"));
    notification->setActions({QStringLiteral("Manage")});
    const QPointer<Notification> guard(notification);
    QSignalSpy closed(notification, &Notification::closed);
    QSignalSpy activated(notification, &Notification::actionActivated);
    notification->sendEvent();
    // Two calls, because the log also holds the other client's Notify.
    QTRY_COMPARE(mock.notifyCalls().size(), 2);
    settle();

    // The signals to be ignored go out ahead of the valid one. They arrive in that order, so once
    // the valid activation is counted the others have been handled, and the counts of 1 and 0
    // below are conclusive.
    mock.emitClosed(1, 2);
    mock.emitActionInvoked(1, QStringLiteral("1"));
    mock.emitActionInvoked(2, QStringLiteral("7")); // no such action
    mock.emitActionInvoked(2, QStringLiteral("1"));
    QTRY_COMPARE(activated.size(), 1);
    // Key "1" comes back as index 0, the reverse of the numbering used when sending.
    QCOMPARE(activated.at(0).at(0).toInt(), 0);
    QCOMPARE(closed.size(), 0);

    mock.emitClosed(2, 2);
    QTRY_COMPARE(closed.size(), 1);
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(activated.size(), 1);
}

void TestNotification::closeTakesItDown_data()
{
    QTest::addColumn<bool>("waitUntilShown");
    QTest::newRow("shown") << true;
    // close() runs right after sendEvent(), before the event loop has turned, so the daemon's
    // reply with the id has not been handled yet.
    QTest::newRow("still being sent") << false;
}

void TestNotification::closeTakesItDown()
{
    QFETCH(bool, waitUntilShown);
    NotificationMock mock(*m_bus);
    QVERIFY(mock.isValid());

    auto *notification = new Notification(QStringLiteral("imminentDeviceFailure"), Notification::Persistent);
    notification->setComponentName(QStringLiteral("org.orvo.hubd.smart"));
    const QPointer<Notification> guard(notification);
    QSignalSpy closed(notification, &Notification::closed);
    notification->sendEvent();
    if (waitUntilShown) {
        QTRY_COMPARE(mock.notifyCalls().size(), 1);
        settle();
    }
    notification->close();
    // Checked without running the event loop: closed() has to be emitted inside close() itself.
    QCOMPARE(closed.size(), 1);
    QVERIFY(!guard.isNull()); // deleted later, not under the caller's feet
    notification->close();
    QCOMPARE(closed.size(), 1);

    QTRY_VERIFY(guard.isNull());
    // Nothing stays on screen: whatever was shown was closed again.
    settle();
    // Comparing the two counts fits both rows: a Notify that went out needs one matching close,
    // and if none went out 0 equals 0.
    QTRY_COMPARE(mock.closeCalls().size(), mock.notifyCalls().size());
    if (waitUntilShown) {
        QCOMPARE(mock.closeCalls(), QList<uint>{1});
    }
}

void TestNotification::withoutService_data()
{
    QTest::addColumn<bool>("persistent");
    QTest::newRow("persistent: waits for a service") << true;
    QTest::newRow("not persistent: closed") << false;
}

// No service when it is sent: a persistent notification is shown once a service comes.
void TestNotification::withoutService()
{
    QFETCH(bool, persistent);
    const QPointer<Notification> notification = new Notification(
        QStringLiteral("imminentDeviceFailure"), persistent ? Notification::Persistent : Notification::NoFlags);
    QSignalSpy closed(notification.data(), &Notification::closed);
    notification->sendEvent();
    // Gives a wrong early closed() the chance to show up before the persistent case checks that
    // there was none.
    settle();
    if (!persistent) {
        QTRY_COMPARE(closed.size(), 1);
        QTRY_VERIFY(notification.isNull());
        return;
    }
    QCOMPARE(closed.size(), 0);
    NotificationMock mock(*m_bus);
    QVERIFY(mock.isValid());
    QTRY_COMPARE(mock.notifyCalls().size(), 1);
    QCOMPARE(closed.size(), 0);
    notification->close();
    QCOMPARE(closed.size(), 1);
}

void TestNotification::serviceLeaving_data()
{
    // Same two rows: what matters here too is whether the notification is persistent.
    withoutService_data();
}

// The service leaves while it is shown: a persistent notification comes back on the service that
// starts next, under its new id, and still follows its actions.
void TestNotification::serviceLeaving()
{
    QFETCH(bool, persistent);
    // Held by pointer so that a second daemon can replace the first halfway through the test.
    auto mock = std::make_unique<NotificationMock>(*m_bus);
    QVERIFY(mock->isValid());
    const QPointer<Notification> notification = new Notification(
        QStringLiteral("imminentDeviceFailure"), persistent ? Notification::Persistent : Notification::NoFlags);
    notification->setActions({QStringLiteral("Manage")});
    QSignalSpy closed(notification.data(), &Notification::closed);
    QSignalSpy actions(notification.data(), &Notification::actionActivated);
    notification->sendEvent();
    QTRY_COMPARE(mock->notifyCalls().size(), 1);
    settle();
    mock->stop();
    if (!persistent) {
        QTRY_COMPARE(closed.size(), 1);
        QTRY_VERIFY(notification.isNull());
        // Counted again after the deletion, to catch a second closed() emitted on the way out.
        QCOMPARE(closed.size(), 1);
        return;
    }
    settle();
    QCOMPARE(closed.size(), 0);
    // The new mock is built before the old one is destroyed. That works because stop() has already
    // released the bus name, and the old destructor then finds nothing left to stop.
    mock = std::make_unique<NotificationMock>(*m_bus);
    QVERIFY(mock->isValid());
    // The new daemon's log starts empty, so this one call is the notification being sent again.
    QTRY_COMPARE(mock->notifyCalls().size(), 1);
    settle();
    // Id 1 is the first one the new daemon gives out.
    mock->emitActionInvoked(1, QStringLiteral("1"));
    QTRY_COMPARE(actions.size(), 1);
    mock->emitClosed(1, 2);
    QTRY_COMPARE(closed.size(), 1);
    QTRY_VERIFY(notification.isNull());
}

QTEST_GUILESS_MAIN(TestNotification)
#include "test_notification.moc"
