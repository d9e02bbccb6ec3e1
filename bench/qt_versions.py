#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The builds on Qt 5 and on Qt 6 side by side, in one run: hubd5's idle private memory, its
start to last published at N = 128, and the settings window's time to its first frame.

Each figure is measured as its own benchmark measures it (bench/hubd5_startup.py,
bench/window_startup.py), on the same sandbox, with the rounds of the two builds taken in turn so
that a change in the machine's load falls on both. Memory: hubd5 with 16 drives, settled, the
helper stopped, alone, private pages without the testbed's preload library. There is no goal: the
figure of Qt 6 is shown beside that of Qt 5 and the ratio between them.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'scripts', 'lib'))
import sandbox  # noqa: E402
from hubd5_startup import memory_by_mapping, memory_kb, preload_kb, start_to_published, write_summary  # noqa: E402
from window_startup import first_frame, window_command  # noqa: E402


def idle_private_kb(build, drives, delay):
    os.sync()  # a library just built is in the page cache unwritten, and would count as dirty
    _seconds, box = start_to_published(build, drives, delay)
    try:
        box.stop_helper()  # a Qt process too: away, hubd5 is the only one
        time.sleep(3)
        pid = box.hubd5.pid
        return memory_kb(pid)['private'] - preload_kb(memory_by_mapping(pid))['private']
    finally:
        box.stop()


def published_ms(build, drives, delay):
    seconds, box = start_to_published(build, drives, delay)
    box.stop()
    return seconds * 1000


def first_frame_ms(build):
    box = sandbox.Sandbox(build, display=True)
    box.start()
    try:
        window, env = window_command(box)
        first_frame(window, env, 'first frame with')  # the page cache warm
        return first_frame(window, env, 'first frame with')[0] * 1000
    finally:
        box.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True, help='the build on Qt 5')
    parser.add_argument('--qt6-build', required=True, help='the build on Qt 6')
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--delay', type=int, default=20, help='ms per smartctl run (default 20)')
    options = parser.parse_args()
    sandbox.ensure_preloaded()

    builds = {'Qt 5': options.build, 'Qt 6': options.qt6_build}
    figures = [
        ('hubd5 idle private memory, 16 drives', 'kB', lambda build: idle_private_kb(build, 16, options.delay)),
        ('hubd5 start to last published, N = 128', 'ms', lambda build: published_ms(build, 128, options.delay)),
        ('settings window time to first frame', 'ms', first_frame_ms),
    ]
    summary = []
    print(f'{"":<40} {"Qt 5":>10} {"Qt 6":>10} {"Qt 6 / Qt 5":>12}   (medians of {options.rounds} rounds)')
    for label, unit, measure in figures:
        values = {name: [] for name in builds}
        for _round in range(options.rounds):
            for name, build in builds.items():
                values[name].append(measure(build))
        five, six = (statistics.median(values[name]) for name in builds)
        print(f'{label:<40} {five:>7.0f} {unit} {six:>7.0f} {unit} {six / five:>11.2f}x')
        summary.append((f'{label} on Qt 6', f'{six:.0f} {unit}', f'Qt 5 {five:.0f} {unit}, {six / five:.2f} x', None))
    write_summary(summary)


if __name__ == '__main__':
    main()
