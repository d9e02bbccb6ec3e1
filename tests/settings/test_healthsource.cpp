// SPDX-License-Identifier: GPL-2.0-or-later
// The window's health source against the real monitor in the sandbox: ssd /dev/sda healthy,
// hdd /dev/sdb failing, nvme /dev/nvme0n1 passing with an early warning (media errors).
#include "devicemodel.h"
#include "healthsource.h"
#include "sandboxcontrol.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Milliseconds, as an upper bound only: the waits poll and go on as soon as their condition holds,
// so a generous value costs time only when a test fails.
constexpr int timeout = 60000;

// The UDIs of the published drives, by device file.
QHash<QString, QString> udisByDevice()
{
    // Each call builds a new model and waits for it to fill, so a caller that polls this function
    // sees drives plugged in since the last call. It returns once three rows are there, without
    // waiting for a fourth. On a timeout the map is empty, which the caller's size check reports.
    DeviceModel model;
    if (!QTest::qWaitFor([&] { return model.rowCount() >= 3; }, timeout)) {
        return {};
    }
    QHash<QString, QString> udis;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        // The path is the key, so two rows with the same path would leave one entry and the size
        // counts distinct device files.
        udis.insert(index.data(model.role("path")).toString(), index.data(model.role("udi")).toString());
    }
    return udis;
}

// Returns a copy of the first warning with this id, or an empty map if there is none. Values read
// from an empty map are invalid and convert to 0, false or an empty string, so callers can poll
// before the warning has arrived.
QVariantMap warningOf(const DriveHealthState *drive, const QString &id)
{
    for (const QVariant &warning : drive->warnings()) {
        if (warning.toMap().value(QStringLiteral("id")) == id) {
            return warning.toMap();
        }
    }
    return {};
}

} // namespace

// Qt Test runs the slots in the order declared here, and they share one sandbox. The order
// matters: the first test expects that no media error has been accepted yet, which
// acknowledgeAcceptsTheCounters() changes, and initTestCase() counts three drives before the extra
// one is plugged in.
class TestHealthSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the tests and skips them if it fails, so they can rely on
    // m_udis holding three drives.
    void initTestCase();
    void valuesOfThePublishedDrives();
    void refreshReadsAgain();
    void acknowledgeAcceptsTheCounters();
    void refreshOfADriveThatLeaves();
    void monitorStopsAndReturns();

private:
    QHash<QString, QString> m_udis;
};

void TestHealthSource::initTestCase()
{
    m_udis = udisByDevice();
    QCOMPARE(m_udis.size(), 3);
}

void TestHealthSource::valuesOfThePublishedDrives()
{
    HealthSource source;
    QTRY_VERIFY_WITH_TIMEOUT(source.available(), timeout);
    DriveHealthState *const nvme = source.drive(m_udis.value(QStringLiteral("/dev/nvme0n1")));
    // One UDI always has to give the same object, since the tests keep the pointer and expect it
    // to follow the drive's later states.
    QCOMPARE(source.drive(nvme->udi()), nvme);
    QTRY_VERIFY_WITH_TIMEOUT(nvme->known() && nvme->lastRead().isValid(), timeout);
    QCOMPARE(nvme->kind(), QStringLiteral("nvme"));
    QVERIFY(!nvme->serial().isEmpty());
    QVERIFY(nvme->capacity() > 0);
    QVERIFY(nvme->temperature() > 0);
    // The report gives no threshold of its own.
    QCOMPARE(nvme->temperatureWarning(), -1000);
    QVERIFY(!nvme->hot());
    QVERIFY(nvme->powerOnHours() > 0);
    QVERIFY(nvme->percentageUsed() >= 0);
    QVERIFY(nvme->availableSpare() > nvme->availableSpareThreshold());
    QVERIFY(nvme->availableSpareThreshold() >= 0);
    const QVariantMap mediaErrors = warningOf(nvme, QStringLiteral("nvme-media-errors"));
    QCOMPARE(mediaErrors.value(QStringLiteral("urgent")), QVariant(true));
    QCOMPARE(mediaErrors.value(QStringLiteral("worse")), QVariant(true)); // none accepted yet
    QVERIFY(!mediaErrors.value(QStringLiteral("text")).toString().isEmpty());
    QVERIFY(nvme->urgentCount() >= 1);
    // NVMe too: the counter behind the warning is marked, the others not; each has its words.
    QStringList nvmeMarked;
    for (const QVariant &entry : nvme->attributes()) {
        const QVariantMap attribute = entry.toMap();
        QVERIFY(!attribute.value(QStringLiteral("label")).toString().isEmpty());
        QVERIFY(!attribute.value(QStringLiteral("explanation")).toString().isEmpty());
        if (attribute.value(QStringLiteral("warning")).toBool()) {
            nvmeMarked.append(attribute.value(QStringLiteral("name")).toString());
        }
    }
    QCOMPARE(nvmeMarked, QStringList{QStringLiteral("media_errors")});
    QVERIFY(!nvme->busy());
    QCOMPARE(nvme->error(), QString());

    // ATA: the attributes that urgent warnings read are marked, the others not.
    DriveHealthState *const hdd = source.drive(m_udis.value(QStringLiteral("/dev/sdb")));
    // Waiting for the urgent count as well makes sure that the warnings compared below have
    // arrived; two empty sets would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(hdd->known() && hdd->urgentCount() > 0, timeout);
    QCOMPARE(hdd->kind(), QStringLiteral("hdd"));
    QCOMPARE(hdd->percentageUsed(), -1);
    QCOMPARE(hdd->availableSpare(), -1);
    QSet<int> marked;
    for (const QVariant &entry : hdd->attributes()) {
        const QVariantMap attribute = entry.toMap();
        QVERIFY(attribute.contains(QStringLiteral("failed")));
        if (attribute.value(QStringLiteral("warning")).toBool()) {
            marked.insert(attribute.value(QStringLiteral("id")).toInt());
        }
    }
    QSet<int> named;
    for (const QVariant &warning : hdd->warnings()) {
        const QString member = warning.toMap().value(QStringLiteral("member")).toString();
        // Takes the number out of a member that contains "[id=197]": the part after "[id=" is cut
        // at "]" and gives 197. A member without that marker would give 0, which no marked row
        // matches, so each warning of this drive has to point to an attribute.
        named.insert(member.section(QLatin1String("[id="), 1).section(QLatin1Char(']'), 0, 0).toInt());
    }
    QVERIFY(!marked.isEmpty());
    // Comparing whole sets checks both directions: a marked row without a warning fails, and so
    // does a warning whose row is not marked.
    QCOMPARE(marked, named);

    // A drive the monitor does not publish: known false, everything unknown.
    DriveHealthState *const absent = source.drive(QStringLiteral("/org/udi/nothing"));
    QVERIFY(!absent->known());
    QCOMPARE(absent->kind(), QStringLiteral("unknown"));
    QCOMPARE(absent->serial(), QString());
    QCOMPARE(absent->capacity(), qint64(-1));
    // The unknown temperature is -1000 rather than the -1 used for the other numbers, because -1
    // could be a real reading in degrees.
    QCOMPARE(absent->temperature(), -1000);
    QCOMPARE(absent->powerOnHours(), qint64(-1));
    QVERIFY(!absent->lastRead().isValid());
    QCOMPARE(absent->percentageUsed(), -1);
    QCOMPARE(absent->urgentCount(), 0);
    QVERIFY(absent->warnings().isEmpty() && absent->attributes().isEmpty() && absent->selfTests().isEmpty());
}

void TestHealthSource::refreshReadsAgain()
{
    HealthSource source;
    DriveHealthState *const ssd = source.drive(m_udis.value(QStringLiteral("/dev/sda")));
    QTRY_VERIFY_WITH_TIMEOUT(ssd->known() && ssd->lastRead().isValid(), timeout);
    const QDateTime before = ssd->lastRead();
    QTest::qWait(1100); // lastRead counts whole seconds
    // Both spies have to exist before refresh() is called, or a signal sent during the call would
    // be missed.
    QSignalSpy refreshed(ssd, &DriveHealthState::refreshed);
    QSignalSpy changed(&source, &HealthSource::changed);

    ssd->refresh();
    // Checked without a wait, so refresh() has to set busy before it returns; otherwise the wait
    // below could end before the read has begun.
    QVERIFY(ssd->busy());
    QTRY_VERIFY_WITH_TIMEOUT(!ssd->busy(), timeout);
    QCOMPARE(refreshed.count(), 1);
    QCOMPARE(ssd->error(), QString());
    // Answered once the new report is published, so it is here with the answer.
    QVERIFY(ssd->lastRead() > before);
    // Other drives may report changes in the meantime, so this looks for one signal with this UDI
    // instead of counting signals.
    QVERIFY(changed.contains(QVariantList{ssd->udi()}));
}

// Accepted, the warning is no longer worse; a new media error makes it worse again.
void TestHealthSource::acknowledgeAcceptsTheCounters()
{
    HealthSource source;
    DriveHealthState *const nvme = source.drive(m_udis.value(QStringLiteral("/dev/nvme0n1")));
    const QString id = QStringLiteral("nvme-media-errors");
    QTRY_VERIFY_WITH_TIMEOUT(!warningOf(nvme, id).isEmpty(), timeout);
    // Read from the live warning instead of being written down, so the checks below hold whatever
    // count the sandbox starts with.
    const qint64 value = warningOf(nvme, id).value(QStringLiteral("value")).toLongLong();

    nvme->acknowledge();
    // The new record arrives some time after the call, so this waits for the accepted value
    // itself. The warning stays in the list after it is accepted; only its "worse" changes.
    QTRY_COMPARE_WITH_TIMEOUT(warningOf(nvme, id).value(QStringLiteral("accepted")).toLongLong(), value, timeout);
    QCOMPARE(warningOf(nvme, id).value(QStringLiteral("worse")), QVariant(false));
    QCOMPARE(nvme->error(), QString());

    QVERIFY(!SandboxControl::run(QStringLiteral("worsen"), QStringLiteral("nvme")).isNull());
    nvme->refresh();
    // The sandbox adds two errors: from 3, the value becomes 5 while the accepted count stays 3,
    // and the difference makes the warning worse again.
    QTRY_COMPARE_WITH_TIMEOUT(warningOf(nvme, id).value(QStringLiteral("value")).toLongLong(), value + 2, timeout);
    QCOMPARE(warningOf(nvme, id).value(QStringLiteral("accepted")).toLongLong(), value);
    QCOMPARE(warningOf(nvme, id).value(QStringLiteral("worse")), QVariant(true));
}

// A drive unplugged while it is read: the refresh fails in words, the drive is no longer known
// but keeps everything last seen of it, and a refresh after that fails the same way.
void TestHealthSource::refreshOfADriveThatLeaves()
{
    QVERIFY(!SandboxControl::run(QStringLiteral("plug"), QStringLiteral("extra")).isNull());
    HealthSource source;
    // udisByDevice() is already satisfied with three rows, so it may return before the fourth
    // drive shows up; the retry calls it until it does.
    QTRY_COMPARE_WITH_TIMEOUT(udisByDevice().size(), 4, timeout);
    DriveHealthState *const extra = source.drive(udisByDevice().value(QStringLiteral("/dev/sdg")));
    QTRY_VERIFY_WITH_TIMEOUT(extra->known() && extra->lastRead().isValid(), timeout);
    const QDateTime lastRead = extra->lastRead();
    // The hang has to be in place before the refresh, so that the read cannot finish before the
    // drive is unplugged.
    QVERIFY(!SandboxControl::run(QStringLiteral("hang-smartctl"), QStringLiteral("extra")).isNull());
    QSignalSpy failed(extra, &DriveHealthState::failed);

    extra->refresh();
    QVERIFY(extra->busy());
    // Still busy after half a second means that the read really hangs, and that the unplugging
    // below falls in the middle of it.
    QTest::qWait(500);
    QVERIFY(extra->busy());
    // Unplug first, then release the hang: the other way round, the read could finish successfully
    // while the drive is still there.
    QVERIFY(!SandboxControl::run(QStringLiteral("unplug"), QStringLiteral("extra")).isNull());
    SandboxControl::run(QStringLiteral("unhang-smartctl"), QStringLiteral("extra"));
    const QString gone = QStringLiteral("The drive is no longer connected: connect it again to check it.");
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, timeout);
    QCOMPARE(failed.first().first().toString(), gone);
    QCOMPARE(extra->error(), gone);
    QCOMPARE(extra->errorDetails(), QStringLiteral("org.orvo.hubd.smart.Error.Failed: The drive is gone"));
    QVERIFY(!extra->busy());
    // The failure and the drive's removal may arrive one after the other, so this needs a wait of
    // its own.
    QTRY_VERIFY_WITH_TIMEOUT(!extra->known(), timeout);
    QCOMPARE(extra->lastRead(), lastRead);
    QCOMPARE(extra->kind(), QStringLiteral("hdd"));
    QVERIFY(extra->capacity() > 0);
    QVERIFY(!extra->serial().isEmpty() && !extra->attributes().isEmpty());

    extra->refresh();
    // There is no wait here: for a drive already gone, refresh() has to fail before it returns and
    // leave busy false.
    QCOMPARE(failed.count(), 2);
    QCOMPARE(extra->error(), gone);
    QVERIFY(!extra->busy());
}

void TestHealthSource::monitorStopsAndReturns()
{
    HealthSource source;
    // Attached right after construction to catch the first change too. The three signals counted
    // at the end are available, stopped and available again.
    QSignalSpy available(&source, &HealthSource::availableChanged);
    DriveHealthState *const ssd = source.drive(m_udis.value(QStringLiteral("/dev/sda")));
    QTRY_VERIFY_WITH_TIMEOUT(ssd->known() && ssd->lastRead().isValid(), timeout);
    const QDateTime lastRead = ssd->lastRead();

    QCOMPARE(SandboxControl::run(QStringLiteral("stop-hubd5")).trimmed(), QStringLiteral("0"));
    QTRY_VERIFY_WITH_TIMEOUT(!source.available(), timeout);
    // Checked without a wait: once the source is unavailable, its drives must no longer count as
    // known, though they keep their last values.
    QVERIFY(!ssd->known());
    QCOMPARE(ssd->lastRead(), lastRead);
    const QString serial = ssd->serial();
    QVERIFY(!serial.isEmpty());
    QVERIFY(ssd->temperature() > 0);
    ssd->acknowledge();
    // With no monitor to ask, the error is set within the call itself, so it can be read at once.
    QCOMPARE(ssd->error(), QStringLiteral("The disk health monitor is not running: start it (systemctl --user start hubd5), then try again."));

    QVERIFY(!SandboxControl::run(QStringLiteral("start-hubd5")).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(source.available() && ssd->known(), timeout);
    QCOMPARE(ssd->serial(), serial);
    // The object outlives the restart, so whoever holds the pointer need not ask for it again.
    QCOMPARE(source.drive(ssd->udi()), ssd);
    QCOMPARE(available.count(), 3);
    // A new call clears the last error.
    ssd->acknowledge();
    QVERIFY(ssd->error().isEmpty());
}

QTEST_GUILESS_MAIN(TestHealthSource)
#include "test_healthsource.moc"
