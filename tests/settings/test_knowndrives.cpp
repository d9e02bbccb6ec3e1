// SPDX-License-Identifier: GPL-2.0-or-later
// KnownDrives over a source that behaves as a DeviceModel does when the monitor stops, returns
// and fetches: rows kept while it is away, lined up again by udi once the fetch is whole.
#include "knowndrives.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// A DeviceModel's outward behaviour: roles fixed by the first row ("object" first), `valid` and
// `waiting`, a reset to empty when the name loses its owner and another when it gains one.
class Source : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)

public:
    struct Drive {
        QString udi;
        QString path;
        bool failed = false;
    };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows.size();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size()) {
            return QVariant();
        }
        const Row &row = m_rows.at(index.row());
        if (role == Qt::UserRole + 1) {
            return QVariant::fromValue(row.object.get());
        }
        return row.values.value(m_roleNames.value(role));
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        writes.append({m_rows.at(index.row()).values.value("udi"), value});
        m_rows[index.row()].values.insert(m_roleNames.value(role), value);
        Q_EMIT dataChanged(index, index, {role});
        return true;
    }

    QHash<int, QByteArray> roleNames() const override { return m_roleNames; }
    bool valid() const { return m_valid; }
    bool waiting() const { return m_waiting; }
    int role(const QByteArray &name) const { return m_roleNames.key(name, -1); }

    void add(const Drive &drive)
    {
        if (m_roleNames.isEmpty()) {
            int role = Qt::UserRole + 1;
            for (const char *name : {"object", "failed", "ignore", "instabilities", "path", "udi"}) {
                m_roleNames.insert(role++, name);
            }
        }
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
        Row row;
        row.object = std::make_shared<QObject>();
        row.values = {{"udi", drive.udi}, {"path", drive.path}, {"failed", drive.failed}, {"ignore", false},
                      {"instabilities", QStringList()}};
        m_rows.append(row);
        endInsertRows();
    }

    void unplug(const QString &udi)
    {
        const int row = rowOf(udi);
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.remove(row);
        endRemoveRows();
    }

    void change(const QString &udi, const QByteArray &name, const QVariant &value)
    {
        const int row = rowOf(udi);
        m_rows[row].values.insert(name, value);
        Q_EMIT dataChanged(index(row), index(row), {role(name)});
    }

    // The name lost its owner.
    void loseOwner()
    {
        beginResetModel();
        m_rows.clear();
        m_valid = false;
        Q_EMIT validChanged();
        setWaiting(false);
        endResetModel();
    }

    // The name gained an owner: reset, then a fetch is outstanding.
    void reload()
    {
        loseOwner();
        m_valid = true;
        Q_EMIT validChanged();
        setWaiting(true);
    }

    // The fetch's answer: its rows, then no longer waiting.
    void answer(const QVector<Drive> &drives)
    {
        for (const Drive &drive : drives) {
            add(drive);
        }
        setWaiting(false);
    }

    QVector<QPair<QVariant, QVariant>> writes;

Q_SIGNALS:
    void validChanged();
    void waitingChanged();

private:
    struct Row {
        std::shared_ptr<QObject> object;
        QHash<QByteArray, QVariant> values;
    };

    int rowOf(const QString &udi) const
    {
        for (int row = 0; row < m_rows.size(); ++row) {
            if (m_rows.at(row).values.value("udi") == udi) {
                return row;
            }
        }
        return -1;
    }

    void setWaiting(bool waiting)
    {
        if (waiting != m_waiting) {
            m_waiting = waiting;
            Q_EMIT waitingChanged();
        }
    }

    QVector<Row> m_rows;
    QHash<int, QByteArray> m_roleNames;
    bool m_valid = true;
    bool m_waiting = false;
};

const Source::Drive ssd{QStringLiteral("udi-ssd"), QStringLiteral("/dev/sda"), false};
const Source::Drive hdd{QStringLiteral("udi-hdd"), QStringLiteral("/dev/sdb"), true};
const Source::Drive extra{QStringLiteral("udi-extra"), QStringLiteral("/dev/sdg"), false};
const Source::Drive nvme{QStringLiteral("udi-nvme"), QStringLiteral("/dev/nvme0n1"), false};

// The model under test on a source with ssd, hdd and extra, the monitor running.
struct Fixture {
    Fixture()
        : tester(&known, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        known.setSourceModel(&source);
        known.setRemovalDelay(50);
        known.setMonitorRunning(true);
        source.answer({ssd, hdd, extra});
    }

    int role(const QByteArray &name) const { return known.roleNames().key(name, -1); }
    QVariant value(int row, const QByteArray &name) const { return known.index(row).data(role(name)); }

    QStringList udis() const
    {
        QStringList udis;
        for (int row = 0; row < known.rowCount(); ++row) {
            udis.append(value(row, "udi").toString());
        }
        return udis;
    }

    bool anyPresent() const
    {
        for (int row = 0; row < known.rowCount(); ++row) {
            if (value(row, "present").toBool()) {
                return true;
            }
        }
        return false;
    }

    enum Stop { StatusFirst, SourceFirst, WithdrawnFirst };

    // The monitor stops: its status and the source's reset come in either order, and hubd5
    // withdraws its drives before its name goes.
    void stop(Stop how)
    {
        if (how == WithdrawnFirst) {
            for (const QString &udi : udis()) {
                source.unplug(udi);
            }
        }
        if (how == StatusFirst) {
            known.setMonitorRunning(false);
            source.loseOwner();
        } else {
            source.loseOwner();
            known.setMonitorRunning(false);
        }
    }

    Source source;
    KnownDrives known;
    QAbstractItemModelTester tester;
};

// A timer to wait for: once it has fired, so has every timer of the thread due before it, as
// timers fire in the order they are due. Tells that a grace has ended without waiting on the clock.
struct Probe {
    explicit Probe(int milliseconds) { QTimer::singleShot(milliseconds, &context, [this] { fired = true; }); }
    QObject context;
    bool fired = false;
};

// Rows of dataChanged signals that name role (or every role).
QList<int> changedRows(const QSignalSpy &spy, int role)
{
    QList<int> rows;
    for (const QList<QVariant> &signal : spy) {
        const QVector<int> roles = signal.at(2).value<QVector<int>>();
        if (roles.isEmpty() || roles.contains(role)) {
            rows.append(signal.at(0).toModelIndex().row());
        }
    }
    return rows;
}

} // namespace

class TestKnownDrives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rolesFromTheFirstRow();
    void followsTheRunningMonitor();
    void keptWhileTheMonitorIsAway_data();
    void keptWhileTheMonitorIsAway();
    void linedUpByUdiOnceTheFetchIsWhole();
    void republishedAfterTheFetchKeepsItsRow();
    void rowsBeforeTheMonitorIsKnownToRun();
    void heldPastItsGrace();
};

void TestKnownDrives::rolesFromTheFirstRow()
{
    Source source;
    KnownDrives known;
    QAbstractItemModelTester tester(&known, QAbstractItemModelTester::FailureReportingMode::QtTest);
    known.setSourceModel(&source);
    QVERIFY(known.roleNames().isEmpty());

    QSignalSpy inserted(&known, &QAbstractItemModel::rowsInserted);
    source.add(ssd);
    QCOMPARE(inserted.count(), 1);
    QHash<int, QByteArray> expected = source.roleNames();
    expected.insert(Qt::UserRole + 7, "present");
    expected.insert(Qt::UserRole + 8, "lastSeen");
    QCOMPARE(known.roleNames(), expected);
    QCOMPARE(known.count(), 1);
    const QModelIndex row = known.index(0);
    QCOMPARE(row.data(source.role("path")), QVariant(QStringLiteral("/dev/sda")));
    QCOMPARE(row.data(Qt::UserRole + 7), QVariant(true));
    QVERIFY(qAbs(row.data(Qt::UserRole + 8).toDateTime().secsTo(QDateTime::currentDateTime())) < 5);
    QCOMPARE(row.data(Qt::UserRole + 1).value<QObject *>(), source.index(0).data(Qt::UserRole + 1).value<QObject *>());
    QVERIFY(row.data(Qt::UserRole + 1).value<QObject *>());
}

void TestKnownDrives::followsTheRunningMonitor()
{
    Fixture f;
    QSignalSpy changed(&f.known, &QAbstractItemModel::dataChanged);
    f.source.change(hdd.udi, "instabilities", QStringList{QStringLiteral("Reallocated sectors")});
    QCOMPARE(changedRows(changed, f.role("instabilities")), QList<int>{1});
    QCOMPARE(f.value(1, "instabilities"), QVariant(QStringList{QStringLiteral("Reallocated sectors")}));

    QVERIFY(f.known.setData(f.known.index(2), true, f.role("ignore")));
    QCOMPARE(f.source.writes.size(), 1);
    QCOMPARE(f.source.writes.at(0).first, QVariant(extra.udi));

    // An unplug while the monitor runs: absent at once, gone after the grace, the last drive too.
    f.source.unplug(extra.udi);
    QCOMPARE(f.value(2, "present"), QVariant(false));
    QVERIFY(!f.known.setData(f.known.index(2), false, f.role("ignore")));
    QTRY_COMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi}));
    f.source.unplug(ssd.udi);
    f.source.unplug(hdd.udi);
    QTRY_COMPARE(f.known.count(), 0);

    // Plugged in again within the grace, a drive keeps its row; withdrawn once more, it has the
    // whole grace again, which the end of the first does not cut short.
    f.source.add(ssd);
    f.source.unplug(ssd.udi);
    f.source.add(ssd);
    QCOMPARE(f.known.count(), 1);
    QCOMPARE(f.value(0, "present"), QVariant(true));
    QVERIFY(f.value(0, "object").value<QObject *>());
    const Probe firstGraceOver(150);
    f.known.setRemovalDelay(400);
    f.source.unplug(ssd.udi);
    QTRY_VERIFY(firstGraceOver.fired);
    QCOMPARE(f.udis(), QStringList{ssd.udi});
    QTRY_COMPARE(f.known.count(), 0);
}

void TestKnownDrives::keptWhileTheMonitorIsAway_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("monitorRunning turns false first") << int(Fixture::StatusFirst);
    QTest::newRow("the source empties first") << int(Fixture::SourceFirst);
    QTest::newRow("the drives are withdrawn first") << int(Fixture::WithdrawnFirst);
}

void TestKnownDrives::keptWhileTheMonitorIsAway()
{
    QFETCH(int, how);
    Fixture f;
    QSignalSpy changed(&f.known, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&f.known, &QAbstractItemModel::rowsRemoved);
    const QDateTime before = QDateTime::currentDateTime();
    f.stop(Fixture::Stop(how));

    QCOMPARE(removed.count(), 0);
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi, extra.udi}));
    QCOMPARE(changedRows(changed, f.role("present")), (QList<int>{0, 1, 2}));
    QCOMPARE(changedRows(changed, f.role("lastSeen")), (QList<int>{0, 1, 2}));
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(f.value(row, "present"), QVariant(false));
        const QDateTime lastSeen = f.value(row, "lastSeen").toDateTime();
        QVERIFY(lastSeen >= before && lastSeen <= QDateTime::currentDateTime());
        QCOMPARE(f.value(row, "object").value<QObject *>(), nullptr);
    }
    QCOMPARE(f.value(1, "path"), QVariant(hdd.path));
    QCOMPARE(f.value(1, "failed"), QVariant(true));
    // The rows and the time they went stay, however long the monitor is away: past the grace
    // of a withdrawal too.
    const QDateTime went = f.value(0, "lastSeen").toDateTime();
    QTest::qWait(200);
    QCOMPARE(f.known.count(), 3);
    QCOMPARE(f.value(0, "lastSeen").toDateTime(), went);

    QVERIFY(!f.known.setData(f.known.index(0), true, f.role("ignore")));
    QVERIFY(f.source.writes.isEmpty());
    QCOMPARE(f.value(0, "ignore"), QVariant(false));
}

// A quick restart: the monitor is back before the grace of the drives it withdrew on leaving has
// ended. The drives its first answer lacks have a grace of their own from that answer on.
void TestKnownDrives::republishedAfterTheFetchKeepsItsRow()
{
    Fixture f;
    f.stop(Fixture::WithdrawnFirst);
    const Probe leavingGraceOver(150);
    f.known.setRemovalDelay(400);
    QSignalSpy removed(&f.known, &QAbstractItemModel::rowsRemoved);
    f.known.setMonitorRunning(true);
    f.source.reload();
    f.source.answer({ssd});
    QTRY_VERIFY(leavingGraceOver.fired);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi, extra.udi}));
    QCOMPARE(f.value(1, "present"), QVariant(false));
    QCOMPARE(f.value(2, "present"), QVariant(false));
    // hdd read after the monitor's first answer: in its old row, never gone in between.
    f.source.add(hdd);
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi, extra.udi}));
    QCOMPARE(f.value(1, "present"), QVariant(true));
    QTRY_COMPARE(removed.count(), 1); // extra, after its grace
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi}));
}

void TestKnownDrives::linedUpByUdiOnceTheFetchIsWhole()
{
    Fixture f;
    f.stop(Fixture::WithdrawnFirst);
    const QDateTime went = f.value(0, "lastSeen").toDateTime();
    QSignalSpy changed(&f.known, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&f.known, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&f.known, &QAbstractItemModel::rowsInserted);

    // The monitor's status turns first, then the source resets and fetches; rows it announces
    // meanwhile, a row's change and the fetch itself are not yet the monitor's whole answer.
    f.known.setMonitorRunning(true);
    f.source.reload();
    f.source.add(nvme);
    f.source.change(nvme.udi, "failed", true);
    QVERIFY(!f.anyPresent());
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi, extra.udi}));
    QCOMPARE(f.value(0, "lastSeen").toDateTime(), went);
    QVERIFY(changed.isEmpty() && removed.isEmpty() && inserted.isEmpty());

    // Back, with hdd first, hdd healthy now, extra unplugged while the monitor was away.
    Source::Drive healedHdd = hdd;
    healedHdd.failed = false;
    f.source.answer({healedHdd, ssd});
    // extra, not republished, waits out the grace absent: a monitor just started publishes each
    // drive only once it has read it.
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi, extra.udi, nvme.udi}));
    QCOMPARE(f.value(2, "present"), QVariant(false));
    QTRY_COMPARE(removed.count(), 1);
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi, nvme.udi}));
    QCOMPARE(removed.at(0).at(1).toInt(), 2);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(f.value(row, "present"), QVariant(true));
        QVERIFY(f.value(row, "object").value<QObject *>());
    }
    QCOMPARE(f.value(1, "failed"), QVariant(false));
    QCOMPARE(f.value(2, "failed"), QVariant(true));
    QVERIFY(changedRows(changed, f.role("failed")).contains(1));
    QVERIFY(!changedRows(changed, f.role("failed")).contains(0));
    QCOMPARE(changedRows(changed, f.role("present")), (QList<int>{0, 1}));

    // Following again: writes reach the source row of the same drive.
    QVERIFY(f.known.setData(f.known.index(1), true, f.role("ignore")));
    QCOMPARE(f.source.writes.value(0).first, QVariant(hdd.udi));
    f.source.unplug(ssd.udi);
    QTRY_COMPARE(f.udis(), (QStringList{hdd.udi, nvme.udi}));
}

void TestKnownDrives::rowsBeforeTheMonitorIsKnownToRun()
{
    Source source;
    KnownDrives known;
    QAbstractItemModelTester tester(&known, QAbstractItemModelTester::FailureReportingMode::QtTest);
    known.setSourceModel(&source);
    source.reload();
    source.answer({ssd});
    QCOMPARE(known.count(), 1);
    const int present = known.roleNames().key("present");
    QCOMPARE(known.index(0).data(present), QVariant(true));

    QSignalSpy changed(&known, &QAbstractItemModel::dataChanged);
    known.setMonitorRunning(true);
    QCOMPARE(known.count(), 1);
    QCOMPARE(known.index(0).data(present), QVariant(true));
    QVERIFY(changed.isEmpty());
}

// A drive a page shows stays, absent with its values, past its grace until the page lets it go;
// plugged in again meanwhile, it is present in its row; a second hold wants a second release.
void TestKnownDrives::heldPastItsGrace()
{
    Fixture f;
    f.known.hold(extra.udi);
    f.known.hold(extra.udi);
    f.source.unplug(extra.udi);
    const Probe graceOver(150);
    QTRY_VERIFY(graceOver.fired);
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi, extra.udi}));
    QCOMPARE(f.value(2, "present"), QVariant(false));
    QCOMPARE(f.value(2, "path"), QVariant(extra.path));
    f.known.release(extra.udi);
    QCOMPARE(f.known.count(), 3);
    f.known.release(extra.udi);
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi}));

    f.known.hold(hdd.udi);
    f.source.unplug(hdd.udi);
    const Probe secondGraceOver(150);
    QTRY_VERIFY(secondGraceOver.fired);
    f.source.add(hdd);
    QCOMPARE(f.value(1, "present"), QVariant(true));
    f.known.release(hdd.udi);
    QCOMPARE(f.udis(), (QStringList{ssd.udi, hdd.udi}));
    // Released before its grace ends, a drive goes when the grace does.
    f.known.hold(ssd.udi);
    f.source.unplug(ssd.udi);
    f.known.release(ssd.udi);
    QCOMPARE(f.known.count(), 2);
    QTRY_COMPARE(f.udis(), QStringList{hdd.udi});
}

QTEST_GUILESS_MAIN(TestKnownDrives)
#include "test_knowndrives.moc"
