// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the baselines: which urgent warnings of a read call for a notification, over a run of
// reads and acknowledgements, kept in the monitor's configuration file across restarts.
#include "logcapture.h"

#include <baselines.h>
#include <configuration.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

const QString configName = QStringLiteral("org.orvo.hubd.smart");
const QString baselinesGroup = QStringLiteral("Baselines");
const QString drive = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sda");

// "a=3 ~b=4 <s=9": warning a at 3 (urgent), b at 4 (shown only) and s, a reserve running out, at 9.
QVector<EarlyWarnings::Warning> warningsOf(const QString &text)
{
    QVector<EarlyWarnings::Warning> warnings;
    for (QString item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        EarlyWarnings::Warning warning;
        warning.urgent = !item.startsWith(QLatin1Char('~'));
        warning.whileBelow = item.startsWith(QLatin1Char('<'));
        item.remove(QLatin1Char('~')).remove(QLatin1Char('<'));
        warning.id = item.section(QLatin1Char('='), 0, 0);
        warning.value = item.section(QLatin1Char('='), 1).toLongLong();
        warning.member = QStringLiteral("test");
        warnings << warning;
    }
    return warnings;
}

QString textOf(const QVector<EarlyWarnings::Warning> &warnings)
{
    QStringList items;
    for (const EarlyWarnings::Warning &warning : warnings) {
        items << QStringLiteral("%1=%2").arg(warning.id).arg(warning.value);
    }
    return items.join(QLatin1Char(' '));
}

// The file's inode, or 0 without a file: every write of the configuration replaces the file.
ino_t inodeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Runs "read WARNINGS", "ack WARNINGS" and "forget WARNINGS" steps, each giving what update()
// returned (as text) or how acknowledge() or forgetAccepted() ended: "written", "kept" (taken, the
// file left as it was) or "not written".
QStringList run(Baselines &baselines, const QString &udi, const QStringList &steps)
{
    const QString file = Configuration(configName).fileName();
    QStringList results;
    for (const QString &step : steps) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const auto warnings = warningsOf(step.section(QLatin1Char(' '), 1));
        if (verb == QLatin1String("read")) {
            results << textOf(baselines.update(udi, warnings));
        } else {
            const ino_t before = inodeOf(file);
            const bool taken = verb == QLatin1String("ack") ? baselines.acknowledge(udi, warnings)
                                                            : baselines.forgetAccepted(udi, warnings);
            results << QString::fromLatin1(!taken ? "not written" : inodeOf(file) == before ? "kept" : "written");
        }
    }
    return results;
}

} // namespace

class TestBaselines : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;

    QString configFile() const { return m_home->path() + QLatin1Char('/') + configName; }

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("one run") << false;
        // Every step by a new monitor: what counts is only what the file keeps.
        QTest::newRow("restarted before each step") << true;
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path()));
    }

    void steps_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("signs on the first read warn once")
            << QStringList{"read a=3 b=1", "read a=3 b=1", "read b=1 a=3"} << QStringList{"a=3 b=1", "", ""};
        QTest::newRow("no signs, then a sign") << QStringList{"read", "read", "read a=1"} << QStringList{"", "", "a=1"};
        QTest::newRow("again only on a rise above the last notified")
            << QStringList{"read a=3", "read a=5", "read a=4", "read a=5", "read a=6"}
            << QStringList{"a=3", "a=5", "", "", "a=6"};
        QTest::newRow("only the warning that rose")
            << QStringList{"read a=1 b=1", "read a=2 b=1", "read a=2 b=2 c=1"} << QStringList{"a=1 b=1", "a=2", "b=2 c=1"};
        QTest::newRow("a warning shown only never notifies")
            << QStringList{"read ~c=9", "read ~c=12 a=1"} << QStringList{"", "a=1"};
        QTest::newRow("acknowledged counters are accepted")
            << QStringList{"read a=3", "ack a=3", "read a=3", "read a=4"} << QStringList{"a=3", "written", "", "a=4"};
        QTest::newRow("acknowledged before the first read")
            << QStringList{"ack a=5", "read a=5", "read a=6"} << QStringList{"written", "", "a=6"};
        // Accepting today's lower count: a rise from there is news.
        QTest::newRow("acknowledged below the last notified")
            << QStringList{"read a=10", "read a=5", "ack a=5", "read a=7"} << QStringList{"a=10", "", "written", "a=7"};
        QTest::newRow("a cleared sign coming back warns again")
            << QStringList{"read a=3", "read", "read a=2", "read a=2"} << QStringList{"a=3", "", "a=2", ""};
        QTest::newRow("a cleared sign coming back within what was accepted")
            << QStringList{"read a=3", "ack a=3", "read", "read a=2", "read a=3", "read a=4"}
            << QStringList{"a=3", "written", "", "", "", "a=4"};
        QTest::newRow("a reserve warns again as it falls")
            << QStringList{"read <s=9", "read <s=10", "read <s=9", "read <s=7", "ack <s=7", "read <s=8", "read <s=6"}
            << QStringList{"s=9", "", "", "s=7", "written", "", "s=6"};
        QTest::newRow("a cleared reserve coming back within what was accepted")
            << QStringList{"read <s=5", "ack <s=5", "read", "read <s=6", "read <s=4"}
            << QStringList{"s=5", "written", "", "", "s=4"};
        // Accepting what is accepted already, with nothing notified since, writes nothing.
        QTest::newRow("acknowledging the accepted counters again")
            << QStringList{"read a=3", "ack a=3", "ack a=3", "read a=3", "ack a=3", "ack", "ack", "read a=1", "ack a=1"}
            << QStringList{"a=3", "written", "kept", "", "kept", "written", "kept", "a=1", "written"};
        QTest::newRow("acknowledging no signs of a drive without history") << QStringList{"ack", "read"}
                                                                          << QStringList{"kept", ""};
        // What held no more at the acknowledgement has no baseline.
        QTest::newRow("acknowledging forgets a sign cleared by then")
            << QStringList{"read a=3 b=1", "ack b=1", "read a=1 b=1"} << QStringList{"a=3 b=1", "written", "a=1"};
        // Forgetting undoes the acceptance without a notification of what is shown already: a
        // rise past today's value notifies, and so does a cleared sign that comes back at all.
        QTest::newRow("forgetting accepted counters")
            << QStringList{"read a=3", "ack a=3", "forget a=3", "read a=3", "read a=4", "read", "read a=1"}
            << QStringList{"a=3", "written", "written", "", "a=4", "", "a=1"};
        QTest::newRow("forgetting keeps a higher notified value")
            << QStringList{"read a=3", "ack a=3", "read a=5", "read a=4", "forget a=4", "read a=5", "read a=6"}
            << QStringList{"a=3", "written", "a=5", "", "written", "", "a=6"};
        QTest::newRow("forgetting a reserve") << QStringList{"read <s=9", "ack <s=9", "forget <s=9", "read <s=9", "read <s=8"}
                                              << QStringList{"s=9", "written", "written", "", "s=8"};
        QTest::newRow("forgetting with nothing accepted") << QStringList{"read a=3", "forget a=3", "read a=4"}
                                                          << QStringList{"a=3", "kept", "a=4"};
    }

    void steps()
    {
        QFETCH_GLOBAL(bool, restarted);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QStringList results;
        auto baselines = std::make_unique<Baselines>();
        for (const QString &step : steps) {
            if (restarted) {
                baselines = std::make_unique<Baselines>();
            }
            results << run(*baselines, drive, {step});
        }
        QCOMPARE(results, expected);
    }

    void damagedEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("not JSON") << QStringLiteral("a=3;b=4");
        QTest::newRow("cut short") << QStringLiteral(R"({"accepted":{"a":5},"notified":{"a":)");
        QTest::newRow("a list") << QStringLiteral(R"([{"accepted":{"a":5}}])");
        QTest::newRow("notified missing") << QStringLiteral(R"({"accepted":{"a":5}})");
        QTest::newRow("counter as text") << QStringLiteral(R"({"accepted":{"a":"5"},"notified":{}})");
        QTest::newRow("negative counter") << QStringLiteral(R"({"accepted":{"a":-5},"notified":{}})");
        QTest::newRow("fraction") << QStringLiteral(R"({"accepted":{"a":5.5},"notified":{}})");
        QTest::newRow("beyond exact integers") << QStringLiteral(R"({"accepted":{"a":1e300},"notified":{}})");
    }

    // A damaged entry is no baseline for its drive alone: the others and the ignore choices stay.
    void damagedEntry()
    {
        QFETCH_GLOBAL(bool, restarted);
        if (restarted) {
            QSKIP("one run is enough: the entry is read once");
        }
        QFETCH(QString, entry);
        const QString damaged = QStringLiteral("/org/udi/damaged");
        const QString sound = QStringLiteral("/org/udi/sound");
        QVERIFY(Baselines().acknowledge(sound, warningsOf(QStringLiteral("a=5"))));
        {
            Configuration config(configName);
            QVERIFY(config.writeBool(QStringLiteral("Ignores"), damaged, true));
            QVERIFY(config.writeString(baselinesGroup, damaged, entry));
        }

        Baselines baselines;
        LogCapture warnings(QtWarningMsg);
        // As a drive without history: its signs warn once.
        QCOMPARE(run(baselines, damaged, {"read a=5", "read a=5"}), QStringList({"a=5", ""}));
        QCOMPARE(warnings.lines(), QStringList(QStringLiteral("the baseline of \"%1\" cannot be read; starting without one").arg(damaged)));
        QCOMPARE(run(baselines, sound, {"read a=5", "read a=6"}), QStringList({"", "a=6"}));
        QVERIFY(Configuration(configName).readBool(QStringLiteral("Ignores"), damaged, false));
        // The damaged entry was replaced by a sound one.
        Baselines later;
        QCOMPARE(run(later, damaged, {"read a=5"}), QStringList(QString()));
    }

    // A notified value that cannot be written is kept for the run; an acknowledgement is not taken.
    void failedWrites()
    {
        QFETCH_GLOBAL(bool, restarted);
        if (restarted) {
            QSKIP("what a failed write leaves is of one run");
        }
        Baselines baselines;
        QCOMPARE(run(baselines, drive, {"read a=10", "read a=5"}), QStringList({"a=10", ""}));
        // A folder in the file's place: nothing can be committed.
        QVERIFY(QFile::rename(configFile(), configFile() + QStringLiteral(".saved")));
        QVERIFY(QDir(m_home->path()).mkpath(configName + QStringLiteral("/inner")));

        LogCapture warnings(QtWarningMsg);
        QCOMPARE(run(baselines, drive, {"ack a=5", "read a=7", "read a=11", "read a=11"}),
                 QStringList({"not written", "", "a=11", ""}));
        QCOMPARE(warnings.lines().size(), 2);
        for (const QString &line : warnings.lines()) {
            QVERIFY2(line.startsWith(QStringLiteral("cannot save the baseline of")), qPrintable(line));
        }

        // The sign clears while the file cannot be written, which keeps 10 as notified. Once it
        // can, accepting no signs is written: what the file holds is not what was accepted.
        QCOMPARE(run(baselines, drive, {"read"}), QStringList(QString()));
        QVERIFY(QDir(configFile()).removeRecursively());
        QVERIFY(QFile::rename(configFile() + QStringLiteral(".saved"), configFile()));
        QCOMPARE(run(baselines, drive, {"ack"}), QStringList(QStringLiteral("written")));
        Baselines later;
        QCOMPARE(run(later, drive, {"read a=6"}), QStringList(QStringLiteral("a=6")));
    }
};

QTEST_GUILESS_MAIN(TestBaselines)
#include "test_baselines.moc"
