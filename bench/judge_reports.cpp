// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark: judging each bundled real report (parse, SMARTData, Instabilities::from), and the same
// with its early warnings (EarlyWarnings::assess), against the bare JSON parse of the same bytes.
#include "earlywarnings.h"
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
#include <vector>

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

// The best time of one call of each, in microseconds; the rounds go through all in turn so that
// a burst of load on the machine falls on each alike.
std::vector<double> bestOfRounds(const std::vector<std::function<void()>> &works)
{
    std::vector<int> calls;
    for (const auto &work : works) {
        calls.push_back(batchSize(work));
    }
    std::vector<double> best(works.size(), 1e300);
    for (int round = 0; round < 15; ++round) {
        for (size_t i = 0; i < works.size(); ++i) {
            best[i] = std::min(best[i], microsecondsPerCall(works[i], calls[i]));
        }
    }
    return best;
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

    std::printf("Judging a report (parse + SMARTData + Instabilities::from), with its early warnings\n"
                "(+ EarlyWarnings::assess), vs. QJsonDocument::fromJson alone\n");
    std::printf("%-44s %8s %11s %11s %11s %7s %7s\n", "report", "bytes", "judge [us]", "+warn [us]", "parse [us]",
                "ratio", "+warn");
    double totalJudge = 0;
    double totalWarnings = 0;
    double totalParse = 0;
    for (const QString &name : files) {
        QFile file(data.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_judge: cannot read %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
        const QByteArray bytes = file.readAll();
        const std::vector<double> best = bestOfRounds({
            [&] {
                const SMARTData report(QJsonDocument::fromJson(bytes));
                sink = sink + Instabilities::from(report).size() + (report.m_valid ? 1 : 0);
            },
            [&] {
                const QJsonDocument document = QJsonDocument::fromJson(bytes);
                const SMARTData report(document);
                sink = sink + Instabilities::from(report).size() + (report.m_valid ? 1 : 0)
                    + EarlyWarnings::assess(document.object()).warnings.size();
            },
            [&] { sink = sink + (QJsonDocument::fromJson(bytes).isNull() ? 0 : 1); },
        });
        const double judge = best[0];
        const double warnings = best[1];
        const double parse = best[2];
        totalJudge += judge;
        totalWarnings += warnings;
        totalParse += parse;
        std::printf("%-44s %8d %11.2f %11.2f %11.2f %7.3f %7.3f\n", qPrintable(name), int(bytes.size()), judge, warnings,
                    parse, judge / parse, warnings / parse);
    }
    std::printf("%-44s %8s %11.2f %11.2f %11.2f %7.3f %7.3f\n", "all reports", "", totalJudge, totalWarnings, totalParse,
                totalJudge / totalParse, totalWarnings / totalParse);
    const double ratio = totalJudge / totalParse;
    const double warningsRatio = totalWarnings / totalParse;
    std::printf("target: judging at most 1.05 x the bare parse: %.2f x, %s\n", ratio, ratio <= 1.05 ? "met" : "not met");
    std::printf("target: judging with early warnings within 1.10 x the bare JSON parse: %.2f x, %s\n", warningsRatio,
                warningsRatio <= 1.10 ? "met" : "not met");
    summarize("judging all reports", QString::number(totalJudge, 'f', 0).toStdString() + " us",
              "1.05 x bare parse = " + QString::number(1.05 * totalParse, 'f', 0).toStdString() + " us", ratio <= 1.05);
    summarize("judging with early warnings", QString::number(warningsRatio, 'f', 2).toStdString() + " x",
              "within 1.10 x the bare JSON parse", warningsRatio <= 1.10);
    return 0;
}
