// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the configuration store: key and text round-trips, commit on release, damaged files, values.
#include <configuration.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The private reader readFromDisk() looks in this group and no other, so an entry that a test
// wants to check through it has to be stored here. The fixtures written by hand spell the same
// name as "[Ignores]".
const QString group = QStringLiteral("Ignores");

// The keys are pairwise distinct, and both users of the list depend on it: one expects a single
// key to be found, the other stores the index under each key. Several are near misses on purpose.
// "/" and "%2F" would meet if a slash were escaped as %2F and the percent sign left alone, and the
// three spellings of "casekey" would meet in a store that ignores case.
QStringList nastyKeys()
{
    return {
        QStringLiteral("/org/freedesktop/UDisks2/block_devices/sda"),
        QStringLiteral("/org/freedesktop/UDisks2//block_devices/sda"),
        QStringLiteral("//org/freedesktop/UDisks2/block_devices/sda/"),
        QStringLiteral("org/freedesktop/UDisks2/block_devices/sda"),
        QStringLiteral("/"),
        QStringLiteral("//"),
        QStringLiteral("%"),
        QStringLiteral("%2F"),
        QStringLiteral("%25"),
        QStringLiteral("a b"),
        QStringLiteral(" a b "),
        QStringLiteral("key=value"),
        QStringLiteral("a;b"),
        QStringLiteral("#comment"),
        QStringLiteral("[Ignores]"),
        QStringLiteral("back\\slash"),
        QStringLiteral("quote\"d"),
        QStringLiteral("line\nbreak"),
        QStringLiteral("Gerät ÜBER ディスク"),
        QStringLiteral("emoji \U0001F4BE"),
        QString(),
        QStringLiteral("General"),
        QString(5000, QLatin1Char('x')) + QStringLiteral("/tail"),
        QStringLiteral("CaseKey"),
        QStringLiteral("casekey"),
        QStringLiteral("CASEKEY"),
    };
}

// While alive, no file of this process can grow past a few bytes, root's files included: a commit
// fails as on a full disk. (The signal such a write raises is ignored for the whole test.)
class FileSizeLimit
{
public:
    // The limit is per process, so a Configuration used anywhere in the program while this object
    // lives is affected, as are the other threads.
    FileSizeLimit()
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limited = m_saved;
        // Only the soft limit drops. The hard limit stays as it was read, because an unprivileged
        // process may raise its soft limit again no further than the hard one, and the destructor
        // has to do just that.
        limited.rlim_cur = 4;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    // A copy would put the saved limit back when it is destroyed, ending the restriction while the
    // first object is still alive.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
};

// The checks in here return from this helper alone when they fail: the test is marked as failed,
// but the caller goes on with its next statement. The file is closed on return, so a Configuration
// opened afterwards sees the whole content.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QFile::WriteOnly | QFile::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

// The tests share one temporary configuration folder and keep apart by file name. They work mostly
// through short-lived Configuration objects, so that what one object wrote has to reach the next
// through the file or the state of the process, and readFromDisk() then tells these two apart.
class TestConfiguration : public QObject
{
    Q_OBJECT

private:
    // The folder and whatever the tests leave in it are deleted with the test object.
    QTemporaryDir m_home;
    // Counts up for tests and for the copies made by readFromDisk() alike, so no name is handed
    // out twice in a run. The first name ends in ".1".
    int m_names = 0;

    // QSettings keeps one parse per file and process, so every case gets a file of its own.
    QString freshName() { return QStringLiteral("org.orvo.test.%1").arg(++m_names); }
    // Rests on the configuration file lying directly in the folder under its bare name, which
    // location() checks.
    QString pathOf(const QString &name) const { return m_home.path() + QLatin1Char('/') + name; }

    // What a restarted process reads: the file copied under a name this process never opened.
    bool readFromDisk(const QString &name, const QString &key)
    {
        // QFile::copy() does not overwrite an existing file, so the target has to be a name that
        // was never used.
        const QString copy = freshName();
        // A failed copy gives false, just as an absent or false entry does. A test that expects
        // false therefore also checks that some other entry, or the same one later, is found.
        if (!QFile::copy(pathOf(name), pathOf(copy))) {
            return false;
        }
        return Configuration(copy).readBool(group, key, false);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Has to come before the first Configuration is made. The comparison after it proves that
        // Qt really follows the variable; without that, the tests would write into the user's own
        // configuration folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), m_home.path());
        // By default this signal ends the process. Once it is ignored, a write beyond the limit
        // set by FileSizeLimit returns an error instead, which is what failedCommit() needs.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    void location()
    {
        // The dots belong to the name: no organisation folder is put before it and no suffix such
        // as ".conf" after it.
        const QString name = QStringLiteral("org.orvo.hubd.smart");
        QCOMPARE(Configuration(name).fileName(), pathOf(name));
    }

    void keyRoundTrips_data()
    {
        // The row carries the index instead of the key, because the test also needs to know which
        // entry of the list it must find and which ones it must not.
        QTest::addColumn<int>("index");
        const QStringList keys = nastyKeys();
        for (int i = 0; i < keys.size(); ++i) {
            // The label is cut to 40 characters for the sake of the 5005-character key, and its
            // line break is spelled out to keep it on one line. The index in front keeps labels
            // apart whatever the cut leaves.
            QTest::addRow("%d: %s", i, qPrintable(keys.at(i).left(40).replace(QLatin1Char('\n'), QLatin1String("\\n")))) << i;
        }
    }

    // Each key alone is stored, read back from disk, and meets no other key's entry.
    void keyRoundTrips()
    {
        QFETCH(int, index);
        const QStringList keys = nastyKeys();
        const QString name = freshName();
        Configuration(name).writeBool(group, keys.at(index), true);

        // No lock file or temporary file may remain beside the stored one, hidden ones included.
        // The pattern for "org.orvo.test.1" would match "org.orvo.test.10" too, but numbers only
        // grow, so a longer name that starts with this one does not exist yet.
        QCOMPARE(QDir(m_home.path()).entryList({name + QLatin1Char('*')}, QDir::Files | QDir::Hidden),
                 QStringList{name});
        QVERIFY(readFromDisk(name, keys.at(index)));
        const Configuration config(name);
        for (int i = 0; i < keys.size(); ++i) {
            // With index 0 stored, key 0 must read true and key 1, the same path with a doubled
            // slash, must fall back to false.
            QCOMPARE(config.readBool(group, keys.at(i), false), i == index);
        }
    }

    void writesReplaceAndKeepOtherEntries()
    {
        const QString name = freshName();
        {
            Configuration config(name);
            QVERIFY(config.writeBool(group, QStringLiteral("a"), true));
            QVERIFY(config.writeBool(group, QStringLiteral("b"), true));
        }
        // A new object changes one of two entries. The other one has to survive although this
        // object never touched it.
        QVERIFY(Configuration(name).writeBool(group, QStringLiteral("a"), false));
        QVERIFY(!readFromDisk(name, QStringLiteral("a")));
        QVERIFY(readFromDisk(name, QStringLiteral("b")));
        // The default is true here, so that the result can only come from the default and not from
        // a missing entry being taken for false.
        QVERIFY(Configuration(name).readBool(group, QStringLiteral("never"), true));
    }

    // The new file replaces the old one whole: a reader holding the old file sees it complete.
    void writeReplacesTheFileWhole()
    {
        const QString name = freshName();
        Configuration(name).writeBool(group, QStringLiteral("old"), true);
        QFile old(pathOf(name));
        QVERIFY(old.open(QFile::ReadOnly));
        // Peeking leaves the read position at the start, so readAll() below still returns the
        // content from its first byte. The bound of 1048576 bytes is far above the size of this
        // file.
        const QByteArray before = old.peek(1 << 20);
        QVERIFY(before.contains("old=true"));

        // The long key makes the new file much longer than the old one. Had the file been
        // rewritten in place, readAll() on the open handle would run on past the old end.
        Configuration(name).writeBool(group, QString(20000, QLatin1Char('n')), true);
        QCOMPARE(old.readAll(), before);
        QVERIFY(readFromDisk(name, QStringLiteral("old")));
        QVERIFY(readFromDisk(name, QString(20000, QLatin1Char('n'))));
    }

    // A write waits for another writer's lock instead of interleaving with it.
    void writeWaitsForTheLock()
    {
        const QString name = freshName();
        Configuration(name).writeBool(group, QStringLiteral("first"), true);
        // The lock is taken under the file's own name plus ".lock", the name QSettings uses for
        // its lock, so the writer and this test contend for the same one.
        QLockFile lock(pathOf(name) + QStringLiteral(".lock"));
        QVERIFY(lock.tryLock(0));

        // The write needs a thread of its own, since it blocks until the lock is released further
        // down. It captures the local variables by reference, so it has to be joined before they
        // go out of scope.
        std::thread writer([&] { Configuration(name).writeBool(group, QStringLiteral("second"), true); });
        QTest::qWait(300);
        // The reader opens a copy under another name, which the held lock does not cover, so this
        // check does not wait for it. The 300 ms before it give the writer time to get as far as
        // the lock.
        QVERIFY(!readFromDisk(name, QStringLiteral("second")));
        lock.unlock();
        writer.join();
        QVERIFY(readFromDisk(name, QStringLiteral("second")));
        QVERIFY(readFromDisk(name, QStringLiteral("first")));
    }

    // The two flags say whether "keep" is found before and after another entry is written. They
    // differ for the broken header: reading gives the default while the file is damaged, yet the
    // write must carry the entry over, so it is found afterwards.
    void damagedFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("keepBefore");
        QTest::addColumn<bool>("keepAfterWrite");

        QTest::newRow("broken section header") << QByteArray("[Ignores]\nkeep=true\n[Igno") << false << true;
        QTest::newRow("truncated value") << QByteArray("[Ignores]\nkeep=true\nother=tr") << true << true;
        // This literal form knows its length and keeps the zero bytes. A QByteArray built from a
        // plain character pointer would end at the first of them, after two bytes.
        QTest::newRow("binary garbage around entries")
            << QByteArrayLiteral("\xff\xfe\x00\x01garbage\n[Ignores]\nkeep=true\n\x00\x00=\x80") << true << true;
        QByteArray noise(8192, '\0');
        // The fixed seed gives the same 8192 bytes in every run, so a failure can be repeated.
        QRandomGenerator random(2024);
        for (char &byte : noise) {
            byte = char(random.bounded(256));
        }
        QTest::newRow("random bytes") << noise << false << false;
        QTest::newRow("empty") << QByteArray() << false << false;
    }

    void damagedFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, keepBefore);
        QFETCH(bool, keepAfterWrite);
        const QString name = freshName();
        writeFile(pathOf(name), content);

        // Two objects in turn, because the second may be served from the parse that the first left
        // in the process, and it has to give the same answer.
        for (int handle = 0; handle < 2; ++handle) {
            const Configuration config(name);
            QCOMPARE(config.readBool(group, QStringLiteral("keep"), false), keepBefore);
            // In the truncated row the entry exists with the value "tr", which must not pass for
            // true. In the other rows it is absent.
            QCOMPARE(config.readBool(group, QStringLiteral("other"), false), false);
        }
        QVERIFY(Configuration(name).writeBool(group, QStringLiteral("new"), true));
        QCOMPARE(readFromDisk(name, QStringLiteral("keep")), keepAfterWrite);
        QVERIFY(readFromDisk(name, QStringLiteral("new")));
        QCOMPARE(Configuration(name).readBool(group, QStringLiteral("keep"), false), keepAfterWrite);
    }

    void directoryInPlace()
    {
        const QString name = freshName();
        // The inner folder keeps the directory from being empty, so it can neither be removed nor
        // replaced by a renamed file.
        QVERIFY(QDir(m_home.path()).mkpath(name + QStringLiteral("/inner")));
        QVERIFY(!Configuration(name).readBool(group, QStringLiteral("keep"), false));
        QVERIFY(!Configuration(name).writeBool(group, QStringLiteral("keep"), true));
        // Asked again after the refused write: the value must not live on in the process when it
        // never reached the disk.
        QVERIFY(!Configuration(name).readBool(group, QStringLiteral("keep"), false));
        QVERIFY(QFileInfo(pathOf(name) + QStringLiteral("/inner")).isDir());
    }

    // A file that was away while a write failed keeps its entries once it is back.
    void fileBackAfterAFailedWrite()
    {
        const QString name = freshName();
        {
            Configuration config(name);
            QVERIFY(config.writeBool(group, QStringLiteral("kept"), true));
            // An entry of a second group, so that a loss of anything outside the group being
            // written shows as well.
            QVERIFY(config.writeString(QStringLiteral("Baselines"), QStringLiteral("kept"), QStringLiteral("text")));
        }
        const QString aside = pathOf(name) + QStringLiteral(".aside");
        QVERIFY(QFile::rename(pathOf(name), aside));
        // An empty directory under the file's name makes the write fail without touching the file
        // that was moved aside.
        QVERIFY(QDir(m_home.path()).mkdir(name));
        QVERIFY(!Configuration(name).writeBool(group, QStringLiteral("refused"), true));
        // rmdir() succeeds on an empty directory alone, so this also shows that the failed write
        // left nothing inside. It has to come before the rename, which does not replace an
        // existing target.
        QVERIFY(QDir(m_home.path()).rmdir(name));
        QVERIFY(QFile::rename(aside, pathOf(name)));

        QVERIFY(Configuration(name).writeBool(group, QStringLiteral("later"), true));
        QVERIFY(readFromDisk(name, QStringLiteral("kept")));
        QVERIFY(readFromDisk(name, QStringLiteral("later")));
        // The later write stores its own entry and must not bring along the one refused earlier.
        QVERIFY(!readFromDisk(name, QStringLiteral("refused")));
        QCOMPARE(Configuration(name).readString(QStringLiteral("Baselines"), QStringLiteral("kept")), QStringLiteral("text"));
    }

    void unreadableFileIsNotOverwritten()
    {
        if (geteuid() == 0) {
            QSKIP("root reads every file");
        }
        const QString name = freshName();
        const QByteArray content("[Ignores]\nkeep=true\n");
        writeFile(pathOf(name), content);
        // The file can be written but not read. A write that took the unreadable content for an
        // empty file would succeed and lose "keep".
        QVERIFY(QFile::setPermissions(pathOf(name), QFile::WriteOwner));
        QVERIFY(!Configuration(name).readBool(group, QStringLiteral("keep"), false));
        QVERIFY(!Configuration(name).writeBool(group, QStringLiteral("new"), true));
        // Read permission has to be back before the test can compare the bytes itself.
        QVERIFY(QFile::setPermissions(pathOf(name), QFile::ReadOwner | QFile::WriteOwner));
        QFile file(pathOf(name));
        QVERIFY(file.open(QFile::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    void failedCommit_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("text");
        QTest::newRow("sound file") << QByteArray("[Ignores]\nkept=true\nchanged=false\n") << false;
        // a damaged file must not hide the failure: its handle reports the damage first
        QTest::newRow("damaged file") << QByteArray("[Ignores]\nkept=true\nchanged=false\n[Igno") << false;
        QTest::newRow("text entries") << QByteArray("[Ignores]\nkept=true\nchanged=false\n") << true;
    }

    // A commit that fails is reported, leaves the file as it was, and is not kept to be read back
    // or stored by a later write of this process.
    void failedCommit()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, text);
        // The two lambdas hide which type is under test: with "text" set the value "written" is
        // stored, otherwise true. The fixture holds "changed=false", which is neither, so finding
        // the new value proves that the refused write was kept.
        const auto write = [text](Configuration &config, const QString &key) {
            return text ? config.writeString(group, key, QStringLiteral("written")) : config.writeBool(group, key, true);
        };
        // Whether a read of this process finds what a refused write wrote.
        const auto written = [text](const QString &name, const QString &key) {
            const Configuration config(name);
            return text ? config.readString(group, key) == QLatin1String("written") : config.readBool(group, key, false);
        };
        const QString name = freshName();
        writeFile(pathOf(name), content);
        {
            // Declared before the Configuration and so destroyed after it: whatever that object
            // still does on its release also runs under the limit. Both are gone before the file
            // is read back.
            FileSizeLimit full;
            Configuration config(name);
            QVERIFY(!write(config, QStringLiteral("changed")));
            // The first write replaces an existing entry and this one adds a new entry, so both
            // ways of changing the file are refused.
            QVERIFY(!write(config, QStringLiteral("added")));
        }
        QFile file(pathOf(name));
        QVERIFY(file.open(QFile::ReadOnly));
        QCOMPARE(file.readAll(), content);
        QVERIFY(!written(name, QStringLiteral("changed")));
        QVERIFY(!written(name, QStringLiteral("added")));

        // The limit is lifted now, so this write succeeds. It has to start from the entries in the
        // file, which brings "kept" along, and not from what the refused writes left in memory.
        Configuration later(name);
        QVERIFY(write(later, QStringLiteral("later")));
        QVERIFY(readFromDisk(name, QStringLiteral("kept")));
        QVERIFY(!readFromDisk(name, QStringLiteral("changed")));
        QVERIFY(!readFromDisk(name, QStringLiteral("added")));
        QVERIFY(!written(name, QStringLiteral("changed")));
        QVERIFY(!written(name, QStringLiteral("added")));
    }

    // These values have a meaning of their own in the INI format of QSettings: a bare comma
    // separates list items, a leading "@" marks a serialised value, quotes and backslashes escape.
    // Stored without care they would come back as something else.
    void textRoundTrips_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain") << QStringLiteral("pending-sectors=3");
        QTest::newRow("separators") << QStringLiteral("a=1;b=2,c=3");
        QTest::newRow("comma and space") << QStringLiteral("a, b");
        QTest::newRow("json") << QStringLiteral(R"({"accepted":{"a":1,"b":2},"notified":{}})");
        QTest::newRow("quotes and backslashes") << QStringLiteral(R"("quoted" "escaped" back\slash)");
        QTest::newRow("leading at") << QStringLiteral("@Variant(\\0\\0\\0\\x1\\x1)");
        QTest::newRow("boolean word") << QStringLiteral("true");
        QTest::newRow("white space") << QStringLiteral("  padded\t\n  ");
        QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\nthree\n");
        QTest::newRow("comment marks") << QStringLiteral("; not a comment # nor this");
        QTest::newRow("section header") << QStringLiteral("[Ignores]");
        QTest::newRow("non-ASCII") << QStringLiteral("Gerät ÜBER ディスク \U0001F4BE");
        QTest::newRow("long") << QString(20000, QLatin1Char('v'));
    }

    // A text is stored as given, read back from disk the same, and is what this process reads.
    void textRoundTrips()
    {
        QFETCH(QString, value);
        const QString name = freshName();
        QVERIFY(Configuration(name).writeString(group, QStringLiteral("key"), value));
        // The default is unlike every row, so a lost entry cannot pass for the empty text.
        QCOMPARE(Configuration(name).readString(group, QStringLiteral("key"), QStringLiteral("default")), value);
        const QString copy = freshName();
        QVERIFY(QFile::copy(pathOf(name), pathOf(copy)));
        QCOMPARE(Configuration(copy).readString(group, QStringLiteral("key"), QStringLiteral("default")), value);
    }

    // Every key holds its own text in one file, beside boolean entries of other keys.
    void textKeysRoundTrip()
    {
        const QStringList keys = nastyKeys();
        const QString name = freshName();
        {
            Configuration config(name);
            QVERIFY(config.writeBool(group, QStringLiteral("boolean"), true));
            for (int i = 0; i < keys.size(); ++i) {
                // The text is the key's index, so a mix-up shows which two keys met: "/" holds "4"
                // and "%2F" holds "7", and if both shared one entry, the later write would leave
                // "7" under "/".
                QVERIFY(config.writeString(group, keys.at(i), QString::number(i)));
            }
        }
        const QString copy = freshName();
        QVERIFY(QFile::copy(pathOf(name), pathOf(copy)));
        const Configuration config(copy);
        for (int i = 0; i < keys.size(); ++i) {
            QCOMPARE(config.readString(group, keys.at(i)), QString::number(i));
        }
        QVERIFY(config.readBool(group, QStringLiteral("boolean"), false));
        QCOMPARE(config.readString(group, QStringLiteral("missing"), QStringLiteral("default")), QStringLiteral("default"));
    }

    void storedTexts_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << QByteArray("pending-sectors=3") << QStringLiteral("pending-sectors=3");
        QTest::newRow("quoted") << QByteArray("\"a, b\"") << QStringLiteral("a, b");
        QTest::newRow("empty") << QByteArray("") << QString();
        // An unquoted comma makes QSettings read a list of two strings. That is not one text, so
        // the default is expected, while the quoted row above is a single text.
        QTest::newRow("unquoted list") << QByteArray("a, b") << QStringLiteral("default");
        QTest::newRow("serialised integer") << QByteArray("@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)")
                                            << QStringLiteral("default");
        QTest::newRow("serialised string") << QByteArray("@Variant(\\0\\0\\0\\n\\0\\0\\0\\x2\\0x)")
                                           << QStringLiteral("x");
        // As earlier builds on Qt 5 escaped what is not ASCII, and as UTF-8 (Qt 6, and now Qt 5).
        QTest::newRow("escaped non-ASCII") << QByteArray("Ger\\xe4t \\x30c7\\x30a3")
                                           << QStringLiteral("Gerät ディ");
        QTest::newRow("UTF-8") << QByteArray("Ger\xc3\xa4t \xf0\x9f\x92\xbe") << QStringLiteral("Gerät \U0001F4BE");
    }

    // Entries written by hand read as one text, or as the default where they are not one.
    void storedTexts()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        const QString name = freshName();
        // The content is put together as bytes, so the escapes and the UTF-8 of a row reach the
        // file unchanged.
        writeFile(pathOf(name), "[Ignores]\nkeep=" + stored + '\n');
        QCOMPARE(Configuration(name).readString(group, QStringLiteral("keep"), QStringLiteral("default")), expected);
    }

    // A lone surrogate has no form in a UTF-8 file: refused, and the entry keeps what it had.
    void textWithoutUtf8FormRefused()
    {
        const QString name = freshName();
        QVERIFY(Configuration(name).writeString(group, QStringLiteral("key"), QStringLiteral("kept")));
        // 0xd83d is the first half of a surrogate pair. The emoji used elsewhere in these tests is
        // 0xd83d followed by 0xdcbe; here an "x" follows, so the half stays alone.
        QVERIFY(!Configuration(name).writeString(group, QStringLiteral("key"), QString(QChar(0xd83d)) + QLatin1Char('x')));
        QCOMPARE(Configuration(name).readString(group, QStringLiteral("key")), QStringLiteral("kept"));
    }

    // The rows fix how a stored word becomes a boolean: true, yes and on count in the way they are
    // expected here, with "TRUE" showing that case does not matter. The integer 2 counts as true,
    // but 0.5, a list or a serialised string gives false.
    void storedValues_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("expected");

        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("TRUE") << QByteArray("TRUE") << true;
        QTest::newRow("yes") << QByteArray("yes") << true;
        QTest::newRow("no") << QByteArray("no") << false;
        QTest::newRow("on") << QByteArray("on") << true;
        QTest::newRow("off") << QByteArray("off") << false;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("2") << QByteArray("2") << true;
        QTest::newRow("quoted true") << QByteArray("\"true\"") << true;
        QTest::newRow("padded") << QByteArray("  true  ") << true;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("word") << QByteArray("ignored") << false;
        QTest::newRow("fraction") << QByteArray("0.5") << false;
        QTest::newRow("list") << QByteArray("true, true") << false;
        QTest::newRow("serialised bool") << QByteArray("@Variant(\\0\\0\\0\\x1\\x1)") << true;
        QTest::newRow("serialised string") << QByteArray("@Variant(\\0\\0\\0\\n\\0\\0\\0\\x2\\0x)") << false;
    }

    void storedValues()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, expected);
        const QString name = freshName();
        writeFile(pathOf(name), "[Ignores]\nkeep=" + stored + '\n');
        // The default is false, so a row that expects true can only pass on the stored value.
        QCOMPARE(Configuration(name).readBool(group, QStringLiteral("keep"), false), expected);
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestConfiguration)
#include "test_configuration.moc"
