// SPDX-License-Identifier: GPL-2.0-or-later
// The fuzz targets' check: a property that fails aborts the run with what was fed in and got out.
//
// FUZZ_CHECK(condition, input, output): when condition is false, prints the condition, the input
// and the output (anything QDebug prints) and aborts, so libFuzzer saves the input as a crash.
#pragma once

#include <QDebug>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, input, output)                                                        \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            QString report;                                                                        \
            QDebug(&report) << "input" << (input) << "output" << (output);                         \
            std::fprintf(stderr, "fuzz check failed: %s\n  at %s:%d\n  %s\n", #condition, __FILE__, \
                         __LINE__, report.toUtf8().constData());                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
