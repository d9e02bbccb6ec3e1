// SPDX-License-Identifier: GPL-2.0-or-later
// The helper's device name rules, on their own: names and nodes in a folder of the test's.
#include "devicename.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Checks two functions against real directory entries: checkDeviceName, which takes a name and a
// folder and fills a DeviceNode, and stillTheSame, which compares such a DeviceNode with what is
// at its path later. Both answer with a text that is empty when all is well. initTestCase makes
// the entries that the rows of names share, while each row of stillTheSame makes and changes nodes
// of its own. Rows that depend on device nodes skip when these could not be made.
class TestDeviceName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile regular(m_dir.filePath(QStringLiteral("regular")));
        QVERIFY(regular.open(QIODevice::WriteOnly));
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
        // Device nodes need root (CI runs as root); the rows that need them skip otherwise.
        m_haveNodes = geteuid() == 0 && makeNode(QStringLiteral("sdx"), S_IFBLK, 250)
            && makeNode(QStringLiteral("-sdx"), S_IFBLK, 250) && makeNode(QStringLiteral("chr"), S_IFCHR, 250)
            && QFile::link(path(QStringLiteral("sdx")), path(QStringLiteral("link")));
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("needsNodes");
        QTest::addColumn<QString>("problem"); // a part of what is wrong; empty: accepted

        const QString notBlock = QStringLiteral("is not a block device");
        const QString notBare = QStringLiteral("is not a bare device node name");
        const QString tooLong = QStringLiteral("longer than 255 bytes");
        const QString notPrintable = QStringLiteral("not printable");
        QTest::newRow("block node") << "sdx" << true << QString();
        QTest::newRow("empty") << "" << false << "empty";
        // The longest name the length rule lets through: it gets as far as the look at the node
        // and fails there, as no such entry exists. One byte more, in the next row, and the length
        // itself is the problem.
        QTest::newRow("255 bytes") << QString(255, QLatin1Char('a')) << false << notBlock;
        QTest::newRow("256 bytes") << QString(256, QLatin1Char('a')) << false << tooLong;
        // The limit counts encoded bytes, not characters: 128 times U+00E9 is 256 bytes in UTF-8.
        QTest::newRow("128 characters of 2 bytes each") << QString(128, QChar(0xe9)) << false << tooLong;
        QTest::newRow("path") << "folder/sdx" << false << notBare;
        QTest::newRow("dot") << "." << false << notBare;
        QTest::newRow("dot dot") << ".." << false << notBare;
        // The name rule alone stands between this node and smartctl's option parser.
        QTest::newRow("option naming a block node") << "-sdx" << true << notBare;
        QTest::newRow("long option") << "--scan" << false << notBare;
        QTest::newRow("control character") << "sd\tx" << false << notPrintable;
        QTest::newRow("delete") << "sd\x7f" << false << notPrintable;
        QTest::newRow("zero-width space") << QStringLiteral("sd\u200bx") << false << notPrintable;
        QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << false << notPrintable;
        QTest::newRow("no such node") << "sdq" << false << notBlock;
        QTest::newRow("regular file") << "regular" << false << notBlock;
        QTest::newRow("folder") << "folder" << false << notBlock;
        // Without its node this row, like the character node's, would get the same answer as a
        // missing entry and pass without testing anything, hence needsNodes.
        QTest::newRow("symbolic link to a block node") << "link" << true << notBlock;
        QTest::newRow("character node") << "chr" << true << notBlock;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, needsNodes);
        QFETCH(QString, problem);
        if (needsNodes && !m_haveNodes) {
            QSKIP("needs root to make device nodes with mknod");
        }
        DeviceNode node;
        const QString found = checkDeviceName(name, m_dir.path(), &node);
        if (problem.isEmpty()) {
            QCOMPARE(found, QString());
            QCOMPARE(node.path, path(name));
            QCOMPARE(node.device, makedev(7, 250));
        } else {
            // Only a part of the text is compared, enough to tell which rule refused the name.
            QVERIFY2(found.contains(problem), qPrintable(found));
            // A refused name must leave the caller's DeviceNode unfilled.
            QCOMPARE(node.path, QString());
        }
    }

    void stillTheSame_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("untouched") << "none" << true;
        QTest::newRow("another device") << "device" << false;
        QTest::newRow("link to the same device") << "link" << false;
        QTest::newRow("removed") << "remove" << false;
    }

    // Checks a fresh node, changes what its path leads to, then asks whether the DeviceNode taken
    // before still holds.
    void stillTheSame()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        if (!m_haveNodes) {
            QSKIP("needs root to make device nodes with mknod");
        }
        // A name for each row, since mknod fails where an entry already exists and the rows leave
        // theirs behind.
        const QString name = QStringLiteral("changing-") + change;
        QVERIFY(makeNode(name, S_IFBLK, 251));
        DeviceNode node;
        QCOMPARE(checkDeviceName(name, m_dir.path(), &node), QString());
        if (change != QLatin1String("none")) {
            QVERIFY(QFile::remove(path(name)));
        }
        if (change == QLatin1String("device")) {
            // Same path and type as before; only the device number moves, from 7:251 to 7:252.
            QVERIFY(makeNode(name, S_IFBLK, 252));
        } else if (change == QLatin1String("link")) {
            // The target has the number of the removed node, 7:251, so a look that follows links
            // would see no change; the link itself has to be noticed.
            QVERIFY(makeNode(name + QStringLiteral("-target"), S_IFBLK, 251));
            QVERIFY(QFile::link(path(name + QStringLiteral("-target")), path(name)));
        }
        // The "::" is needed: inside the class the plain name means this test method, which hides
        // the function under test.
        QCOMPARE(::stillTheSame(node).isEmpty(), same);
    }

private:
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

    bool makeNode(const QString &name, mode_t type, unsigned int minor) const
    {
        // The type bits and the owner-only permissions share one argument. The result is false
        // without the right to make nodes, or if the name is taken.
        return mknod(QFile::encodeName(path(name)).constData(), type | 0600, makedev(7, minor)) == 0;
    }

    QTemporaryDir m_dir;
    // Stays false unless initTestCase made every node and the link.
    bool m_haveNodes = false;
};

QTEST_GUILESS_MAIN(TestDeviceName)
#include "test_devicename.moc"
