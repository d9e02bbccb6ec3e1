// SPDX-License-Identifier: GPL-2.0-or-later
// The stand-in monitor on a private bus under writes larger than anything it publishes: it
// refuses them and goes on answering GetManagedObjects.
#include "deviceserverprocess.h"

#include <dbusobjectmanagerserver.h>
#include <testbus.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString service = QStringLiteral("org.orvo.hubd5");
const QString managerPath = QStringLiteral("/modules/smart/devices");
const QString deviceInterface = QStringLiteral("org.orvo.hubd.smart.Device");

} // namespace

class TestWriteAttack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        OrvoDBusObjectManagerServer::registerTypes();
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
        QVERIFY(m_bus->isValid());
        QVERIFY(m_server.start({QStringLiteral("--name"), service}));
    }

    void cleanupTestCase()
    {
        m_server.stop();
        m_bus.reset();
    }

    // The write that once made hubd5 exit: its next listing of the drives outgrew what the bus
    // carries in one message, and the bus dropped the connection.
    void hugeInstabilitiesOnThreeDrives()
    {
        const QStringList udis{QStringLiteral("/org/udi/a"), QStringLiteral("/org/udi/b"), QStringLiteral("/org/udi/c")};
        for (const QString &udi : udis) {
            QVERIFY(m_server.command({QStringLiteral("add"), udi, QStringLiteral("Disk"), QStringLiteral("/dev/sda")}));
            QVERIFY(m_server.command({QStringLiteral("instabilities"), udi, QStringLiteral("worn")}));
        }

        const QStringList huge = QVector<QString>(60000, QString(1000, QLatin1Char('x'))).toList();
        for (const QString &udi : udis) {
            QDBusMessage set = QDBusMessage::createMethodCall(service, managerPath + QLatin1Char('/') + objectName(udi),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Set"));
            set << deviceInterface << QStringLiteral("instabilities") << QVariant::fromValue(QDBusVariant(huge));
            const QDBusMessage reply = call(set);
            QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        }

        const QDBusMessage listed = call(QDBusMessage::createMethodCall(
            service, managerPath, QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects")));
        QCOMPARE(listed.type(), QDBusMessage::ReplyMessage);
        const auto objects = qdbus_cast<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap>(listed.arguments().at(0));
        QCOMPARE(objects.size(), udis.size());
        for (const auto &interfaces : objects) {
            QCOMPARE(interfaces.value(deviceInterface).value(QStringLiteral("instabilities")).toStringList(),
                     QStringList(QStringLiteral("worn")));
        }
        // And it still serves new drives.
        QVERIFY(m_server.command({QStringLiteral("add"), QStringLiteral("/org/udi/d"), QStringLiteral("Disk"),
                                  QStringLiteral("/dev/sdd")}));
    }

private:
    static QString objectName(QString udi) { return udi.replace(QLatin1Char('/'), QLatin1Char('_')); }

    QDBusMessage call(const QDBusMessage &message)
    {
        // Large messages take a while to cross the bus, and longer under the sanitizers.
        QDBusPendingCall pending = m_bus->connection().asyncCall(message, 120000);
        pending.waitForFinished();
        return pending.reply();
    }

    QTemporaryDir m_config;
    std::unique_ptr<TestBus> m_bus;
    DeviceServerProcess m_server;
};

QTEST_GUILESS_MAIN(TestWriteAttack)
#include "test_writeattack.moc"
