#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The settings window in the sandbox: time to its first frame with the drives listed, and memory.

The window (diskhealth-settings) starts beside the monitor, which has published its drives; the
figure is the time from the start of the process to its debug line of the first frame that shows
drives (org.orvo.hubd.smart.settings.timing). The anchor, measured in the same run on the same X
server: bench/bare_quickwindow, a Qt Quick Controls window (Fusion) with one list view, to its own
first frame. Memory: each window settled and alone on the display, private pages (Private_Clean +
Private_Dirty of /proc/PID/smaps_rollup). Goal: the window at most 1.5 x the bare one on both.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'scripts', 'lib'))
import sandbox  # noqa: E402
from hubd5_startup import memory_kb, write_summary  # noqa: E402  (bench/ is this script's own folder)

GOAL = 1.5
TIMING_RULE = 'org.orvo.hubd.smart.settings.timing.debug=true'


def private_kb(pid):
    return memory_kb(pid)['private']


def window_command(box):
    """(argv, environment) of the settings window of the sandbox's build, with its timing line on."""
    env = dict(sandbox.without_preload(box.env), QML2_IMPORT_PATH=os.path.join(box.build_dir, 'qml'),
               QT_LOGGING_RULES=TIMING_RULE)
    return [os.path.join(box.build_dir, 'settings', 'diskhealth-settings')], env


def first_frame(argv, env, marker, timeout=60):
    """(seconds from start to the line with marker on standard error, private kB once settled)."""
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    seen = threading.Event()
    when = []

    def read():
        for line in process.stderr:
            if marker in line and not seen.is_set():
                when.append(time.monotonic())
                seen.set()
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        if not seen.wait(timeout):
            raise sandbox.SandboxError(f'{argv[0]} showed no first frame within {timeout} s')
        time.sleep(2)  # settled: the deferred loads, the first repaints
        return when[0] - started, private_kb(process.pid)
    finally:
        process.terminate()
        process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--rounds', type=int, default=5)
    options = parser.parse_args()
    sandbox.ensure_preloaded()

    box = sandbox.Sandbox(options.build, display=True)
    box.start()
    try:
        window, env = window_command(box)
        bare = [os.path.join(box.build_dir, 'bench', 'bare_quickwindow')]
        first_frame(window, env, 'first frame with')  # the page cache warm for both
        first_frame(bare, env, 'first frame')
        ours, theirs = [], []
        for _round in range(options.rounds):
            ours.append(first_frame(window, env, 'first frame with'))
            theirs.append(first_frame(bare, env, 'first frame'))
    finally:
        box.stop()

    summary = []
    for label, index, unit, scale in (('time to first frame', 0, 'ms', 1000), ('private memory', 1, 'kB', 1)):
        mine = statistics.median(figure[index] for figure in ours) * scale
        anchor = statistics.median(figure[index] for figure in theirs) * scale
        ratio = mine / anchor
        met = ratio <= GOAL
        print(f'{label}: settings window {mine:.0f} {unit}, bare Qt Quick window {anchor:.0f} {unit}:'
              f' {ratio:.2f} x (goal at most {GOAL} x) {"met" if met else "not met"}'
              f' (medians of {options.rounds} starts)')
        summary.append((f'settings window {label}', f'{mine:.0f} {unit}', f'bare window {anchor:.0f} {unit}, {ratio:.2f} x', met))
    write_summary(summary)


if __name__ == '__main__':
    main()
