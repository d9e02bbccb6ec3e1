#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Each drive's history: file size, the time it adds to a read, and hubd5's memory with it.

File size and time per read: bench_history_store (two simulated years of daily reads with 30
changes, beside smartd's attribute log of the same reads; then recordAndGrade on that file, as the
monitor calls it at every read). The read's own cost it is held against, measured in the same run:
Refresh of a drive in the sandbox with the stand-in smartctl (no delay of its own), round trip
from the call to its answer, each of 16 drives once per round (a Refresh within 5 s of one is
answered from it), medians. The goal: the history's time at most 5 % of the read's own.

Memory: hubd5 with 16 drives, once each drive has two years of daily reads in its history (written
by the sandbox's "age", through the monitor's own code) and once without any, started anew in
turns, resident (VmRSS of /proc/PID/status) and private (Private_Clean + Private_Dirty) memory
after every drive is published, and again after History() of every drive: the history is read on
demand and not held. The goal: with history at most 1.05 x without.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'scripts', 'lib'))
import sandbox  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hubd5_startup import Published, memory_kb, write_summary  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

DRIVES = 16
HEALTH = 'org.orvo.hubd.smart.Health'


def memory(pid):
    """(resident, private) kB of the process."""
    with open(f'/proc/{pid}/status') as f:
        resident = next(int(line.split()[1]) for line in f if line.startswith('VmRSS:'))
    return resident, memory_kb(pid)['private']


def health_paths(box):
    reply = box.session.call_sync(sandbox.HOST_NAME, '/modules/smart/health', 'org.freedesktop.DBus.ObjectManager',
                                  'GetManagedObjects', None, GLib.VariantType('(a{oa{sa{sv}}})'),
                                  Gio.DBusCallFlags.NONE, 30000, None)
    return sorted(reply.unpack()[0])


def call(box, path, method, reply_type=None):
    return box.session.call_sync(sandbox.HOST_NAME, path, HEALTH, method, None,
                                 GLib.VariantType(reply_type) if reply_type else None, Gio.DBusCallFlags.NONE, 60000, None)


def start_and_settle(box):
    published = Published(box)
    box.start_hubd5()
    published.wait_for(DRIVES, 120)
    time.sleep(2)  # the start-up reads' answers and the drives' health objects settle
    return box.hubd5.pid


def store_figures(build):
    run = subprocess.run([os.path.join(build, 'bench', 'bench_history_store')], capture_output=True, text=True, check=True)
    print(run.stdout, end='')
    figures = {}
    for line in run.stdout.splitlines():
        name, *values = line.split()
        if name in ('size', 'perread'):
            figures[name] = [float(value) for value in values]
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--rounds', type=int, default=3)
    options = parser.parse_args()
    sandbox.ensure_preloaded()

    figures = store_figures(options.build)
    summary = []
    history_us = figures['perread'][0]

    box = sandbox.Sandbox(options.build, drives=f'sata:{DRIVES}', start_host=False)
    box.start()
    try:
        start_and_settle(box)
        keys = [sandbox.generated_name(i) for i in range(DRIVES)]
        started = time.monotonic()
        for key in keys:
            box.age(f'{key}:730:30')
        print(f'  {DRIVES} drives aged two years each (730 reads through the monitor\'s code) in'
              f' {time.monotonic() - started:.1f} s')
        aged = box.state_home
        sizes = [os.path.getsize(os.path.join(aged, 'diskhealth', name)) for name in os.listdir(os.path.join(aged, 'diskhealth'))]
        print(f'  their files: {min(sizes)} to {max(sizes)} bytes')

        # Memory, with and without history in turns; hubd5 started anew each time.
        measured = {'with': [], 'without': [], 'with, after History()': []}
        for _round in range(options.rounds):
            for kind in ('without', 'with'):
                box.stop_hubd5()
                if kind == 'without':
                    shutil.move(aged, aged + '.kept')
                    os.makedirs(aged, mode=0o700)
                else:
                    shutil.rmtree(aged)
                    shutil.move(aged + '.kept', aged)
                pid = start_and_settle(box)
                measured[kind].append(memory(pid))
                if kind == 'with':
                    for path in health_paths(box):
                        call(box, path, 'History', '(a{sa(xx)})')
                    time.sleep(1)
                    measured['with, after History()'].append(memory(pid))
        rss = {kind: statistics.median(value[0] for value in values) for kind, values in measured.items()}
        private = {kind: statistics.median(value[1] for value in values) for kind, values in measured.items()}
        print(f'  hubd5 with {DRIVES} drives, medians of {options.rounds} start-ups each:')
        for kind in measured:
            print(f'    {kind + " history":<32} resident {rss[kind]:>7.0f} kB   private {private[kind]:>7.0f} kB')
        worst = max(rss['with'], rss['with, after History()'])
        ratio = worst / rss['without']
        summary.append((f'hubd5 resident memory, {DRIVES} drives with 2 years of history', f'{worst:.0f} kB',
                        f'without history {rss["without"]:.0f} kB: {ratio:.3f} x, goal <= 1.05 x', ratio <= 1.05))

        # The read's own cost: Refresh round trips, each drive once a round.
        trips = []
        paths = health_paths(box)
        for round_index in range(options.rounds):
            if round_index:
                time.sleep(5.5)  # past the refresh throttle of the last round
            for path in paths:
                began = time.monotonic()
                call(box, path, 'Refresh')
                trips.append((time.monotonic() - began) * 1e6)
        read_us = statistics.median(trips)
        share = history_us / (read_us - history_us)
        print(f'  Refresh round trip with the stand-in, median of {len(trips)}: {read_us / 1000:.2f} ms;'
              f' the history\'s part (bench_history_store): {history_us:.1f} us = {share * 100:.2f} % of the rest')
        summary.append(('history time per read', f'{history_us:.1f} us',
                        f'read with the stand-in {read_us / 1000:.2f} ms: {share * 100:.2f} %, goal <= 5 %', share <= 0.05))
    finally:
        box.stop()
    write_summary(summary)


if __name__ == '__main__':
    main()
