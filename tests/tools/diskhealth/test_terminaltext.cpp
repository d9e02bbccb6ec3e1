// SPDX-License-Identifier: GPL-2.0-or-later
// What diskhealth lets reach the terminal, and how it reads arguments that are not valid text.
#include "commandline.h"
#include "output.h"
#include "textlayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cstdio>

// Checks the text functions of diskhealth against literal expected results: escaping, wrapping,
// tables, terminal width, JSON output and argument decoding. Qt Test runs each slot once for every
// row that the slot of the same name ending in _data has added; QFETCH reads the row's columns by
// name, so name and type must match addColumn. wrappedText() has no such table and compares
// directly. The rows share no state, except that terminalWidth() changes the COLUMNS variable of
// the process and puts back the value it saved.
class TestTerminalText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("oneLine"); // with Breaks::Escape
        QTest::addColumn<QString>("lines");   // with Breaks::Keep
        // U+DCBE lies in U+DC80 to U+DCFF, the range that stands for undecodable bytes, so this
        // row passes only if a surrogate pair is recognised as one character before its halves are
        // judged.
        const QString disk = QString::fromUtf8("Größe \xf0\x9f\x92\xbe\xc2\xa0"); // the emoji's low half is U+DCBE
        QTest::newRow("text") << disk << disk << disk;
        QTest::newRow("escape sequence") << QStringLiteral("a\x1b]0;title\x07z") << QStringLiteral("a\\x1b]0;title\\x07z")
                                         << QStringLiteral("a\\x1b]0;title\\x07z");
        // Breaks::Keep spares the line feed and the tab; the next row shows that it does not spare
        // a carriage return, which would let later text overwrite the line.
        QTest::newRow("line break and tab") << QStringLiteral("a\nb\tc") << QStringLiteral("a\\x0ab\\x09c")
                                            << QStringLiteral("a\nb\tc");
        QTest::newRow("carriage return") << QStringLiteral("a\r\n") << QStringLiteral("a\\x0d\\x0a") << QStringLiteral("a\\x0d\n");
        // The length 4 is given because the text holds a NUL, at which a length taken from the C
        // string would stop.
        QTest::newRow("nul and del") << QString::fromLatin1("a\0b\x7f", 4) << QStringLiteral("a\\x00b\\x7f")
                                     << QStringLiteral("a\\x00b\\x7f");
        QTest::newRow("C1 control") << (QStringLiteral("a") + QChar(0x9b) + QStringLiteral("2J"))
                                    << QStringLiteral("a\\u009b2J") << QStringLiteral("a\\u009b2J");
        // The ends of each escaped range, and their neighbours outside it.
        QTest::newRow("first and last C1") << (QString(QChar(0x7e)) + QChar(0x80) + QChar(0x9f) + QChar(0xa0))
                                           << (QStringLiteral("~\\u0080\\u009f") + QChar(0xa0))
                                           << (QStringLiteral("~\\u0080\\u009f") + QChar(0xa0));
        // Four low surrogates in a row, so none forms a pair. U+DC80 minus 0xDC00 is 0x80, shown
        // as \x80, while U+DC7F and U+DD00 stand for no byte and appear as code units.
        QTest::newRow("first and last undecodable byte")
            << (QString(QChar(0xDC7F)) + QChar(0xDC80) + QChar(0xDCFF) + QChar(0xDD00))
            << QStringLiteral("\\udc7f\\x80\\xff\\udd00") << QStringLiteral("\\udc7f\\x80\\xff\\udd00");
        QTest::newRow("undecodable argument byte") << (QStringLiteral("r") + QChar(0xDCFF))
                                                   << QStringLiteral("r\\xff") << QStringLiteral("r\\xff");
        QTest::newRow("lone high surrogate") << (QString(QChar(0xD83D)) + QStringLiteral("x"))
                                             << QStringLiteral("\\ud83dx") << QStringLiteral("\\ud83dx");
        // Shown as they are, they would reorder or hide what the terminal shows.
        QTest::newRow("bidirectional override") << (QStringLiteral("report") + QChar(0x202e) + QStringLiteral("txt.exe"))
                                                << QStringLiteral("report\\u202etxt.exe")
                                                << QStringLiteral("report\\u202etxt.exe");
        QTest::newRow("bidirectional isolates and marks")
            << (QString(QChar(0x2066)) + QChar(0x2069) + QChar(0x200f) + QChar(0x061c))
            << QStringLiteral("\\u2066\\u2069\\u200f\\u061c") << QStringLiteral("\\u2066\\u2069\\u200f\\u061c");
        QTest::newRow("zero width and byte order mark") << (QStringLiteral("s") + QChar(0x200b) + QChar(0xfeff) + QStringLiteral("da"))
                                                        << QStringLiteral("s\\u200b\\ufeffda")
                                                        << QStringLiteral("s\\u200b\\ufeffda");
        // These break lines too, but Breaks::Keep does not let them through.
        QTest::newRow("line and paragraph separators") << (QString(QChar(0x2028)) + QChar(0x2029))
                                                       << QStringLiteral("\\u2028\\u2029") << QStringLiteral("\\u2028\\u2029");
        // Beyond U+FFFF the escape is \U with eight digits, one for the whole character rather
        // than one for each surrogate.
        QTest::newRow("format control beyond the first plane") << QString::fromUcs4(U"a\U000e0001b")
                                                               << QStringLiteral("a\\U000e0001b")
                                                               << QStringLiteral("a\\U000e0001b");
    }

    void escaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, oneLine);
        QFETCH(QString, lines);
        // The call without a Breaks argument must give the one-line form, so this also pins the
        // default.
        QCOMPARE(Output::escaped(text), oneLine);
        QCOMPARE(Output::escaped(text, Output::Breaks::Keep), lines);
    }

    // Lines broken as a terminal shows them: between words, never inside one, wide characters two
    // columns, combining marks none.
    void wrapped_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("indent");
        QTest::addColumn<QString>("lines");
        const QString sentence = QStringLiteral("The drive reports sectors it could not read and moved elsewhere; "
                                                "back up its data and replace it soon.");
        // Seven columns fill a width of 7 exactly, which still fits. The result ends in a line
        // break although the input has none.
        QTest::newRow("fits") << QStringLiteral("one two") << 7 << 4 << QStringLiteral("one two\n");
        // The indent counts towards the width: "  four five" would take 2 + 4 + 1 + 4 = 11
        // columns, one more than 10, so "five" gets its own line.
        QTest::newRow("at spaces") << QStringLiteral("one two three four five") << 10 << 2
                                   << QStringLiteral("one two\n  three\n  four\n  five\n");
        QTest::newRow("40 columns") << sentence << 40 << 0
                                    << QStringLiteral("The drive reports sectors it could not\nread and moved "
                                                      "elsewhere; back up its\ndata and replace it soon.\n");
        // The first line has 76 columns; a space and "data" would make 81.
        QTest::newRow("80 columns") << sentence << 80 << 2
                                    << QStringLiteral("The drive reports sectors it could not read and moved "
                                                      "elsewhere; back up its\n  data and replace it soon.\n");
        QTest::newRow("200 columns") << sentence << 200 << 2 << sentence + QLatin1Char('\n');
        // A hyphen or a slash is no place to break: a path or a UDI stays whole, alone on its line.
        const QString udi = QStringLiteral("/org/freedesktop/UDisks2/drives/Samsung_SSD_870_EVO_1TB_S6PTNZ0R123456X");
        QTest::newRow("long token") << QStringLiteral("Watched: ") + udi + QStringLiteral(" since today") << 40 << 2
                                    << QStringLiteral("Watched:\n  ") + udi + QStringLiteral("\n  since today\n");
        // The word is neither cut nor preceded by an empty line, though it is wider than the 5
        // columns.
        QTest::newRow("a word longer than a line") << QStringLiteral("abcdefghijkl") << 5 << 1
                                                   << QStringLiteral("abcdefghijkl\n");
        QTest::newRow("hyphenated word") << QStringLiteral("an early-warning sign") << 12 << 0
                                         << QStringLiteral("an\nearly-warning\nsign\n");
        const QString japanese = QString::fromUcs4(U"\u65e5\u672c\u8a9e\u306e\u540d\u524d");
        // Between wide characters a line may break without a space. Each takes two columns, so
        // three fill a width of 6.
        QTest::newRow("wide characters") << japanese << 6 << 0 << japanese.left(3) + QLatin1Char('\n') + japanese.mid(3) + QLatin1Char('\n');
        // "ab " and two wide characters take 3 + 4 = 7 columns. A third would need 9, so the
        // eighth column stays empty rather than holding half a character.
        QTest::newRow("wide characters after a word") << QStringLiteral("ab ") + japanese << 8 << 0
                                                      << QStringLiteral("ab ") + japanese.left(2) + QLatin1Char('\n')
                + japanese.mid(2) + QLatin1Char('\n');
        // e and a combining acute accent: one column.
        const QString accented = QStringLiteral("e") + QChar(0x301);
        // Three accented letters and " ab" take 3 + 3 = 6 columns and fit; counting QChars would
        // give 9 and break the line.
        QTest::newRow("combining marks") << accented + accented + accented + QStringLiteral(" ab") << 6 << 0
                                         << accented + accented + accented + QStringLiteral(" ab\n");
        QTest::newRow("combining marks at the edge") << QStringLiteral("ab ") + accented + accented << 5 << 0
                                                     << QStringLiteral("ab ") + accented + accented + QLatin1Char('\n');
    }

    void wrapped()
    {
        QFETCH(QString, line);
        QFETCH(int, width);
        QFETCH(int, indent);
        QFETCH(QString, lines);
        QCOMPARE(TextLayout::wrapped(line, width, indent), lines);
    }

    // Text of several lines keeps each line's own indentation on its continuations.
    void wrappedText()
    {
        const QString text = QStringLiteral("Usage: diskhealth selftest [--wait] DRIVE\n"
                                            "  - one two three\n"
                                            "    --wait  wait for it\n");
        // The list item continues under its text, two columns of indentation plus two for "- ". In
        // the last line "    wait for" fills exactly 12 columns, and the double space after
        // "--wait" vanishes at the break.
        QCOMPARE(TextLayout::wrappedText(text, 12),
                 QStringLiteral("Usage:\ndiskhealth\nselftest\n[--wait]\nDRIVE\n"
                                "  - one two\n    three\n"
                                "    --wait\n    wait for\n    it\n"));
        // Unlike wrapped(), wrappedText() adds no final line break where the text has none.
        QCOMPARE(TextLayout::wrappedText(QStringLiteral("no line break"), 80), QStringLiteral("no line break"));
    }

    // A table narrows its widest column first; when even its words do not fit, its last column
    // goes under each row.
    void table_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("text");
        // Natural widths: 8 + 23 + 10 columns and two gaps of 2 make 45, which fits. The last
        // column is not padded, so lines have no trailing spaces.
        QTest::newRow("200 columns") << 200
                                     << QStringLiteral("DEVICE    PRODUCT                  UDI\n"
                                                       "/dev/sda  Samsung SSD 870 EVO 1TB  /org/d/sda\n"
                                                       "/dev/sdb  Disk                     /org/d/sdb\n");
        // The table is 5 columns too wide, so PRODUCT shrinks from 23 to 18. "Samsung SSD 870"
        // takes 15 and " EVO" would make 19, so the cell continues on a second line, under its own
        // column.
        QTest::newRow("widest column first") << 40
                                             << QStringLiteral("DEVICE    PRODUCT             UDI\n"
                                                               "/dev/sda  Samsung SSD 870     /org/d/sda\n"
                                                               "          EVO 1TB\n"
                                                               "/dev/sdb  Disk                /org/d/sdb\n");
        // The longest words need 8 + 7 + 10 columns and 4 for the gaps, 29 in all, more than 24.
        // Without UDI, PRODUCT gets 24 - 10 = 14 columns, enough for "Samsung SSD" but not for "
        // 870" as well.
        QTest::newRow("last column under its row") << 24
                                                   << QStringLiteral("DEVICE    PRODUCT\n    UDI\n"
                                                                     "/dev/sda  Samsung SSD\n          870 EVO 1TB\n"
                                                                     "    /org/d/sda\n"
                                                                     "/dev/sdb  Disk\n    /org/d/sdb\n");
    }

    void table()
    {
        QFETCH(int, width);
        QFETCH(QString, text);
        const QList<QStringList> rows{{QStringLiteral("DEVICE"), QStringLiteral("PRODUCT"), QStringLiteral("UDI")},
                                      {QStringLiteral("/dev/sda"), QStringLiteral("Samsung SSD 870 EVO 1TB"),
                                       QStringLiteral("/org/d/sda")},
                                      {QStringLiteral("/dev/sdb"), QStringLiteral("Disk"), QStringLiteral("/org/d/sdb")}};
        QCOMPARE(TextLayout::table(rows, width), text);
    }

    // COLUMNS tells the width when it holds a number; standard output is no terminal here.
    void terminalWidth_data()
    {
        QTest::addColumn<QByteArray>("columns");
        QTest::addColumn<int>("width");
        // A null array stands for an unset variable; terminalWidth() tells it apart with isNull().
        QTest::newRow("unset") << QByteArray() << 80;
        QTest::newRow("a number") << QByteArray("120") << 120;
        QTest::newRow("not a number") << QByteArray("wide") << 80;
        QTest::newRow("zero") << QByteArray("0") << 80;
        // A number below the minimum is raised to 20, whereas zero counts as no answer and gives
        // the default of 80.
        QTest::newRow("too narrow to use") << QByteArray("5") << 20;
    }

    void terminalWidth()
    {
        QFETCH(QByteArray, columns);
        QFETCH(int, width);
        const QByteArray saved = qgetenv("COLUMNS");
        if (columns.isNull()) {
            qunsetenv("COLUMNS");
        } else {
            qputenv("COLUMNS", columns);
        }
        // A temporary file is never a terminal, so the window the test is run from cannot
        // influence the result.
        FILE *notTerminal = std::tmpfile();
        QVERIFY(notTerminal);
        // Kept in a variable because QCOMPARE leaves the slot on a mismatch, which would skip
        // closing the file and putting back COLUMNS.
        const int measured = TextLayout::terminalWidth(notTerminal);
        std::fclose(notTerminal);
        qputenv("COLUMNS", saved);
        QCOMPARE(measured, width);
    }

    // JSON keeps every character, written so that none of them commands the terminal.
    void json_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("json");
        // The literals are split before "e" because it is a hexadecimal digit and would otherwise
        // be read as part of \x9f.
        QTest::newRow("text as it is") << QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x92\xbe\xc2\xa0\"")
                                       << QByteArray("[\"Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x92\xbe\xc2\xa0\\\"\"]");
        QTest::newRow("C0 controls, by the JSON writer") << QStringLiteral("\x1b[2J\n") << QByteArray("[\"\\u001b[2J\\n\"]");
        // JSON allows these characters unescaped inside strings, so Output::printJson() has to
        // escape them itself.
        QTest::newRow("DEL, first and last C1") << (QString(QChar(0x7f)) + QChar(0x80) + QChar(0x9f))
                                                << QByteArray("[\"\\u007f\\u0080\\u009f\"]");
        QTest::newRow("bidirectional override") << (QStringLiteral("a") + QChar(0x202e) + QStringLiteral("b"))
                                                << QByteArray("[\"a\\u202eb\"]");
        QTest::newRow("format control beyond the first plane") << QString::fromUcs4(U"\U000e0001")
                                                               << QByteArray("[\"\\udb40\\udc01\"]");
    }

    void json()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, json);
        FILE *file = std::tmpfile();
        QVERIFY(file);
        Output::printJson(file, QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
        // A stream must be repositioned between writing and reading; this also takes the reading
        // back to the start.
        std::rewind(file);
        QByteArray written(256, '\0');
        // Cut to the number of bytes read, or the padding of NULs would spoil the comparison.
        written.resize(int(std::fread(written.data(), 1, size_t(written.size()), file)));
        std::fclose(file);
        QCOMPARE(written, json);
        // The escapes must be valid JSON as well: parsing the output has to give back the original
        // string.
        QCOMPARE(QJsonDocument::fromJson(written).array().at(0).toString(), value);
    }

    // Run under a UTF-8 locale (as CTest runs every test).
    void argumentsKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Each is 0xDC00 plus a byte the rows use: C3, FF, FE, then ED B2 80 for the encoded
        // surrogate.
        const QChar escaped[] = {QChar(0xDCC3), QChar(0xDCFF), QChar(0xDCFE), QChar(0xDCED), QChar(0xDCB2), QChar(0xDC80)};
        QTest::newRow("ASCII") << QByteArray("smart-ata.json") << QStringLiteral("smart-ata.json");
        QTest::newRow("UTF-8") << QByteArray("bericht-\xc3\xa4.json") << QString::fromUtf8("bericht-\xc3\xa4.json");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("Latin-1 byte") << QByteArray("\xff.json") << (QString(escaped[1]) + QStringLiteral(".json"));
        QTest::newRow("cut character") << QByteArray("a\xc3") << (QStringLiteral("a") + escaped[0]);
        // Only the bad byte is escaped. Arguments::decode() fails on C3 alone, accepts C3 A4 as a
        // character, then finds nothing that starts with FF.
        QTest::newRow("text, then a byte") << QByteArray("\xc3\xa4\xff") << (QString::fromUtf8("\xc3\xa4") + escaped[1]);
        // The character needs the longest run decode() tries, four bytes. On the way back encode()
        // must skip its low half U+DCBE, which alone would mean the byte BE.
        QTest::newRow("four-byte character, then a byte")
            << QByteArray("\xf0\x9f\x92\xbe\xfe") << (QString::fromUtf8("\xf0\x9f\x92\xbe") + escaped[2]);
        // These bytes spell U+DC80 in UTF-8 form. Taken as a character, they would be confused
        // with the escape for the single byte 80, so each byte is escaped separately.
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

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTerminalText)
#include "test_terminaltext.moc"
