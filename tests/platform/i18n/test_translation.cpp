// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the translation layer: context lookup, source-text fallback, substitution and markup.
#include <translation.h>

#include <instabilities.h>
#include <smartdata.h>

#include <installpaths.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

using Translation::Format;

namespace {

// gettext reads the environment only when the locale is set again.
bool useLanguage(const char *language)
{
    qputenv("LANGUAGE", language);
    // The empty name makes setlocale() take the locale from the environment, where LC_ALL outranks
    // the other variables. Null means that this locale cannot be set, so callers wrap the call in
    // QVERIFY.
    return setlocale(LC_ALL, "") != nullptr;
}

QStringList instabilitiesOfExitStatus(int status)
{
    // The smallest report that these tests need: the exit status is a bit mask, so 64 sets one bit
    // and 255 all eight.
    const QByteArray json = "{\"smartctl\": {\"exit_status\": " + QByteArray::number(status)
        + "}, \"smart_status\": {\"passed\": false}}";
    return Instabilities::from(SMARTData(QJsonDocument::fromJson(json)));
}

// Context and source text together are the lookup key, so the tests that share this message must
// pass both unchanged.
const char notificationContext[] = "@info notification";
const char notificationText[] = "Device <emphasis>%1</emphasis> at <filename>%2</filename> fails";

} // namespace

// Language "xx" has a test catalogue, while "zz" stands for a language without translations.
// Expected German texts therefore come from the catalogue, and English ones show the fallback to
// the source.
class TestTranslation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // C.UTF-8 rather than C: in the locale "C" gettext ignores LANGUAGE.
        qputenv("LC_ALL", "C.UTF-8");
        // Qt Test runs initTestCase() before the first init(), so the folder and LC_ALL are in
        // place when a language is first chosen.
        Translation::setCatalogueDirectory(QStringLiteral(TEST_LOCALE_DIR));
    }

    // Runs before each test function and each data row, so a test may leave another language
    // behind. It resets LANGUAGE only: a test that changes LC_ALL has to put it back itself.
    void init() { QVERIFY(useLanguage("xx")); }

    // A program in a build tree reads the catalogues built there, an installed one those of the
    // prefix: this very test finds the project's build folder above it.
    void catalogueFolders()
    {
        const QString installed = QString::fromUtf8(InstallPaths::localeDir);
        QCOMPARE(Translation::catalogueDirectoryFor(QCoreApplication::applicationFilePath()),
                 QStringLiteral(BUILD_LOCALE_DIR));
        // An installed program's path and an empty path both lead to the prefix's catalogues.
        QCOMPARE(Translation::catalogueDirectoryFor(QStringLiteral("/usr/bin/diskhealth-settings")), installed);
        QCOMPARE(Translation::catalogueDirectoryFor(QString()), installed);

        QTemporaryDir tree;
        QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("settings")));
        // Only the path matters, as the program itself is never created. The tree is then
        // completed in steps, and the same path is asked for after each.
        const QString program = tree.filePath(QStringLiteral("settings/diskhealth-settings"));
        // Opening for writing creates the empty file, which is enough to mark the folder as a
        // build tree.
        QVERIFY(QFile(tree.filePath(QStringLiteral("CMakeCache.txt"))).open(QIODevice::WriteOnly));
        // A build tree without catalogues (built without them yet): the installed ones.
        QCOMPARE(Translation::catalogueDirectoryFor(program), installed);
        // The locale folder is the only change since the last lookup, so its presence alone
        // switches the answer.
        QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("locale")));
        QCOMPARE(Translation::catalogueDirectoryFor(program), tree.filePath(QStringLiteral("locale")));
    }

    void contextLookup_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");

        // The same source text has a different translation in each context, so a lookup that
        // ignored the context would fail one of these two rows.
        QTest::newRow("first context") << QByteArray("@label") << QByteArray("Drive") << QStringLiteral("Laufwerk (Beschriftung)");
        QTest::newRow("second context") << QByteArray("@title") << QByteArray("Drive") << QStringLiteral("Laufwerk (Titel)");
        QTest::newRow("unknown context") << QByteArray("@info") << QByteArray("Drive") << QStringLiteral("Drive");
        // An empty context is a context without a match, not a wildcard for the others.
        QTest::newRow("empty context") << QByteArray("") << QByteArray("Drive") << QStringLiteral("Drive");
        QTest::newRow("unknown text") << QByteArray("@label") << QByteArray("Disk") << QStringLiteral("Disk");
    }

    void contextLookup()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QCOMPARE(Translation::message(context.constData(), text.constData()).toString(), expected);
    }

    // Qt's and QML's lookups (qsTranslate) reach the catalogue through the Qt translator, under
    // the same contexts; what it lacks is left to the next translator, and so to the source.
    void qtLookups()
    {
        // Taken before the translator is installed, this shows that the later translations come
        // from it.
        QCOMPARE(QCoreApplication::translate("@label", "Drive"), QStringLiteral("Drive"));
        // A QTranslator takes itself out of the application when destroyed, so the following tests
        // run without it, even if a check here fails.
        Translation::QtTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(QCoreApplication::translate("@label", "Drive"), QStringLiteral("Laufwerk (Beschriftung)"));
        QCOMPARE(QCoreApplication::translate("@title", "Drive"), QStringLiteral("Laufwerk (Titel)"));
        // The result must be null and not merely empty: Qt goes on to the next translator only for
        // a null string.
        QVERIFY(translator.translate("@info", "Drive").isNull());
        QVERIFY(translator.translate(nullptr, "Drive").isNull());
        QCOMPARE(QCoreApplication::translate("@info", "Drive"), QStringLiteral("Drive"));
        // The translation swaps the placeholders, so "a" for %1 comes last. Qt's own arg() fills
        // them here, not the translation layer.
        QCOMPARE(QCoreApplication::translate("@info", "%1 of %2").arg(QStringLiteral("a"), QStringLiteral("b")),
                 QStringLiteral("b hat a"));
    }

    void lookupFollowsTheLocale()
    {
        // This one object is kept through all the switches below. Its text changes with them
        // because toString() looks the message up at each call, not when it is made.
        const auto drive = Translation::message("@label", "Drive");
        QCOMPARE(drive.toString(), QStringLiteral("Laufwerk (Beschriftung)"));
        // Status 64 yields the error log message alone, here translated, so these texts follow the
        // locale too.
        QCOMPARE(instabilitiesOfExitStatus(64), QStringList{QStringLiteral("Fehler im Fehlerprotokoll.")});

        QVERIFY(useLanguage("zz"));
        QCOMPARE(drive.toString(), QStringLiteral("Drive"));

        // LANGUAGE still asks for "xx" here, so the source text can only come from the locale "C".
        qputenv("LC_ALL", "C");
        QVERIFY(useLanguage("xx"));
        QCOMPARE(drive.toString(), QStringLiteral("Drive"));
        // Needed for the tests that follow as well, since init() does not restore LC_ALL.
        qputenv("LC_ALL", "C.UTF-8");
        QVERIFY(useLanguage("xx"));
        QCOMPARE(drive.toString(), QStringLiteral("Laufwerk (Beschriftung)"));
    }

    void sourceTextsWithoutCatalogue()
    {
        QVERIFY(useLanguage("zz"));
        const QStringList expected{
            QStringLiteral("Prefail attributes <= threshold."),
            QStringLiteral("SMART status check returned 'DISK OK' but we found that some (usage or prefail) "
                           "attributes have been <= threshold at some time in the past."),
            QStringLiteral("The device error log contains records of errors."),
            QStringLiteral("The device self-test log contains records of errors. [ATA only] Failed self-tests "
                           "outdated by a newer successful extended self-test are ignored."),
        };
        // With every bit set, exactly these four messages are expected, in this order.
        QCOMPARE(instabilitiesOfExitStatus(255), expected);
        // No values were given, so the placeholders stay in the text, and the tags are not
        // rendered by toString().
        QCOMPARE(Translation::markupMessage(notificationContext, notificationText).toString(),
                 QString::fromLatin1(notificationText));
    }

    void translatedArguments()
    {
        // The value "%2" must survive the second arg(). Chained QString::arg() calls would turn
        // "%2 hat %1" into "%2 hat %2" and then into "B hat B".
        QCOMPARE(Translation::message("@info", "%1 of %2").arg(QStringLiteral("%2")).arg(QStringLiteral("B")).toString(),
                 QStringLiteral("B hat %2"));
        QVERIFY(useLanguage("zz"));
        // A plain message inserts its values as they are. Only markupMessage() escapes them.
        QCOMPARE(Translation::message("@info", "%1 of %2").arg(QStringLiteral("<a>")).arg(QStringLiteral("&")).toString(),
                 QStringLiteral("<a> of &"));
    }

    // The catalogue's plural rule picks the form (xx has a form of its own for two); without a
    // translation, the singular for 1 and the plural otherwise.
    void pluralForms_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<quint64>("count");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one") << QByteArray("xx") << quint64(1) << QStringLiteral("1 Sektor");
        QTest::newRow("two") << QByteArray("xx") << quint64(2) << QStringLiteral("2 Sektoren (zwei)");
        // In this catalogue zero takes the general plural, neither the singular nor the form for
        // two.
        QTest::newRow("zero") << QByteArray("xx") << quint64(0) << QStringLiteral("0 Sektoren");
        QTest::newRow("untranslated one") << QByteArray("zz") << quint64(1) << QStringLiteral("1 sector");
        QTest::newRow("untranslated two") << QByteArray("zz") << quint64(2) << QStringLiteral("2 sectors");
    }

    void pluralForms()
    {
        QFETCH(QByteArray, language);
        QFETCH(quint64, count);
        QFETCH(QString, expected);
        QVERIFY(useLanguage(language.constData()));
        // The count only picks the form. The number shown is a separate argument, so leaving out
        // arg() would leave "%1" in the text.
        QCOMPARE(Translation::pluralMessage("@info", "%1 sector", "%1 sectors", count).arg(QString::number(count)).toString(),
                 expected);
    }

    void substitute_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");

        QTest::newRow("in order") << QStringLiteral("%1 %2") << QStringList{"a", "b"} << QStringLiteral("a b");
        QTest::newRow("reordered") << QStringLiteral("%2 %1") << QStringList{"a", "b"} << QStringLiteral("b a");
        // Inserted values are not scanned again, so the "%2" from the first value stays and only
        // the pattern's own %2 becomes "b".
        QTest::newRow("placeholder in a value") << QStringLiteral("%1 %2") << QStringList{"%2", "b"} << QStringLiteral("%2 b");
        QTest::newRow("own placeholder in a value") << QStringLiteral("%1") << QStringList{"%1%1"} << QStringLiteral("%1%1");
        QTest::newRow("repeated") << QStringLiteral("%1-%1") << QStringList{"a"} << QStringLiteral("a-a");
        QTest::newRow("adjacent") << QStringLiteral("%1%2") << QStringList{"a", "b"} << QStringLiteral("ab");
        // A placeholder beyond the list stays as written, rather than becoming empty.
        QTest::newRow("without value") << QStringLiteral("%1 %3") << QStringList{"a"} << QStringLiteral("a %3");
        QTest::newRow("no placeholder") << QStringLiteral("100% sure %") << QStringList{"a"} << QStringLiteral("100% sure %");
        // Placeholders count from 1, so %0 is ordinary text.
        QTest::newRow("zero") << QStringLiteral("%0") << QStringList{"a"} << QStringLiteral("%0");
        // A doubled percent sign is no escape: the first one stays as text and the "%1" after it
        // is replaced.
        QTest::newRow("double percent") << QStringLiteral("%%1") << QStringList{"a"} << QStringLiteral("%a");
        QStringList eleven;
        for (int i = 1; i <= 11; ++i) {
            eleven << QStringLiteral("v%1").arg(i);
        }
        // Both digits belong to the number: %11 is the eleventh value, not the first followed by
        // "1", which would give "v11" only by chance, while %10 must give "v10".
        QTest::newRow("two digits") << QStringLiteral("%11 %1 %10") << eleven << QStringLiteral("v11 v1 v10");
        // There are eleven values, so %12 stays whole. Falling back to %1 and a "2" would give
        // "v12".
        QTest::newRow("two digits without value") << QStringLiteral("%12") << eleven << QStringLiteral("%12");
        // U+0663 is a digit to Unicode, but only ASCII digits count here: it ends the number in
        // "%1" and does not start one after "%".
        QTest::newRow("other script's digits") << QString::fromUtf8("%1\u0663 %\u0663") << QStringList{"a"}
                                               << QString::fromUtf8("a\u0663 %\u0663");
        QTest::newRow("empty") << QString() << QStringList{"a"} << QString();
    }

    void substitute()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QCOMPARE(Translation::substitute(pattern, args), expected);
    }

    void markupEscapesValues_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("rich");
        QTest::addColumn<QString>("plain");

        QTest::newRow("source text")
            << QByteArray("zz")
            << QStringLiteral("Device <emphasis>Disk &lt;X&gt; &amp; &quot;Y&quot;</emphasis> at <filename>/dev/%1</filename> fails")
            << QStringLiteral("Device <i>Disk &lt;X&gt; &amp; &quot;Y&quot;</i> at /dev/%1 fails")
            << QStringLiteral("Device Disk <X> & \"Y\" at /dev/%1 fails");
        QTest::newRow("translation")
            << QByteArray("xx")
            << QStringLiteral("Gerät <emphasis>Disk &lt;X&gt; &amp; &quot;Y&quot;</emphasis> an <filename>/dev/%1</filename> fällt aus")
            << QStringLiteral("Gerät <i>Disk &lt;X&gt; &amp; &quot;Y&quot;</i> an /dev/%1 fällt aus")
            << QStringLiteral("Gerät Disk <X> & \"Y\" an /dev/%1 fällt aus");
    }

    void markupEscapesValues()
    {
        QFETCH(QByteArray, language);
        QFETCH(QString, markup);
        QFETCH(QString, rich);
        QFETCH(QString, plain);
        QVERIFY(useLanguage(language.constData()));
        // The first value contains markup characters and the second a placeholder. Each must come
        // out as plain data, whichever language supplies the pattern.
        const QString text = Translation::markupMessage(notificationContext, notificationText)
                                 .arg(QStringLiteral("Disk <X> & \"Y\""))
                                 .arg(QStringLiteral("/dev/%1"))
                                 .toString();
        QCOMPARE(text, markup);
        // Both formats are rendered from the same text: rich text keeps the entities for its
        // reader to decode, plain text decodes them itself.
        QCOMPARE(Translation::renderMarkup(text, Format::RichText), rich);
        QCOMPARE(Translation::renderMarkup(text, Format::PlainText), plain);
    }

    void renderMarkup_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("rich");
        QTest::addColumn<QString>("plain");

        // Emphasis becomes italics in rich text, while the filename tags are dropped in both
        // formats.
        QTest::newRow("tags") << QStringLiteral("<emphasis>A</emphasis> (<filename>/dev/sda</filename>)")
                              << QStringLiteral("<i>A</i> (/dev/sda)") << QStringLiteral("A (/dev/sda)");
        QTest::newRow("entities") << QStringLiteral("&lt;b&gt; &amp; &quot;c&quot; &#39;d&apos;")
                                  << QStringLiteral("&lt;b&gt; &amp; &quot;c&quot; &#39;d&apos;")
                                  << QStringLiteral("<b> & \"c\" 'd'");
        // Tags have to be recognised before entities are decoded. In the other order this text
        // would turn into real tags and lose them.
        QTest::newRow("escaped tag stays text") << QStringLiteral("&lt;emphasis&gt;x&lt;/emphasis&gt;")
                                                << QStringLiteral("&lt;emphasis&gt;x&lt;/emphasis&gt;")
                                                << QStringLiteral("<emphasis>x</emphasis>");
        // One pass turns "&amp;lt;" into "&lt;". A second pass would wrongly go on to "<".
        QTest::newRow("decoded once") << QStringLiteral("&amp;lt;") << QStringLiteral("&amp;lt;") << QStringLiteral("&lt;");
        // An entity outside the known set and a lone ampersand pass through both formats
        // unchanged.
        QTest::newRow("unknown entity") << QStringLiteral("&nbsp;&") << QStringLiteral("&nbsp;&") << QStringLiteral("&nbsp;&");
        QTest::newRow("empty") << QString() << QString() << QString();
    }

    void renderMarkup()
    {
        QFETCH(QString, markup);
        QFETCH(QString, rich);
        QFETCH(QString, plain);
        QCOMPARE(Translation::renderMarkup(markup, Format::RichText), rich);
        QCOMPARE(Translation::renderMarkup(markup, Format::PlainText), plain);
    }
};

// The guiless main still creates a QCoreApplication, which the program path and the installed
// translator need, but no display.
QTEST_GUILESS_MAIN(TestTranslation)
#include "test_translation.moc"
