// SPDX-License-Identifier: GPL-2.0-or-later
// The health lines of list and show: warnings in words, accepted ones marked, unknown values left
// out, everything escaped.
#include "healthtext.h"

#include <QLocale>
#include <QTest>

namespace {

// Checks the text HealthText::lines() makes of a drive's health map, whole, so that order,
// indentation and line breaks count: warnings first, then the temperature, then the hours.
// warning() builds one entry of the map's list; its id and urgent flag are the same in each row,
// while the text, the value and the accepted value vary.
QVariantMap warning(const QString &text, qint64 value, qint64 accepted)
{
    return {{QStringLiteral("id"), QStringLiteral("pending-sectors")}, {QStringLiteral("text"), text},
            {QStringLiteral("value"), value},                          {QStringLiteral("accepted"), accepted},
            {QStringLiteral("urgent"), true}};
}

} // namespace

class TestHealthText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixes the locale, so that numbers such as "2401 hours" do not depend on the settings of the
    // machine.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void lines_data()
    {
        QTest::addColumn<QVariantMap>("health");
        QTest::addColumn<QString>("lines");
        QTest::newRow("none published") << QVariantMap() << QString();
        // The markers differ: -1000 for the temperature, -1 for the hours. An empty list of
        // warnings gives no line either.
        QTest::newRow("all unknown") << QVariantMap{{QStringLiteral("warnings"), QVariantList()},
                                                    {QStringLiteral("temperature"), -1000},
                                                    {QStringLiteral("powerOnHours"), qint64(-1)}}
                                     << QString();
        // -1 and 0 are readings, not the unknown marker.
        QTest::newRow("cold, new") << QVariantMap{{QStringLiteral("temperature"), -1},
                                                  {QStringLiteral("powerOnHours"), qint64(0)}}
                                   << QStringLiteral("  temperature: -1 °C\n  powered on: 0 hours\n");
        QTest::newRow("one hour") << QVariantMap{{QStringLiteral("powerOnHours"), qint64(1)}}
                                  << QStringLiteral("  powered on: 1 hour\n");
        // An accepted value of 2 covers a value of 2, which is marked, but not one that has grown
        // to 5. With -1 nothing was accepted.
        QTest::newRow("warnings, one accepted")
            << QVariantMap{{QStringLiteral("warnings"),
                            QVariantList{warning(QStringLiteral("3 sectors wait"), 3, -1),
                                         warning(QStringLiteral("2 were replaced"), 2, 2),
                                         warning(QStringLiteral("5 were replaced"), 5, 2)}},
                           {QStringLiteral("temperature"), 36},
                           {QStringLiteral("powerOnHours"), qint64(2401)}}
            << QStringLiteral("  - 3 sectors wait\n  - 2 were replaced (accepted)\n"
                              "  - 5 were replaced\n  temperature: 36 °C\n  powered on: 2401 hours\n");
        // A sentence comes from the monitor: it must not forge a line or command the terminal.
        QTest::newRow("escaped") << QVariantMap{{QStringLiteral("warnings"),
                                                 QVariantList{warning(QStringLiteral("a\nb\x1b[2J"), 1, -1)}}}
                                 << QStringLiteral("  - a\\x0ab\\x1b[2J\n");
    }

    void lines()
    {
        QFETCH(QVariantMap, health);
        QFETCH(QString, lines);
        // In the escaped row the line break in the sentence becomes the four characters \x0a, so
        // the one real line break is at the end.
        QCOMPARE(HealthText::lines(health), lines);
    }
};

QTEST_GUILESS_MAIN(TestHealthText)
#include "test_healthtext.moc"
