#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""diskhealth metrics for 128 simulated drives in the sandbox, beside the same number of reads.

The anchor is what no way of reading can beat: 128 reads of the root helper's smartctl action,
one after another, over the sandbox's system bus (the arguments diskhealth metrics sends). The
figure is the whole command, from start to its last line written: discovery, the reads, judging
and encoding. The goal is at most 1.10 x the anchor (medians of ROUNDS rounds each).

  bench_metrics [--drives N] [--rounds R]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET_RATIO = 1.10


def helper_reads(devices):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    for device in devices:
        arguments = {'deviceName': GLib.Variant('s', os.path.basename(device)), 'noWakeUp': GLib.Variant('b', True)}
        bus.call_sync('org.orvo.hubd.smart', '/', 'org.orvo.hubd.smart', 'performAction',
                      GLib.Variant('(sa{sv}a{sv})', ('org.orvo.hubd.smart.smartctl', arguments, {})),
                      GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, 120000, None)


def inner(options):
    program = options.program
    first = subprocess.run([program, 'metrics'], capture_output=True, text=True, check=True)
    devices = sorted(set(re.findall(r'^diskhealth_read_ok\{device="([^"]+)"', first.stdout, re.M)))
    ok = len(re.findall(r'^diskhealth_read_ok\{.*\} 1$', first.stdout, re.M))
    if len(devices) != options.drives or ok != options.drives:
        sys.exit(f'bench_metrics: {len(devices)} drives, {ok} read, not {options.drives}')
    figures, anchors = [], []
    for _ in range(options.rounds):
        start = time.monotonic()
        subprocess.run([program, 'metrics'], stdout=subprocess.DEVNULL, check=True)
        figures.append(time.monotonic() - start)
        start = time.monotonic()
        helper_reads(devices)
        anchors.append(time.monotonic() - start)
    figure, anchor = statistics.median(figures) * 1000, statistics.median(anchors) * 1000
    ratio = figure / anchor
    met = ratio <= TARGET_RATIO
    print(f'diskhealth metrics, {options.drives} drives: {figure:.0f} ms; {options.drives} helper reads: '
          f'{anchor:.0f} ms; {ratio:.2f} x (goal at most {TARGET_RATIO:.2f} x: {"met" if met else "not met"})')
    from hubd5_startup import write_summary  # bench/ is this script's own folder
    write_summary([(f'diskhealth metrics, {options.drives} drives', f'{figure:.0f} ms',
                    f'{TARGET_RATIO:.2f} x {anchor:.0f} ms', met)])


def main():
    parser = argparse.ArgumentParser(prog='bench_metrics')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--drives', type=int, default=128)
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--inner', metavar='PROGRAM', dest='program')
    options = parser.parse_args()
    if options.program:
        inner(options)
        return
    program = os.path.join(os.path.abspath(options.build), 'tools', 'diskhealth', 'diskhealth')
    sys.exit(subprocess.call(['/usr/bin/python3', os.path.join(ROOT, 'scripts', 'lib', 'sandbox.py'),
                              '--build', options.build, '--drives', f'sata:{options.drives}', '--command-sees-drives',
                              '--', '/usr/bin/python3', os.path.abspath(__file__), '--drives', str(options.drives),
                              '--rounds', str(options.rounds), '--inner', program]))


if __name__ == '__main__':
    main()
