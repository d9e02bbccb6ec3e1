// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark: judging each bundled report (parse, SMARTData, Instabilities::from), and the same with
// its early warnings (EarlyWarnings::assess), against the bare JSON parse of the same bytes: the
// median of interleaved rounds of each, summed over all reports, and apart over the small ones,
// where the fixed cost of judging shows.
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

// The median time of one call of each, in microseconds; the rounds go through all in turn so that
// a burst of load on the machine falls on each alike.
std::vector<double> medianOfRounds(const std::vector<std::function<void()>> &works)
{
    std::vector<int> calls;
    for (const auto &work : works) {
        calls.push_back(batchSize(work));
    }
    std::vector<std::vector<double>> times(works.size());
    for (int round = 0; round < 15; ++round) {
        for (size_t i = 0; i < works.size(); ++i) {
            times[i].push_back(microsecondsPerCall(works[i], calls[i]));
        }
    }
    std::vector<double> medians;
    for (const std::vector<double> &each : times) {
        medians.push_back(median(each));
    }
    return medians;
}

// Reports below this size are mostly the fixed cost of judging: a drive that could not be read,
// a health check only, an answer to a self-test command.
constexpr int smallReport = 4096;

struct Totals {
    double judge = 0;
    double warnings = 0;
    double parse = 0;
    void print(const char *name) const
    {
        std::printf("%-44s %8s %11.2f %11.2f %11.2f %7.3f %7.3f\n", name, "", judge, warnings, parse, judge / parse,
                    warnings / parse);
    }
};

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
                "(+ EarlyWarnings::assess), vs. QJsonDocument::fromJson alone; medians of 15 interleaved rounds\n");
    std::printf("%-44s %8s %11s %11s %11s %7s %7s\n", "report", "bytes", "judge [us]", "+warn [us]", "parse [us]",
                "ratio", "+warn");
    Totals all;
    Totals small;
    for (const QString &name : files) {
        QFile file(data.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_judge: cannot read %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
        const QByteArray bytes = file.readAll();
        const std::vector<double> best = medianOfRounds({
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
        for (Totals *totals : {&all, bytes.size() < smallReport ? &small : nullptr}) {
            if (totals) {
                totals->judge += judge;
                totals->warnings += warnings;
                totals->parse += parse;
            }
        }
        std::printf("%-44s %8d %11.2f %11.2f %11.2f %7.3f %7.3f\n", qPrintable(name), int(bytes.size()), judge, warnings,
                    parse, judge / parse, warnings / parse);
    }
    all.print("all reports");
    small.print("small reports (< 4 KiB)");
    const double ratio = all.judge / all.parse;
    const double warningsRatio = all.warnings / all.parse;
    std::printf("target: judging at most 1.05 x the bare parse: %.3f x, %s\n", ratio, ratio <= 1.05 ? "met" : "not met");
    std::printf("target: judging with early warnings at most 1.05 x the bare JSON parse: %.3f x, %s\n", warningsRatio,
                warningsRatio <= 1.05 ? "met" : "not met");
    std::printf("small reports, judging with early warnings: %.3f x the bare JSON parse (no target: the fixed cost)\n",
                small.warnings / small.parse);
    summarize("judging all reports", QString::number(all.judge, 'f', 0).toStdString() + " us",
              "1.05 x bare parse = " + QString::number(1.05 * all.parse, 'f', 0).toStdString() + " us", ratio <= 1.05);
    summarize("judging with early warnings", QString::number(warningsRatio, 'f', 3).toStdString() + " x",
              "at most 1.05 x the bare JSON parse", warningsRatio <= 1.05);
    return 0;
}
