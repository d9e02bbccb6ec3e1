// SPDX-License-Identifier: GPL-2.0-or-later
// The drive record: identity, object name, change signals and the persisted ignore flag.
#include "device.h"

#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Compares the drive record with values spelled out in the test: its D-Bus shape, its identity and
// object name, when its writers signal, and how the ignore flag travels through the settings file.
// QtTest runs initTestCase first, which points the configuration at a temporary directory, and
// then the remaining slots in declaration order. Records are built directly, with no bus or
// server. Persistence is checked by building another record with the same udi and reading the flag
// back, and the two tests that store flags share one settings file but use different udis.
class TestDevice : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

    // Where the record's settings land, directly under the XDG_CONFIG_HOME set in initTestCase.
    // Tests use it to check that no file exists yet, to read the raw bytes, and to block writing.
    QString configFile() const
    {
        return m_config.filePath(QStringLiteral("org.orvo.hubd.smart"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything asks QStandardPaths, so the records never touch the real configuration.
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    // Walks the meta-object from the class's own offsets, so whatever QObject contributes is left
    // out. Names, types, access, notify signals and their order are compared as whole lists, so an
    // addition or a reordering fails too.
    void busInterface()
    {
        const QMetaObject &meta = Device::staticMetaObject;
        // The count includes inherited entries; the difference is the class's own share. It must
        // be 1 before the entry at the offset is read.
        QCOMPARE(meta.classInfoCount() - meta.classInfoOffset(), 1);
        QCOMPARE(meta.classInfo(meta.classInfoOffset()).name(), "D-Bus Interface");
        QCOMPARE(meta.classInfo(meta.classInfoOffset()).value(), "org.orvo.hubd.smart.Device");

        QStringList properties;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            // Builds name:type, then ":w" if writable, then the notify signal. The failed property
            // gives "failed:bool:w:failedChanged"; udi, with neither, stays "udi:QString".
            properties << QStringLiteral("%1:%2%3%4")
                              .arg(QString::fromLatin1(property.name()), QString::fromLatin1(property.typeName()),
                                   property.isWritable() ? QStringLiteral(":w") : QString(),
                                   property.hasNotifySignal()
                                       ? QLatin1Char(':') + QString::fromLatin1(property.notifySignal().name())
                                       : QString());
        }
        QCOMPARE(properties,
                 QStringList({"udi:QString", "product:QString", "path:QString",
                              "instabilities:QStringList:w:instabilitiesChanged", "failed:bool:w:failedChanged",
                              "ignore:bool:w:ignoreChanged", "advancedReport:QString:advancedReportChanged"}));

        QStringList methods;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            methods << QString::fromLatin1(meta.method(i).methodSignature());
            // A slot or invokable method added to the class would stop the test here, even before
            // the list is compared.
            QCOMPARE(meta.method(i).methodType(), QMetaMethod::Signal);
        }
        QCOMPARE(methods, QStringList({"advancedReportChanged()", "instabilitiesChanged()", "failedChanged()",
                                       "ignoreChanged()"}));
    }

    void identity()
    {
        const Device device(QStringLiteral("/org/hw/sda"), QStringLiteral("WDC WD140EDFZ"), QStringLiteral("/dev/sda"));
        QCOMPARE(device.udi(), QStringLiteral("/org/hw/sda"));
        QCOMPARE(device.product(), QStringLiteral("WDC WD140EDFZ"));
        QCOMPARE(device.path(), QStringLiteral("/dev/sda"));
        QCOMPARE(device.instabilities(), QStringList());
        QCOMPARE(device.failed(), false);
        QCOMPARE(device.ignore(), false);
        QCOMPARE(device.advancedReport(), QString());
        // With no parent given, the record belongs to whoever created it.
        QCOMPARE(device.parent(), nullptr);
    }

    // Characters other than ASCII letters, digits and the underscore are replaced, and runs are
    // not merged: the "/-/" at the end of the first row becomes three underscores.
    void objectName_data()
    {
        QTest::addColumn<QString>("udi");
        QTest::addColumn<QString>("objectName");
        QTest::newRow("slashes and dash") << "//superinvalid//udi/-/" << "__superinvalid__udi___";
        QTest::newRow("already clean") << "Disk_0_sda9" << "Disk_0_sda9";
        QTest::newRow("dots and spaces") << "ata-WDC WD140.1" << "ata_WDC_WD140_1";
        // U+00E4 counts as a letter in Unicode, so a check like QChar::isLetter would let it
        // through; ASCII letters alone may pass.
        QTest::newRow("non-ASCII letter") << QStringLiteral("d\u00e4t") << "d_t";
        // U+1F4BE takes two UTF-16 units in a QString (D83D DCBE) yet gives one underscore, so
        // replacement goes by code point, not by QChar.
        QTest::newRow("one underscore per character") << QStringLiteral("a\U0001F4BEb") << "a_b";
        // A high surrogate with no partner still gives one underscore, and must not swallow the
        // "b" after it.
        QTest::newRow("lone surrogate") << (QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")) << "a_b";
        QTest::newRow("surrogate pair at the end") << QStringLiteral("a\U0001F4BE") << "a_";
        QTest::newRow("empty") << "" << "";
    }

    void objectName()
    {
        QFETCH(QString, udi);
        QFETCH(QString, objectName);
        const Device device(udi, QStringLiteral("producti"), QStringLiteral("/dev/yo"));
        QCOMPARE(device.objectName(), objectName);
    }

    // The udi alone decides: the first two records differ in product and path yet are equal, while
    // the third shares both with the first and is not.
    void equality()
    {
        const Device a(QStringLiteral("udi-1"), QStringLiteral("one"), QStringLiteral("/dev/sda"));
        const Device sameDrive(QStringLiteral("udi-1"), QStringLiteral("other"), QStringLiteral("/dev/sdb"));
        const Device otherDrive(QStringLiteral("udi-2"), QStringLiteral("one"), QStringLiteral("/dev/sda"));
        QVERIFY(a == sameDrive);
        QVERIFY(sameDrive == a);
        QVERIFY(!(a == otherDrive));
    }

    void writersSignalOnlyOnChange()
    {
        Device device(QStringLiteral("udi-writers"), QString(), QStringLiteral("/dev/sda"));
        QSignalSpy failed(&device, &Device::failedChanged);
        QSignalSpy instabilities(&device, &Device::instabilitiesChanged);
        QSignalSpy report(&device, &Device::advancedReportChanged);

        // A new record is not failed, so writing false changes nothing.
        device.setFailed(false);
        QCOMPARE(failed.count(), 0);
        device.setFailed(true);
        device.setFailed(true);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(device.failed(), true);

        device.setInstabilities({});
        QCOMPARE(instabilities.count(), 0);
        device.setInstabilities({QStringLiteral("a"), QStringLiteral("b")});
        device.setInstabilities({QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(instabilities.count(), 1);
        // Same entries, other order: the list is compared in sequence, so this counts as a change.
        device.setInstabilities({QStringLiteral("b"), QStringLiteral("a")});
        QCOMPARE(instabilities.count(), 2);
        QCOMPARE(device.instabilities(), QStringList({QStringLiteral("b"), QStringLiteral("a")}));

        // Trimmed, this is empty, which equals the initial report, hence no signal.
        device.setAdvancedReport(QStringLiteral(" \n\t "));
        QCOMPARE(report.count(), 0);
        device.setAdvancedReport(QStringLiteral("\n  smartctl 7.3\nSMART overall-health: PASSED\n\n"));
        QCOMPARE(report.count(), 1);
        QCOMPARE(device.advancedReport(), QStringLiteral("smartctl 7.3\nSMART overall-health: PASSED"));
        // The comparison is made after trimming: without its trailing space and newline this text
        // equals the stored one, and the count stays at 1.
        device.setAdvancedReport(QStringLiteral("smartctl 7.3\nSMART overall-health: PASSED \n"));
        QCOMPARE(report.count(), 1);
    }

    void ignoreIsPersisted()
    {
        const QString udi = QStringLiteral("/org/hw/ata-1//part/");
        {
            Device device(udi, QString(), QStringLiteral("/dev/sda"));
            QCOMPARE(device.ignore(), false);
            QSignalSpy changed(&device, &Device::ignoreChanged);

            device.setIgnore(false);
            QCOMPARE(changed.count(), 0);
            // Holds because no earlier test stores a flag; a test that does so must come after
            // this one.
            QVERIFY2(!QFile::exists(configFile()), "an unchanged value must not be written");

            // Written before anyone hears of it: a listener already reads the new value back.
            bool storedWhenSignalled = false;
            connect(&device, &Device::ignoreChanged, this, [&] {
                storedWhenSignalled = Device(udi, QString(), QString()).ignore();
            });
            device.setIgnore(true);
            QCOMPARE(changed.count(), 1);
            QVERIFY(device.ignore());
            QVERIFY(storedWhenSignalled);
            device.setIgnore(true);
            QCOMPARE(changed.count(), 1);
        }
        // On disk once the record's write is over, so a restarted monitor reads it too.
        QFile file(configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        // Looks for the group and a true value but not for the key, whose spelling in the file is
        // left open.
        QVERIFY2(stored.contains("[Ignores]") && stored.contains("=true"), stored.constData());

        // Another path with the same udi still reads true: the flag follows the drive, not its
        // device node.
        QVERIFY(Device(udi, QString(), QStringLiteral("/dev/sdb")).ignore());
        // Keys that QSettings would fold together stay distinct drives.
        QVERIFY(!Device(QStringLiteral("/org/hw/ata-1/part/"), QString(), QString()).ignore());
        // As plain QSettings keys, all three spellings would shrink to org/hw/ata-1/part, because
        // double slashes are merged and leading and trailing ones dropped.
        QVERIFY(!Device(QStringLiteral("/org/hw/ata-1//part"), QString(), QString()).ignore());

        // A new record starts from the stored true, so writing false is a change and has to reach
        // the file as well.
        Device again(udi, QString(), QStringLiteral("/dev/sda"));
        QSignalSpy changed(&again, &Device::ignoreChanged);
        again.setIgnore(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!Device(udi, QString(), QString()).ignore());
    }

    // A choice that cannot be stored is not taken: it would be gone at the next login.
    void ignoreThatCannotBeSaved()
    {
        const QString udi = QStringLiteral("/org/hw/unsaved");
        Device device(udi, QString(), QStringLiteral("/dev/sdu"));
        QSignalSpy changed(&device, &Device::ignoreChanged);
        const QString aside = configFile() + QStringLiteral(".aside");
        // Flags stored by the previous test are moved aside rather than lost; when this test runs
        // alone there is no file, which is accepted too.
        QVERIFY(!QFile::exists(configFile()) || QFile::rename(configFile(), aside));
        QVERIFY(QDir().mkdir(configFile())); // no file can be written in its place

        {
            // The capture ends with this block, before the checks; its lines are read afterwards
            // through the static lines().
            const LogCapture warnings(QtWarningMsg);
            device.setIgnore(true);
        }
        // Removing a directory this way works only while it is empty, so this also shows that the
        // failed write left nothing inside.
        QVERIFY(QDir().rmdir(configFile()));
        QVERIFY(!QFile::exists(aside) || QFile::rename(aside, configFile()));
        QCOMPARE(LogCapture::lines(),
                 QStringList(QStringLiteral("cannot save the ignore flag of \"/org/hw/unsaved\" in \"%1\"").arg(configFile())));
        QCOMPARE(device.ignore(), false);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!Device(udi, QString(), QString()).ignore());

        // Stored once the file can be written again.
        device.setIgnore(true);
        // The count covers both attempts: none from the failed write, one from this.
        QCOMPARE(changed.count(), 1);
        QVERIFY(Device(udi, QString(), QString()).ignore());
    }
};

QTEST_GUILESS_MAIN(TestDevice)
#include "test_device.moc"
