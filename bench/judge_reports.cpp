// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark: judging each bundled real report (parse, SMARTData, Instabilities::from) against the
// bare JSON parse of the same bytes.
#include "instabilities.h"
#include "smartdata.h"

#include "benchstats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

volatile int sink = 0; // keeps the work from being optimised away

// How many calls of work take at least 10 ms: a batch long enough to time well.
int batchSize(const std::function<void()> &work)
{
    int calls = 1;
    for (;;) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < calls; ++i) {
            work();
        }
        if (timer.nsecsElapsed() > 10'000'000 || calls >= (1 << 24)) {
            return calls;
        }
        calls *= 2;
    }
}

double microsecondsPerCall(const std::function<void()> &work, int calls)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        work();
    }
    return timer.nsecsElapsed() / 1000.0 / calls;
}

// The best time of one call of each, in microseconds; the rounds alternate between the two so
// that a burst of load on the machine falls on both alike.
std::pair<double, double> bestOfRounds(const std::function<void()> &first, const std::function<void()> &second)
{
    const int firstCalls = batchSize(first);
    const int secondCalls = batchSize(second);
    double bestFirst = 1e300;
    double bestSecond = 1e300;
    for (int round = 0; round < 15; ++round) {
        bestFirst = std::min(bestFirst, microsecondsPerCall(first, firstCalls));
        bestSecond = std::min(bestSecond, microsecondsPerCall(second, secondCalls));
    }
    return {bestFirst, bestSecond};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QDir data(QStringLiteral(DISKHEALTH_REPORTS));
    const QStringList files = data.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "bench_judge: no reports in %s\n", qPrintable(data.path()));
        return 1;
    }

    std::printf("Judging a report (parse + SMARTData + Instabilities::from) vs. QJsonDocument::fromJson alone\n");
    std::printf("%-36s %8s %12s %12s %7s\n", "report", "bytes", "judge [us]", "parse [us]", "ratio");
    double totalJudge = 0;
    double totalParse = 0;
    for (const QString &name : files) {
        QFile file(data.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_judge: cannot read %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
        const QByteArray bytes = file.readAll();
        const auto [judge, parse] = bestOfRounds(
            [&] {
                const SMARTData report(QJsonDocument::fromJson(bytes));
                sink = sink + Instabilities::from(report).size() + (report.m_valid ? 1 : 0);
            },
            [&] { sink = sink + (QJsonDocument::fromJson(bytes).isNull() ? 0 : 1); });
        totalJudge += judge;
        totalParse += parse;
        std::printf("%-36s %8d %12.2f %12.2f %7.3f\n", qPrintable(name), int(bytes.size()), judge, parse, judge / parse);
    }
    std::printf("%-36s %8s %12.2f %12.2f %7.3f\n", "all reports", "", totalJudge, totalParse, totalJudge / totalParse);
    const double ratio = totalJudge / totalParse;
    std::printf("target: judging at most 1.05 x the bare parse: %s\n", ratio <= 1.05 ? "met" : "not met");
    summarize("judging all reports", QString::number(totalJudge, 'f', 0).toStdString() + " us",
              "1.05 x bare parse = " + QString::number(1.05 * totalParse, 'f', 0).toStdString() + " us", ratio <= 1.05);
    return 0;
}
