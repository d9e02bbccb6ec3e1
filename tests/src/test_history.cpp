// SPDX-License-Identifier: GPL-2.0-or-later
// The drives' history files: where they are, what a read writes, the bounds, and damaged,
// foreign and unwritable files, each costing that drive's history at most.
#include "history.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString udi = QStringLiteral("/org/freedesktop/UDisks2/drives/Samsung_SSD_870_S5STNF0R123456");
const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);

HistoryStore::Reading reading(qint64 pending, std::optional<int> temperature = 35, std::optional<qint64> hours = 1000)
{
    HistoryStore::Reading reading;
    reading.counters = {{QStringLiteral("ata-197"), pending}, {QStringLiteral("ata-5"), 8}};
    reading.temperature = temperature;
    reading.powerOnHours = hours;
    return reading;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
}

QStringList linesOf(const QByteArray &data)
{
    QStringList lines;
    for (const QByteArray &line : data.split('\n')) {
        if (!line.isEmpty()) {
            lines << QString::fromLatin1(line.left(line.lastIndexOf(" #")));
        }
    }
    return lines;
}

QString warnings()
{
    return LogCapture::lines().join(QLatin1Char('\n'));
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_state.isValid());
        m_store = std::make_unique<HistoryStore>(m_state.path() + QStringLiteral("/diskhealth"));
        QFile::remove(m_store->filePath(udi));
        QFile::remove(m_store->filePath(udi) + QStringLiteral(".damaged"));
    }

    void folderAndName()
    {
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", saved); });
        const QString fallback = QDir::homePath() + QStringLiteral("/.local/state/diskhealth");
        for (const char *unset : {"", "relative/state"}) {
            qputenv("XDG_STATE_HOME", unset);
            QCOMPARE(HistoryStore::folder(), fallback);
        }
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(HistoryStore::folder(), fallback);
        qputenv("XDG_STATE_HOME", "/var/tmp/state");
        QCOMPARE(HistoryStore::folder(), QStringLiteral("/var/tmp/state/diskhealth"));

        // The UDI's last part made safe, then part of its hash: two drives never share a file.
        const QString name = HistoryStore::fileName(QStringLiteral("/org/hw/ata disk:1/über"));
        QVERIFY2(QRegularExpression(QStringLiteral("^_ber-[0-9a-f]{12}\\.history$")).match(name).hasMatch(), qPrintable(name));
        QVERIFY(HistoryStore::fileName(QStringLiteral("/a/sda")) != HistoryStore::fileName(QStringLiteral("/b/sda")));
        QCOMPARE(HistoryStore::fileName(QString(200, QLatin1Char('x'))).size(), 64 + 1 + 12 + 8);
    }

    // A read writes the new points and the day's mark, once; the next read writes only what changed.
    void writesWhatIsNew()
    {
        const LogCapture log(QtWarningMsg);
        const QString path = m_store->filePath(udi);
        HistoryStore::History history = m_store->record(udi, reading(2), start);
        QCOMPARE(QFileInfo(m_store->filePath(udi)).absolutePath(), m_state.path() + QStringLiteral("/diskhealth"));
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        QCOMPARE(linesOf(contents(path)),
                 QStringList({"diskhealth-history 1", "udi " + udi, "c ata-197 1767261600 2", "c ata-5 1767261600 8",
                              "d 2026-01-01 1000 35 35"}));
        QCOMPARE(history.counters.value(QStringLiteral("ata-197")), Trends::Points({{1767261600, 2}}));

        // Same day, same counters, a temperature within the range, more hours: nothing written.
        const QByteArray before = contents(path);
        m_store->record(udi, reading(2, 35, 1001), start.addSecs(3600));
        QCOMPARE(contents(path), before);
        // The range widens, a counter moves: their lines appended.
        history = m_store->record(udi, reading(5, 41, 1002), start.addSecs(7200));
        QCOMPARE(linesOf(contents(path)).mid(5), QStringList({"c ata-197 1767268800 5", "d 2026-01-01 1000 35 41"}));
        // The next day: its mark.
        m_store->record(udi, reading(5, 30, 1024), start.addDays(1));
        QCOMPARE(linesOf(contents(path)).mid(7), QStringList({"d 2026-01-02 1024 30 30"}));

        const HistoryStore::Loaded loaded = m_store->load(udi, start.addDays(1));
        QCOMPARE(loaded.status, HistoryStore::Status::Sound);
        QCOMPARE(loaded.history.days.size(), 2);
        QCOMPARE(loaded.history.days.constFirst().highest, std::optional<int>(41));
        const QMap<QString, Trends::Points> series = loaded.history.series();
        QCOMPARE(series.value(QStringLiteral("seen")), Trends::Points({{1767225600, 1}, {1767312000, 1}}));
        QCOMPARE(series.value(QStringLiteral("temperature-max")), Trends::Points({{1767225600, 41}, {1767312000, 30}}));
        QCOMPARE(series.value(QStringLiteral("power-on-hours")), Trends::Points({{1767225600, 1000}, {1767312000, 1024}}));
        QCOMPARE(warnings(), QString());
    }

    // A clock that jumped back records at the latest point's time: the order holds.
    void clockJumpsBack()
    {
        m_store->record(udi, reading(2), start);
        const HistoryStore::History history = m_store->record(udi, reading(7), start.addDays(-3));
        QCOMPARE(history.counters.value(QStringLiteral("ata-197")), Trends::Points({{1767261600, 2}, {1767261600, 7}}));
        QCOMPARE(m_store->load(udi, start).status, HistoryStore::Status::Sound);
    }

    // Two years read daily with a change every few weeks: never past the bound, every counter's
    // first point kept, nothing older than two years but those, old days as ranges.
    void bounds()
    {
        const QString path = m_store->filePath(udi);
        qint64 largest = 0;
        qint64 pending = 0;
        for (int day = 0; day < 3 * 365; ++day) {
            HistoryStore::Reading daily = reading(day % 25 == 0 ? ++pending : pending, 30 + day % 7, 1000 + 24 * day);
            // A counter that moves every day for a month, to press the bound.
            daily.counters.insert(QStringLiteral("ata-199"), day < 400 ? day : 400);
            m_store->record(udi, daily, start.addDays(day));
            largest = std::max(largest, QFileInfo(path).size());
        }
        QVERIFY2(largest <= HistoryStore::sizeBound, qPrintable(QString::number(largest)));
        const QDateTime end = start.addDays(3 * 365 - 1);
        const HistoryStore::Loaded loaded = m_store->load(udi, end);
        QCOMPARE(loaded.status, HistoryStore::Status::Sound);
        const HistoryStore::History &history = loaded.history;
        QCOMPARE(history.counters.value(QStringLiteral("ata-197")).constFirst(), Trends::Point({1767261600, 1}));
        QCOMPARE(history.counters.value(QStringLiteral("ata-199")).constFirst(), Trends::Point({1767261600, 0}));
        QCOMPARE(history.counters.value(QStringLiteral("ata-5")), Trends::Points({{1767261600, 8}}));
        // Older points go at the whole writes, which come every few months here.
        const qint64 twoYearsBack = end.addDays(-HistoryStore::keptDays - 200).toSecsSinceEpoch();
        for (const Trends::Points &points : history.counters) {
            for (int i = 1; i < points.size(); ++i) {
                QVERIFY(points.at(i).time >= twoYearsBack);
            }
        }
        QVERIFY(history.days.size() <= HistoryStore::detailedDays + 200); // appended since the last whole write
        QVERIFY(!history.ranges.isEmpty());
        QVERIFY(history.ranges.constFirst().from >= end.date().addDays(-HistoryStore::keptDays - 200));
        QVERIFY(history.counters.value(QStringLiteral("power-on-hours")).size() > 10);
    }

    // Bad input: read as far as it is sound, one warning, the file written whole at the next
    // change, the old one kept beside it.
    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("body"); // after the header and udi lines, written as given
        QTest::addColumn<QStringList>("kept"); // the ata-197 points read
        QTest::addColumn<bool>("foreign");
        // "@" starts a line with a sound checksum, "!" a header line in place of the right one,
        // "%" stands for the garbage; other text is written as it is.
        QTest::newRow("torn last line") << QByteArray("@c ata-197 1767261600 2\nc ata-197 17672") << QStringList{"2"} << false;
        QTest::newRow("bad checksum") << QByteArray("@c ata-197 1767261600 2\nc ata-197 1767261700 3 #00000000\n")
                                      << QStringList{"2"} << false;
        QTest::newRow("out of order") << QByteArray("@c ata-197 1767261700 3\n@c ata-197 1767261600 2\n")
                                      << QStringList{"2", "3"} << false;
        QTest::newRow("time in the future") << QByteArray("@c ata-197 1767261600 2\n@c ata-197 1867261600 3\n")
                                            << QStringList{"2"} << false;
        QTest::newRow("negative value") << QByteArray("@c ata-197 1767261600 -2\n@c ata-197 1767261700 3\n")
                                        << QStringList{"3"} << false;
        QTest::newRow("absurd value") << QByteArray("@c ata-197 1767261600 2\n@c ata-197 1767261700 99999999999999999\n")
                                      << QStringList{"2"} << false;
        QTest::newRow("unknown counter") << QByteArray("@c ata-9 1767261600 2\n@c ata-197 1767261700 3\n")
                                         << QStringList{"3"} << false;
        QTest::newRow("unknown record") << QByteArray("@x 1767261600\n@c ata-197 1767261700 3\n") << QStringList{"3"} << false;
        QTest::newRow("another drive's") << QByteArray("!udi /org/other\n") << QStringList() << true;
        QTest::newRow("another format") << QByteArray("!diskhealth-history 2\n") << QStringList() << true;
        QTest::newRow("10 MB of garbage") << QByteArray("%garbage") << QStringList() << true;
    }

    void damagedFiles()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, kept);
        QFETCH(bool, foreign);
        const QString path = m_store->filePath(udi);
        QByteArray data;
        if (body.startsWith('!')) {
            data = body.startsWith("!udi") ? sealed("diskhealth-history 1") + sealed(body.mid(1).trimmed())
                                           : sealed(body.mid(1).trimmed()) + sealed("udi " + udi.toLatin1());
        } else if (body.startsWith('%')) {
            data.reserve(10 * 1024 * 1024);
            quint32 noise = 12345;
            while (data.size() < 10 * 1024 * 1024) {
                noise = noise * 1103515245u + 12345u;
                data += char(noise >> 24);
            }
        } else {
            data = sealed("diskhealth-history 1") + sealed("udi " + udi.toLatin1());
            for (const QByteArray &text : body.split('\n')) {
                if (text.startsWith('@')) {
                    data += sealed(text.mid(1));
                } else if (!text.isEmpty()) {
                    data += text + (body.endsWith(text) ? "" : "\n");
                }
            }
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        write(path, data);

        const LogCapture log(QtWarningMsg);
        const HistoryStore::Loaded loaded = m_store->load(udi, start);
        QCOMPARE(loaded.status, foreign ? HistoryStore::Status::Foreign : HistoryStore::Status::Damaged);
        QStringList values;
        for (const Trends::Point &point : loaded.history.counters.value(QStringLiteral("ata-197"))) {
            values << QString::number(point.value);
        }
        QCOMPARE(values, kept);
        m_store->load(udi, start);
        QCOMPARE(LogCapture::lines().size(), 1); // one warning, however often it is read
        QVERIFY(warnings().contains(path));

        // The next change writes it whole and sound; the old file is kept beside, once.
        m_store->record(udi, reading(4), start.addSecs(600));
        QCOMPARE(m_store->load(udi, start).status, HistoryStore::Status::Sound);
        QCOMPARE(contents(path + QStringLiteral(".damaged")).size(), data.size());
        QVERIFY(linesOf(contents(path)).contains(QStringLiteral("c ata-197 1767262200 4")));
        QCOMPARE(LogCapture::lines().size(), 1);
    }

    // A folder that cannot be made costs the history, with one warning, and the read still counts.
    void unwritableFolder()
    {
        const QString blocker = m_state.path() + QStringLiteral("/file");
        write(blocker, "not a folder");
        HistoryStore store(blocker + QStringLiteral("/diskhealth"));
        const LogCapture log(QtWarningMsg);
        const HistoryStore::History first = store.record(udi, reading(2), start);
        const HistoryStore::History second = store.record(udi, reading(3), start.addDays(1));
        QCOMPARE(first.counters.value(QStringLiteral("ata-197")), Trends::Points({{1767261600, 2}}));
        QCOMPARE(second.counters.value(QStringLiteral("ata-197")), Trends::Points({{1767348000, 3}}));
        QCOMPARE(LogCapture::lines().size(), 1);
        QVERIFY(warnings().contains(QLatin1String("not kept")));
        QCOMPARE(store.load(udi, start).status, HistoryStore::Status::Sound);
    }

private:
    // text with its checksum, as a line of the file.
    static QByteArray sealed(const QByteArray &text);

    QTemporaryDir m_state;
    std::unique_ptr<HistoryStore> m_store;
};

QByteArray TestHistory::sealed(const QByteArray &text)
{
    // CRC-32 (IEEE) as zlib computes it: here bit by bit, independent of the store's table.
    quint32 crc = 0xffffffffu;
    for (const char byte : text) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
        }
    }
    return text + " #" + QByteArray::number(crc ^ 0xffffffffu, 16).rightJustified(8, '0') + '\n';
}

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
