// SPDX-License-Identifier: GPL-2.0-or-later
// The published drives' standard interfaces as a client sees them, compared with a recorded transcript.
#include "deviceserverprocess.h"

#include <testbus.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestDeviceProperties : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void transcriptUnchanged();

private:
    QTemporaryDir m_config;
    std::unique_ptr<TestBus> m_bus;
    DeviceServerProcess m_server;
};

void TestDeviceProperties::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_bus = std::make_unique<TestBus>(TestBus::Kind::Session);
    QVERIFY(m_bus->isValid());
    QVERIFY(m_server.start({QStringLiteral("--name"), QStringLiteral("org.orvo.hubd5")}));
}

void TestDeviceProperties::cleanupTestCase()
{
    m_server.stop();
    m_bus.reset();
}

// Introspection data, every reply and error of Get, GetAll and Set, and the signals each write
// sends, byte for byte as recorded: what clients rely on does not move under them.
void TestDeviceProperties::transcriptUnchanged()
{
    QVERIFY(m_server.command({QStringLiteral("add"), QStringLiteral("/org/hw/ata-1"), QStringLiteral("Disk One"),
                              QStringLiteral("/dev/sda")}));
    QVERIFY(m_server.command({QStringLiteral("fail"), QStringLiteral("/org/hw/ata-1"), QStringLiteral("1")}));
    QVERIFY(m_server.command({QStringLiteral("instabilities"), QStringLiteral("/org/hw/ata-1"), QStringLiteral("first"),
                              QStringLiteral("second")}));
    QVERIFY(m_server.command({QStringLiteral("report"), QStringLiteral("/org/hw/ata-1"),
                              QStringLiteral("smartctl 7.3\\nSMART overall-health: FAILED!")}));
    QVERIFY(m_server.command({QStringLiteral("add"), QStringLiteral("/org/hw/ata-2"), QStringLiteral("Disk Two"),
                              QStringLiteral("/dev/sdb")}));

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(DISKHEALTH_TRANSCRIPT_SCRIPT), QStringLiteral("org.orvo.hubd5")});
    QVERIFY(client.waitForFinished(60000));
    QCOMPARE(client.exitCode(), 0);
    const QStringList seen = QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'));

    QFile recorded(QStringLiteral(DISKHEALTH_TRANSCRIPT));
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList expected = QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'));
    // Line by line, so a difference is shown where it is.
    for (int i = 0; i < qMin(seen.size(), expected.size()); ++i) {
        QCOMPARE(seen.at(i), expected.at(i));
    }
    QCOMPARE(seen.size(), expected.size());
}

QTEST_GUILESS_MAIN(TestDeviceProperties)
#include "test_deviceproperties.moc"
