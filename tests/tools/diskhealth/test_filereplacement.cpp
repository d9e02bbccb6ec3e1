// SPDX-License-Identifier: GPL-2.0-or-later
// Replacing a file without following links, on real files in a temporary folder: each case's tree
// is compared whole before and after, so a write through a link, a file made at a link's target
// or a temporary file left behind shows as a difference. The cases of other users' folders and
// files run as root only (chown, and seteuid for a run as another user).
#include "filereplacement.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Kind = FileReplacement::Problem::Kind;

// Checks FileReplacement on real files, links and folders. build() makes a row's tree from a short
// text and tree() lists it before and after a commit(), so the result is judged by the returned
// problem and by what changed on disk. ActingAs lets one commit run as another user and ends
// before the tree is listed again. The tests change state of the whole process (umask, current
// folder, effective user, file size limit, a signal's handling), and put back all but the umask
// after the step that needs it.
constexpr uid_t nobody = 65534;
// Its 12 bytes must stay more than the limit of 4 bytes in failedWriteLeavesNothing(), or that
// write would succeed.
const QByteArray content = "new content\n";

// Every entry under folder, one line each: "name type mode owner" and a file's content or a
// link's target. Nothing is followed.
QStringList tree(const QString &folder, const QString &prefix = QString())
{
    QStringList lines;
    // Hidden brings in names with a leading dot and System brings in dangling links; without them
    // such leftovers would be missing from the listing. Sorting by name makes two listings
    // comparable.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray local = QFile::encodeName(path);
        struct stat status;
        // lstat describes a link itself, so a dangling one is still found. An entry gone since the
        // folder was listed gets a line of its own instead of stopping the listing.
        if (lstat(local.constData(), &status) != 0) {
            lines << prefix + name + QStringLiteral(" vanished");
            continue;
        }
        // The mask keeps the permission, set-id and sticky bits and drops the file type. Four
        // octal digits give 0755 or 1777.
        const QString line = QStringLiteral("%1 %2 %3")
                                 .arg(prefix + name)
                                 .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'))
                                 .arg(status.st_uid);
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            // readlink writes no final zero, so the text is taken by length; a failure (-1)
            // becomes an empty target.
            const ssize_t length = readlink(local.constData(), target, sizeof target);
            lines << prefix + name
                    + QStringLiteral(" link %1 -> %2")
                          .arg(status.st_uid)
                          .arg(QString::fromUtf8(target, int(std::max<ssize_t>(length, 0))));
        } else if (S_ISDIR(status.st_mode)) {
            lines << line + QStringLiteral(" folder");
            // The type came from lstat, so a link to a folder is listed above and not entered, and
            // a loop of links cannot make this recurse without end. The longer prefix gives names
            // such as "moved/m.prom".
            lines << tree(path, prefix + name + QLatin1Char('/'));
        } else {
            QFile file(path);
            lines << line + QStringLiteral(" file ")
                    + QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
    }
    return lines;
}

// Builds a case's tree under root from entries separated by ';':
//   d NAME MODE [OWNER [GROUP]]    a folder
//   f NAME MODE CONTENT [OWNER]     a file
//   l NAME TARGET [OWNER]           a symbolic link
//   acl NAME                        an access ACL on NAME that lets the user nobody write
// Returns what failed; empty when all was made.
QString build(const QString &root, const QString &setup)
{
    // Entries are made in the order given, so a folder must come before what it holds.
    const QStringList entries = setup.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        // Fields are split at spaces, so names, targets and contents cannot contain one. Empty
        // parts are dropped, which also takes care of the space after a ';'.
        const QStringList f = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + f.at(1));
        const auto number = [&](int i, int base) { return f.size() > i ? f.at(i).toUInt(nullptr, base) : 0u; };
        // An owner or group not named stays the test's own (-1 leaves it).
        const auto id = [&](int i) { return f.size() > i ? f.at(i).toUInt() : ~0u; };
        bool made = true;
        if (f.at(0) == QLatin1String("d")) {
            // mkdir's mode is cut by the umask, chmod's is not: under 027 a folder asked for as
            // 755 would be made 0750. The && chain stops at the first failure, so errno still
            // belongs to that call.
            made = mkdir(path.constData(), 0700) == 0 && chown(path.constData(), id(3), id(4)) == 0
                && chmod(path.constData(), number(2, 8)) == 0;
        } else if (f.at(0) == QLatin1String("f")) {
            QFile file(QFile::decodeName(path));
            // The bytes written are compared with the number of characters, so the content has to
            // be ASCII.
            made = file.open(QIODevice::WriteOnly) && file.write(f.at(3).toUtf8()) == f.at(3).size();
            file.close();
            made = made && chown(path.constData(), id(4), ~0u) == 0 && chmod(path.constData(), number(2, 8)) == 0;
        } else if (f.at(0) == QLatin1String("l")) {
            // The target is stored as written and counts from the link's own folder: "../secret"
            // in out/m.prom names secret beside out. lchown gives the link its owner; chown would
            // change the target.
            made = symlink(QFile::encodeName(f.at(2)).constData(), path.constData()) == 0
                && lchown(path.constData(), id(3), ~0u) == 0;
        } else if (f.at(0) == QLatin1String("acl")) {
            // The kernel's form of "user::rwx user:nobody:rwx group::r-x mask::rwx other::r-x".
            struct __attribute__((packed)) AclEntry {
                quint16 tag, permissions;
                quint32 id;
            };
            // Packed, the value is 4 bytes of version and five entries of 8 bytes, 44 in all, with
            // no padding for the kernel to trip over.
            struct __attribute__((packed)) {
                quint32 version = 2;
                AclEntry entries[5] = {{0x01, 7, ~0u}, {0x02, 7, nobody}, {0x04, 5, ~0u}, {0x10, 7, ~0u}, {0x20, 5, ~0u}};
            } acl;
            made = setxattr(path.constData(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
        }
        if (!made) {
            return entry + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
        }
    }
    return QString();
}

// This process acts as another user (its effective user) while the object lives.
class ActingAs
{
public:
    // m_own must be set before m_changed, which compares with it. Only the effective user changes,
    // the group stays; the real user is kept, which is what lets the destructor switch back. For
    // the user already in effect nothing is done.
    explicit ActingAs(uid_t user)
        : m_own(geteuid())
        , m_changed(user != m_own)
    {
        // Ends the whole run, as a test that went on with the wrong user's rights would check
        // something else.
        if (m_changed && seteuid(user) != 0) {
            qFatal("cannot act as user %u: %s", user, strerror(errno));
        }
    }
    ~ActingAs()
    {
        if (m_changed && seteuid(m_own) != 0) {
            qFatal("cannot be user %u again: %s", m_own, strerror(errno));
        }
    }

private:
    uid_t m_own;
    bool m_changed;
};

// Text for a failed QVERIFY2. The kind is printed as its number, the same as in the "problem"
// column.
QString described(const std::optional<FileReplacement::Problem> &problem)
{
    if (!problem) {
        return QStringLiteral("no problem");
    }
    return QStringLiteral("problem %1 at '%2' (folder owner %3, file owner %4): %5")
        .arg(int(problem->kind))
        .arg(QString::fromUtf8(problem->path))
        .arg(problem->folderOwner)
        .arg(problem->fileOwner)
        .arg(QString::fromLocal8Bit(strerror(problem->error)));
}

} // namespace

class TestFileReplacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // build() sets its modes with chmod, which ignores the umask, so the prepared trees are not
    // affected by it.
    void initTestCase()
    {
        // 0644 under this umask is 0640: a new file's mode shows whether the umask was applied.
        umask(027);
    }

    void replaces_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("relative"); // output named from the case's folder, not "/"
        QTest::addColumn<bool>("rootOnly");
        QTest::addColumn<uint>("user"); // who runs it; 0: the test's own user
        QTest::addColumn<int>("problem"); // a Kind; -1: written
        QTest::addColumn<QString>("where"); // the problem's path, from the case's folder
        QTest::addColumn<int>("error");
        QTest::addColumn<uint>("owner"); // the problem's folder owner, or its file owner
        QTest::addColumn<uint>("mode"); // of the file written

        const int none = -1;
        // Fills the columns in the order they were added, and the types must match too: hence 0u
        // for the uint columns. The problem, its path, error and owner are unused in a row that
        // expects a written file.
        const auto written = [&](const char *name, const char *setup, const char *output, uint mode, bool rootOnly = false,
                                 uint user = 0) {
            QTest::newRow(name) << QString::fromUtf8(setup) << QString::fromUtf8(output) << false << rootOnly << user << none
                                << QString() << 0 << 0u << mode;
        };
        // where is the path the problem must name, counted from the case's folder. An owner of 0
        // is what is expected when the problem names no other user; the mode is unused.
        const auto refused = [&](const char *name, const char *setup, const char *output, Kind kind, const char *where,
                                 bool rootOnly = false, int error = 0, uint owner = 0) {
            QTest::newRow(name) << QString::fromUtf8(setup) << QString::fromUtf8(output) << false << rootOnly << 0u
                                << int(kind) << QString::fromUtf8(where) << error << owner << 0u;
        };

        written("a new file", "d out 755", "out/m.prom", 0640);
        // 0604 under the umask 027 would be 0600, so this also shows that a kept mode is not cut
        // by the umask.
        written("an old file, its mode kept", "d out 755; f out/m.prom 604 old", "out/m.prom", 0604);
        // The link itself is replaced by a file. secret must keep its line in the listing, and the
        // new file gets 0640, not the 0600 of the link's target.
        written("the name a link to a 0600 file", "f secret 600 secret; d out 755; l out/m.prom ../secret", "out/m.prom",
                0640);
        // The link's target, "made", must not come into being.
        written("the name a dangling link", "d out 755; l out/m.prom ../made", "out/m.prom", 0640);
        // The problem names the path as far as the link, not the whole output.
        refused("a link to a folder on the way", "d a 755; d private 700; l a/link ../private", "a/link/m.prom",
                Kind::LinkOnPath, "a/link");
        QTest::newRow("a link first in a relative name")
            << QStringLiteral("l up .") << QStringLiteral("up/m.prom") << true << false << 0u << int(Kind::LinkOnPath)
            << QStringLiteral("up") << 0 << 0u << 0u;
        // For a system error on the way, the path again stops at the part that failed, and errno
        // is passed on in error.
        refused("a file on the way", "f plain 644 x", "plain/m.prom", Kind::SystemError, "plain", false, ENOTDIR);
        refused("a folder missing on the way", "", "missing/m.prom", Kind::SystemError, "missing", false, ENOENT);
        refused("the name ends in a slash", "d out 755", "out/", Kind::NoFileName, "out/");
        // Here the path is the folder, "out", although the entry in the way is m.prom inside it.
        refused("the name is a folder", "d out 755; d out/m.prom 755", "out/m.prom", Kind::SystemError, "out", false, EISDIR);

        refused("a folder of another user", "d other 755 65534; f other/m.prom 644 old", "other/m.prom",
                Kind::FolderOfOtherUser, "other", true, 0, nobody);
        // The sticky bit is no help here: a folder's owner may still rename or remove any entry in
        // it.
        refused("a sticky folder of another user", "d other 1777 65534", "other/m.prom", Kind::FolderOfOtherUser, "other",
                true, 0, nobody);
        // The group is the fifth field, so the owner has to be written out as 0 before it.
        refused("a folder another group may write", "d shared 775 0 65534; f shared/m.prom 644 old", "shared/m.prom",
                Kind::FolderWritableByOthers, "shared", true);
        refused("a folder all may write", "d shared 777; f shared/m.prom 644 old", "shared/m.prom",
                Kind::FolderWritableByOthers, "shared", true);
        // The ACL's mask shows as the group bits of the mode, so this folder looks like 775 with
        // root's group, just as the accepted one below. Only the ACL itself tells them apart.
        refused("a folder an ACL lets a user write", "d shared 755; acl shared", "shared/m.prom", Kind::FolderWritableByOthers,
                "shared", true);
        // No group is named, so the folder keeps the one it was made with, which is root's when
        // the test runs as root.
        written("a folder root's group may write", "d shared 775", "shared/m.prom", 0640, true);
        // In a sticky folder of root's, other users cannot rename or remove root's file, so it may
        // be replaced; its mode 0644 is kept.
        written("a sticky folder with root's file", "d shared 1777; f shared/m.prom 644 old", "shared/m.prom", 0644, true);
        written("a sticky folder without the file", "d shared 1777", "shared/m.prom", 0640, true);
        refused("a sticky folder with another user's file", "d shared 1777; f shared/m.prom 644 old 65534", "shared/m.prom",
                Kind::FileOfOtherUser, "shared", true, 0, nobody);
        // The owner that counts is the link's own, 65534, not that of the file it points to.
        refused("a sticky folder with another user's link", "d shared 1777; l shared/m.prom /etc/passwd 65534",
                "shared/m.prom", Kind::FileOfOtherUser, "shared", true, 0, nobody);
        // The same tree is refused above when root runs it. The file written belongs to nobody, in
        // place of root's.
        written("another user's run in a folder all may write", "d shared 777; f shared/m.prom 644 old", "shared/m.prom",
                0644, true, nobody);
    }

    void replaces()
    {
        QFETCH(QString, setup);
        QFETCH(QString, output);
        QFETCH(bool, relative);
        QFETCH(bool, rootOnly);
        QFETCH(uint, user);
        QFETCH(int, problem);
        QFETCH(QString, where);
        QFETCH(int, error);
        QFETCH(uint, owner);
        QFETCH(uint, mode);
        if (rootOnly && geteuid() != 0) {
            QSKIP("needs root: other users' files and folders");
        }
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // QTemporaryDir makes its folder 0700, which nobody could not pass through.
        QVERIFY(chmod(QFile::encodeName(root.path()).constData(), 0755) == 0); // for a run as another user
        const QString failed = build(root.path(), setup);
        if (failed.startsWith(QLatin1String("acl ")) && failed.endsWith(QString::fromLocal8Bit(strerror(EOPNOTSUPP)))) {
            QSKIP("the temporary folder's file system keeps no ACL");
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QStringList before = tree(root.path());

        // With an empty base the output is a relative name, found through the current folder set
        // below; the expected path of a problem gets the same base.
        const QString base = relative ? QString() : root.path() + QLatin1Char('/');
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root.path()));
        std::optional<FileReplacement::Problem> got;
        {
            // Declared before replacement and so destroyed after it: whatever the replacement does
            // at its end is still done as the acting user. After the block the test has its own
            // rights back for listing the tree.
            const ActingAs acting(user == 0 ? geteuid() : user);
            FileReplacement replacement(QFile::encodeName(base + output));
            got = replacement.commit(content);
        }
        QVERIFY(QDir::setCurrent(previous));

        const QStringList after = tree(root.path());
        if (problem < 0) {
            QVERIFY2(!got, qPrintable(described(got)));
            QStringList expected;
            for (const QString &line : before) {
                // Drops the output's old line, whether file or link. The space after the name
                // keeps longer names, such as a leftover "out/m.prom.tmp", in the comparison.
                if (!line.startsWith(output + QLatin1Char(' '))) {
                    expected << line;
                }
            }
            expected << QStringLiteral("%1 %2 %3 file %4")
                            .arg(output)
                            .arg(mode, 4, 8, QLatin1Char('0'))
                            .arg(user == 0 ? geteuid() : user)
                            .arg(QString::fromUtf8(content));
            // tree() lists folder by folder, while the new line was added at the end, so both
            // lists are sorted the same way before they are compared.
            expected.sort();
            QStringList sorted = after;
            sorted.sort();
            QCOMPARE(sorted, expected);
        } else {
            QVERIFY2(got, "written, not refused");
            QCOMPARE(int(got->kind), problem);
            QCOMPARE(QString::fromUtf8(got->path), base + where);
            QCOMPARE(got->error, error);
            // One column serves both owners: the file's for FileOfOtherUser, the folder's for the
            // other kinds.
            QCOMPARE(got->kind == Kind::FileOfOtherUser ? got->fileOwner : got->folderOwner, uid_t(owner));
            // A refusal must leave the tree exactly as it was, old content and modes included.
            QCOMPARE(after, before);
        }
    }

    // The folder is held from the start: one swapped for a link before the commit still gets the
    // file, the link's target does not; one opened to others meanwhile is judged again.
    void holdsAndJudgesTheFolderUntilCommit()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(build(root.path(), QStringLiteral("d out 755; d elsewhere 755; f out/m.prom 644 old")).isEmpty());
        const QByteArray out = QFile::encodeName(root.path() + QStringLiteral("/out"));
        const QByteArray moved = QFile::encodeName(root.path() + QStringLiteral("/moved"));
        {
            // Made while out is still the real folder; the swap must come after this line for the
            // test to show that the folder is held.
            FileReplacement replacement(out + "/m.prom");
            QVERIFY(!replacement.problem());
            QVERIFY(rename(out.constData(), moved.constData()) == 0);
            QVERIFY(symlink("elsewhere", out.constData()) == 0);
            // Looked up anew, the name would now lead through the link into elsewhere. The file
            // must turn up in moved, the folder's new name.
            QVERIFY2(!replacement.commit(content), "the held folder written");
        }
        // In the order tree() gives; %1 is filled with the running user below.
        QStringList expected = {QStringLiteral("elsewhere 0755 %1 folder"), QStringLiteral("moved 0755 %1 folder"),
                                QStringLiteral("moved/m.prom 0644 %1 file ") + QString::fromUtf8(content),
                                QStringLiteral("out link %1 -> elsewhere")};
        for (QString &line : expected) {
            line = line.arg(geteuid());
        }
        QCOMPARE(tree(root.path()), expected);

        // What was checked so far needs no root, so it comes before the skip.
        if (geteuid() != 0) {
            QSKIP("needs root: a folder judged for other users' writes");
        }
        FileReplacement replacement(moved + "/m.prom");
        QVERIFY(!replacement.problem());
        // Opened to all after the constructor found no problem, so the refusal has to come from
        // commit() itself.
        QVERIFY(chmod(moved.constData(), 0777) == 0);
        const auto problem = replacement.commit("newer\n");
        QVERIFY(problem);
        QCOMPARE(problem->kind, Kind::FolderWritableByOthers);
        // Only the mode differs from the earlier listing: m.prom still holds the first commit's
        // content, not "newer". The owner is 0, as only root gets this far.
        expected[1] = QStringLiteral("moved 0777 0 folder");
        QCOMPARE(tree(root.path()), expected);
    }

    // A write that fails half-way (here at the file size limit) leaves the old file and no
    // temporary one.
    void failedWriteLeavesNothing()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(build(root.path(), QStringLiteral("d out 755; f out/m.prom 644 old")).isEmpty());
        const QStringList before = tree(root.path());
        FileReplacement replacement(QFile::encodeName(root.path() + QStringLiteral("/out/m.prom")));
        QVERIFY(!replacement.problem());
        rlimit limit;
        QVERIFY(getrlimit(RLIMIT_FSIZE, &limit) == 0);
        // Lowers the soft limit and keeps the hard one, so the old limit can be set again without
        // special rights.
        const rlimit small = {4, limit.rlim_max};
        // By default SIGXFSZ ends the process; when it is ignored, the write fails with EFBIG
        // instead.
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        const auto problem = replacement.commit(content);
        // Put back before the result is checked, since the limit holds for the whole process and
        // would also cut a test log written to a file.
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        signal(SIGXFSZ, previous);
        QVERIFY(problem);
        QCOMPARE(problem->kind, Kind::SystemError);
        QCOMPARE(problem->error, EFBIG);
        // The old file still reads "old" and nothing stands beside it.
        QCOMPARE(tree(root.path()), before);
    }
};

QTEST_GUILESS_MAIN(TestFileReplacement)
#include "test_filereplacement.moc"
