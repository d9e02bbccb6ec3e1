// SPDX-License-Identifier: GPL-2.0-or-later
// diskhealth history's text where the bus test cannot reach: in German, and with counters from
// the bus that would not fit a terminal line.
#include "historytext.h"
#include "output.h"
#include "textlayout.h"

#include <translation.h>

#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <QTimeZone>

#include <clocale>

namespace {

qint64 at(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

const HistoryText::Counters rising = {
    {QStringLiteral("ata-197"), {{at(2026, 12, 21, 9), 2}, {at(2026, 12, 28, 9), 11}}},
    {QStringLiteral("temperature-min"), {{at(2026, 12, 21), 28}, {at(2026, 12, 22), 27}, {at(2026, 12, 28), 30}}},
    {QStringLiteral("seen"), {{at(2026, 12, 21), 1}, {at(2026, 12, 28), 1}}},
};

} // namespace

class TestHistoryText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        Translation::setCatalogueDirectory(QStringLiteral(DISKHEALTH_LOCALE_DIR));
    }

    void cleanup()
    {
        qputenv("LANGUAGE", "");
        setlocale(LC_ALL, "");
        QLocale::setDefault(QLocale::c());
    }

    // The catalogue's words and the locale's dates.
    void german()
    {
        qputenv("LANGUAGE", "de");
        setlocale(LC_ALL, "");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(HistoryText::text(rising), QStringLiteral("Ausstehende Sektoren (ata-197)\n"
                                                           "  21.12.26  2\n"
                                                           "  28.12.26  2 → 11\n"
                                                           "Niedrigste Temperatur des Tages (temperature-min)\n"
                                                           "  21.12.26  28 °C\n"
                                                           "            … 1 weiterer\n"
                                                           "  28.12.26  30 °C\n"
                                                           "Gelesene Tage (seen)\n"
                                                           "  21.12.26  1 Tag\n"
                                                           "  28.12.26  1 Tag\n"));
    }

    // What a newer or a hostile monitor may send: an id of its own, long, with controls and
    // wide characters, and the largest values a history keeps.
    void fitsTheTerminal()
    {
        QLocale::setDefault(QLocale::c());
        const QString id = QStringLiteral("vendor-") + QString(60, QChar(0x6f22)) + QStringLiteral("\x1b[2J-")
            + QString(40, QLatin1Char('x'));
        const qint64 largest = qint64(1) << 53;
        const HistoryText::Counters history = {
            {id, {{at(2026, 1, 1), 1}, {at(2026, 1, 2), largest}}},
            {QStringLiteral("ata-5"), {{at(2026, 1, 1), largest - 1}, {at(2026, 1, 2), largest}}},
        };
        const QString text = HistoryText::text(history);
        QVERIFY2(!text.contains(QLatin1Char('\x1b')) && text.contains(QLatin1String("\\x1b[2J")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("  2 Jan 2026  9007199254740991 → 9007199254740992\n")), qPrintable(text));
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            QVERIFY2(TextLayout::columns(line) <= HistoryText::lineWidth, qPrintable(line));
        }
        // Broken, but whole: the heading's pieces give the id back.
        QString heading;
        QCOMPARE(lines.at(3).left(9), QStringLiteral("vendor-") + QChar(0x6f22) + QChar(0x6f22));
        for (const QString &line : lines.mid(3, lines.indexOf(QStringLiteral("  1 Jan 2026  1")) - 3)) {
            heading += line.trimmed();
        }
        QCOMPARE(heading, Output::escaped(id));
    }
};

QTEST_GUILESS_MAIN(TestHistoryText)
#include "test_historytext.moc"
