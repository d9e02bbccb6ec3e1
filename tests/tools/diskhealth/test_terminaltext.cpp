// SPDX-License-Identifier: GPL-2.0-or-later
// What diskhealth lets reach the terminal, and how it reads arguments that are not valid text.
#include "commandline.h"
#include "output.h"

#include <QTest>

// Checks that control characters reach the terminal only as visible escapes, and that arguments
// which are not valid text survive decoding and encoding. Each _data() slot fills a table of named
// rows, and Qt Test runs the slot of the same name once for each row. The two halves meet in the
// lone surrogate U+DC00 + byte: decode() makes it, encode() turns it back into the byte, and
// escaped() shows it as \x and two hex digits.
class TestTerminalText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("oneLine"); // with Breaks::Escape
        QTest::addColumn<QString>("lines");   // with Breaks::Keep
        // In UTF-16 the emoji is the pair D83D DCBE. Its low half lies in the range of escaped
        // bytes, so code that ignored the pairing would show it as \xbe. The no-break space at the
        // end is U+00A0, just above the C1 controls, and must stay as it is.
        const QString disk = QString::fromUtf8("Größe \xf0\x9f\x92\xbe\xc2\xa0"); // the emoji's low half is U+DCBE
        QTest::newRow("text") << disk << disk << disk;
        QTest::newRow("escape sequence") << QStringLiteral("a\x1b]0;title\x07z") << QStringLiteral("a\\x1b]0;title\\x07z")
                                         << QStringLiteral("a\\x1b]0;title\\x07z");
        QTest::newRow("line break and tab") << QStringLiteral("a\nb\tc") << QStringLiteral("a\\x0ab\\x09c")
                                            << QStringLiteral("a\nb\tc");
        QTest::newRow("carriage return") << QStringLiteral("a\r\n") << QStringLiteral("a\\x0d\\x0a") << QStringLiteral("a\\x0d\n");
        // The length is given because the text holds a NUL, which would otherwise end it after
        // "a".
        QTest::newRow("nul and del") << QString::fromLatin1("a\0b\x7f", 4) << QStringLiteral("a\\x00b\\x7f")
                                     << QStringLiteral("a\\x00b\\x7f");
        QTest::newRow("C1 control") << (QStringLiteral("a") + QChar(0x9b) + QStringLiteral("2J"))
                                    << QStringLiteral("a\\u009b2J") << QStringLiteral("a\\u009b2J");
        QTest::newRow("undecodable argument byte") << (QStringLiteral("r") + QChar(0xDCFF))
                                                   << QStringLiteral("r\\xff") << QStringLiteral("r\\xff");
    }

    void escaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, oneLine);
        QFETCH(QString, lines);
        QCOMPARE(Output::escaped(text), oneLine);
        QCOMPARE(Output::escaped(text, Output::Breaks::Keep), lines);
    }

    // Run under a UTF-8 locale (as CTest runs every test).
    void argumentsKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QChar escaped[] = {QChar(0xDCC3), QChar(0xDCFF), QChar(0xDCFE), QChar(0xDCED), QChar(0xDCB2), QChar(0xDC80)};
        QTest::newRow("ASCII") << QByteArray("smart-ata.json") << QStringLiteral("smart-ata.json");
        QTest::newRow("UTF-8") << QByteArray("bericht-\xc3\xa4.json") << QString::fromUtf8("bericht-\xc3\xa4.json");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("Latin-1 byte") << QByteArray("\xff.json") << (QString(escaped[1]) + QStringLiteral(".json"));
        QTest::newRow("cut character") << QByteArray("a\xc3") << (QStringLiteral("a") + escaped[0]);
        QTest::newRow("text, then a byte") << QByteArray("\xc3\xa4\xff") << (QString::fromUtf8("\xc3\xa4") + escaped[1]);
        QTest::newRow("four-byte character, then a byte")
            << QByteArray("\xf0\x9f\x92\xbe\xfe") << (QString::fromUtf8("\xf0\x9f\x92\xbe") + escaped[2]);
        // These bytes would spell U+DC80, which UTF-8 forbids. Taken as that one character, they
        // would encode back to the single byte 0x80; three separate escapes keep all three.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80")
                                           << (QString(escaped[3]) + escaped[4] + escaped[5]);
    }

    void argumentsKeepTheirBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Arguments::decode(bytes), text);
        QCOMPARE(Arguments::encode(text), bytes);
    }
};

QTEST_GUILESS_MAIN(TestTerminalText)
#include "test_terminaltext.moc"
