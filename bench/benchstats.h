// SPDX-License-Identifier: GPL-2.0-or-later
// Summaries of timed rounds, shared by the benchmarks.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// One line of the summary that scripts/bench prints at the end: appended to the file named by
// DISKHEALTH_BENCH_SUMMARY (when set) as "figure<TAB>value<TAB>anchor<TAB>met|not met".
inline void summarize(const std::string &figure, const std::string &value, const std::string &anchor, bool met)
{
    const char *path = std::getenv("DISKHEALTH_BENCH_SUMMARY");
    if (!path || !*path) {
        return;
    }
    if (FILE *file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), anchor.c_str(), met ? "met" : "not met");
        std::fclose(file);
    }
}
