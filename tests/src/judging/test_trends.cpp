// SPDX-License-Identifier: GPL-2.0-or-later
// The trends of warnings from their counters' change points: rising by either rule, stable,
// returned, new, a reset drive, a clock that jumped back, and what since, previous and the rise
// start say.
#include "trends.h"

#include <QTest>

#include <optional>

namespace {

constexpr qint64 now = 1767225600; // 2026-01-01 00:00 UTC
constexpr qint64 day = Trends::day;

EarlyWarnings::Warning warning(const char *id, qint64 value, qint64 threshold = 0, bool whileBelow = false)
{
    EarlyWarnings::Warning warning;
    warning.id = QLatin1String(id);
    warning.value = value;
    warning.threshold = threshold;
    warning.whileBelow = whileBelow;
    return warning;
}

using Point = Trends::Point;
using OptionalPoint = std::optional<Point>;

} // namespace

Q_DECLARE_METATYPE(EarlyWarnings::Warning)
Q_DECLARE_METATYPE(Trends::Points)
Q_DECLARE_METATYPE(OptionalPoint)

class TestTrends : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void grade_data()
    {
        QTest::addColumn<Trends::Points>("points");
        QTest::addColumn<EarlyWarnings::Warning>("warning");
        QTest::addColumn<QString>("trend");
        QTest::addColumn<qint64>("since");
        QTest::addColumn<qint64>("stableSince");
        QTest::addColumn<OptionalPoint>("previous");
        QTest::addColumn<OptionalPoint>("riseStart");

        const auto pending = [](qint64 value) { return warning("pending-sectors", value); };
        // Only today's read: new, since now.
        QTest::newRow("one point, today's") << Trends::Points{{now, 3}} << pending(3) << "new" << now << now
                                            << OptionalPoint() << OptionalPoint();
        // One point from long ago: it has held since then.
        QTest::newRow("one point, old") << Trends::Points{{now - 400 * day, 8}} << pending(8) << "stable" << now - 400 * day
                                        << now - 400 * day << OptionalPoint() << OptionalPoint();
        // 2 → 5 three days ago → 11 today: rising from 2 since the first growth in the week.
        QTest::newRow("rising within 7 days")
            << Trends::Points{{now - 20 * day, 2}, {now - 3 * day, 5}, {now, 11}} << pending(11) << "rising" << now - 20 * day
            << now << OptionalPoint(Point{now - 3 * day, 5}) << OptionalPoint(Point{now - 3 * day, 2});
        // Three growths within 30 days, none within 7: rising by the 30-day rule, from its first.
        QTest::newRow("rising three times in 30 days")
            << Trends::Points{{now - 60 * day, 1}, {now - 25 * day, 2}, {now - 18 * day, 4}, {now - 10 * day, 6}} << pending(6)
            << "rising" << now - 60 * day << now - 10 * day << OptionalPoint(Point{now - 18 * day, 4})
            << OptionalPoint(Point{now - 25 * day, 1});
        // The 30-day window tells the longer story when both rules hold.
        QTest::newRow("both rules: from the month's first growth")
            << Trends::Points{{now - 28 * day, 1}, {now - 20 * day, 2}, {now - 12 * day, 3}, {now - 2 * day, 4}} << pending(4)
            << "rising" << now - 28 * day << now - 2 * day << OptionalPoint(Point{now - 12 * day, 3})
            << OptionalPoint(Point{now - 20 * day, 1});
        // Two growths in 30 days and none in the last 7: not rising.
        QTest::newRow("twice in 30 days") << Trends::Points{{now - 25 * day, 1}, {now - 18 * day, 2}, {now - 10 * day, 4}}
                                          << pending(4) << "stable" << now - 25 * day << now - 10 * day
                                          << OptionalPoint(Point{now - 18 * day, 2}) << OptionalPoint();
        // A growth 8 days ago is no longer recent.
        QTest::newRow("grew 8 days ago") << Trends::Points{{now - 90 * day, 2}, {now - 8 * day, 5}} << pending(5) << "stable"
                                         << now - 90 * day << now - 8 * day << OptionalPoint(Point{now - 90 * day, 2})
                                         << OptionalPoint();
        // Cleared for a while (0 is at the threshold), and back: returned, since its return.
        QTest::newRow("returned") << Trends::Points{{now - 90 * day, 3}, {now - 60 * day, 0}, {now - 20 * day, 3}} << pending(3)
                                  << "returned" << now - 20 * day << now - 20 * day << OptionalPoint(Point{now - 60 * day, 0})
                                  << OptionalPoint();
        // Back within the week: rising wins over returned.
        QTest::newRow("returned this week") << Trends::Points{{now - 90 * day, 3}, {now - 60 * day, 0}, {now - 2 * day, 3}}
                                            << pending(3) << "rising" << now - 2 * day << now - 2 * day
                                            << OptionalPoint(Point{now - 60 * day, 0}) << OptionalPoint(Point{now - 2 * day, 0});
        // A reset drive: the counter dropped this week, which is a change and no rise.
        QTest::newRow("reset drive, dropped") << Trends::Points{{now - 100 * day, 10}, {now - 2 * day, 4}} << pending(4) << "stable"
                                              << now - 100 * day << now - 2 * day << OptionalPoint(Point{now - 100 * day, 10})
                                              << OptionalPoint();
        // After the drop it grows again: that is a rise, from the value after the drop.
        QTest::newRow("reset drive, grows again")
            << Trends::Points{{now - 100 * day, 10}, {now - 10 * day, 1}, {now - day, 2}} << pending(2) << "rising"
            << now - 100 * day << now - day << OptionalPoint(Point{now - 10 * day, 1}) << OptionalPoint(Point{now - day, 1});
        // The clock jumped back a day: the points were recorded at the latest point's time, after
        // now, and a growth there is not recent.
        QTest::newRow("clock jumped back") << Trends::Points{{now - 40 * day, 2}, {now + day, 7}} << pending(7) << "stable"
                                           << now - 40 * day << now + day << OptionalPoint(Point{now - 40 * day, 2})
                                           << OptionalPoint();
        // Today's value missing from the points (a history that could not be written): it counts at now.
        QTest::newRow("today not written") << Trends::Points{{now - 20 * day, 2}} << pending(5) << "rising" << now - 20 * day << now
                                           << OptionalPoint(Point{now - 20 * day, 2}) << OptionalPoint(Point{now, 2});
        // A reserve running out: worse is lower; a rise of the spare is a recovery, no rise.
        QTest::newRow("spare falling") << Trends::Points{{now - 40 * day, 100}, {now - 3 * day, 40}, {now, 5}}
                                       << warning("nvme-spare-below-threshold", 5, 10, true) << "rising" << now << now
                                       << OptionalPoint(Point{now - 3 * day, 40}) << OptionalPoint(Point{now - 3 * day, 100});
        QTest::newRow("spare recovering") << Trends::Points{{now - 40 * day, 5}, {now - 3 * day, 8}}
                                          << warning("nvme-spare-below-threshold", 8, 10, true) << "stable" << now - 40 * day
                                          << now - 3 * day << OptionalPoint(Point{now - 40 * day, 5}) << OptionalPoint();
        // A failed self-test's block number moves but never rises.
        QTest::newRow("self-test block moved") << Trends::Points{{now - 3 * day, 100}, {now - day, 900}}
                                               << warning("self-test-failed", 900, -1) << "stable" << now - 3 * day << now - day
                                               << OptionalPoint(Point{now - 3 * day, 100}) << OptionalPoint();
        // Points out of order are taken in order of time.
        QTest::newRow("unsorted") << Trends::Points{{now - 3 * day, 5}, {now - 20 * day, 2}} << pending(5) << "rising"
                                  << now - 20 * day << now - 3 * day << OptionalPoint(Point{now - 20 * day, 2})
                                  << OptionalPoint(Point{now - 3 * day, 2});
    }

    void grade()
    {
        QFETCH(Trends::Points, points);
        QFETCH(EarlyWarnings::Warning, warning);
        const Trends::Trend trend = Trends::grade(points, warning, now);
        QTEST(Trends::kindName(trend.kind), "trend");
        QTEST(trend.since, "since");
        QTEST(trend.stableSince, "stableSince");
        QTEST(trend.previous, "previous");
        QTEST(trend.riseStart, "riseStart");
    }
};

QTEST_GUILESS_MAIN(TestTrends)
#include "test_trends.moc"
