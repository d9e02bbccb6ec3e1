#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Storms of the health objects' methods against hubd5 in the sandbox.

Memory: a read of the SSD hangs (its smartctl run never ends, until the helper kills it after
--hang-timeout s); meanwhile CALLS Refresh calls that expect no reply are sent to its health
object. The figure is hubd5's growth in resident memory (VmRSS) from just before the calls to
just after hubd5 has taken the last of them, and again once the hung read has ended; the goal is
less than 2 MB. The growth of the main thread's heap ([heap] in /proc/PID/smaps, resident) is
shown beside it.

Refresh in a row: SEQUENTIAL Refresh calls of the hard disk, each waiting for its answer before
the next. The figure is the smartctl runs they cost (counted from the stand-in's log of its runs);
the goal is at most one run per throttle period (5 s) of the time they took, and one more.

Acknowledge in a row: ACKNOWLEDGES Acknowledge calls of the hard disk (which has early warnings),
each waiting for its answer; the anchor is as many Get calls of its smallest property
(lastRead), answered in hubd5's event loop as well, measured in the same run. The goal is at
most 2 x the anchor: an acknowledgement that changes nothing costs about what a property read
costs.

  bench_refresh_storm [--calls N] [--sequential N] [--acknowledges N] [--hang-timeout S]
"""

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = 'org.orvo.hubd5'
HEALTH_ROOT = '/modules/smart/health'
HEALTH = 'org.orvo.hubd.smart.Health'
MANAGER = 'org.freedesktop.DBus.ObjectManager'
PROPERTIES = 'org.freedesktop.DBus.Properties'
THROTTLE_S = 5
MEMORY_GOAL_KB = 2 * 1024
ACKNOWLEDGE_RATIO = 2.0


def memory_kb(pid):
    """(VmRSS, resident [heap]) of the process, in kB."""
    with open(f'/proc/{pid}/status') as f:
        resident = next(int(line.split()[1]) for line in f if line.startswith('VmRSS:'))
    heap = 0
    in_heap = False
    with open(f'/proc/{pid}/smaps') as f:
        for line in f:
            fields = line.split()
            if '-' in fields[0] and not fields[0].endswith(':'):
                in_heap = fields[-1] == '[heap]'
            elif in_heap and fields[0] == 'Rss:':
                heap += int(fields[1])
    return resident, heap


def inner(options):
    sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))
    from sandboxclient import Bus, ctl
    from gi.repository import Gio, GLib

    bus = Bus()
    health = bus.wait_for(lambda: (lambda objects: objects if {'/dev/sda', '/dev/sdb'} <= set(objects) else None)({
        interfaces[HEALTH]['path']: path for path, interfaces in bus.call(
            HEALTH_ROOT, MANAGER, 'GetManagedObjects', None, '(a{oa{sa{sv}}})')[0].items()}), 'the drives')
    ssd, hdd = health['/dev/sda'], health['/dev/sdb']
    pid = int(ctl('hubd5-pid'))
    connection = bus.connection

    def get(path, name='lastRead'):
        return bus.call(path, PROPERTIES, 'Get', GLib.Variant('(ss)', (HEALTH, name)), '(v)')[0]

    def runs():
        return len(ctl('smartctl-runs').splitlines())

    # Reads at start-up are no Refresh of the user's: a throttle must not hide what follows.
    time.sleep(THROTTLE_S + 1)

    # ---- no-reply Refresh calls during a hung read
    ctl('hang-smartctl', 'ssd')
    answered = []
    connection.call(HOST, ssd, HEALTH, 'Refresh', None, None, Gio.DBusCallFlags.NONE, 600000, None,
                    lambda source, result: answered.append(result))
    bus.wait_for(lambda: ctl('smartctl-runs').splitlines()[-1:] == ['sda json'], 'the hung read')
    get(ssd)
    runs_before = runs()
    before = memory_kb(pid)
    started = time.monotonic()
    for _ in range(options.calls):
        message = Gio.DBusMessage.new_method_call(HOST, ssd, HEALTH, 'Refresh')
        message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        connection.send_message(message, Gio.DBusSendMessageFlags.NONE)
    get(ssd)  # answered after every call sent before it
    taken = time.monotonic() - started
    during = memory_kb(pid)
    storm_runs = runs() - runs_before
    ctl('unhang-smartctl', 'ssd')
    bus.wait_for(lambda: answered, 'the hung read to end', timeout=options.hang_timeout + 60)
    get(ssd)
    after = memory_kb(pid)
    growth, after_growth = during[0] - before[0], after[0] - before[0]
    met = growth < MEMORY_GOAL_KB and after_growth < MEMORY_GOAL_KB
    print(f'{options.calls} Refresh calls without reply during a hung read, taken in {taken:.1f} s, '
          f'{storm_runs} smartctl runs meanwhile:')
    print(f'  hubd5 resident {before[0]} kB before, {during[0]} kB after the calls (+{growth} kB), '
          f'{after[0]} kB once the read ended (+{after_growth} kB); goal less than {MEMORY_GOAL_KB} kB: '
          f'{"met" if met else "not met"}')
    print(f'  of it the main heap: {before[1]} kB, {during[1]} kB (+{during[1] - before[1]} kB), '
          f'{after[1]} kB (+{after[1] - before[1]} kB)')
    rows = [(f'hubd5 growth, {options.calls} no-reply Refresh', f'+{max(growth, after_growth)} kB resident',
             f'less than {MEMORY_GOAL_KB} kB', met)]

    # ---- Refresh in a row
    runs_before = runs()
    started = time.monotonic()
    failed = 0
    for _ in range(options.sequential):
        try:
            bus.call(hdd, HEALTH, 'Refresh', None)
        except GLib.Error:
            failed += 1
    taken = time.monotonic() - started
    sequential_runs = runs() - runs_before
    allowed = int(taken // THROTTLE_S) + 1
    met = sequential_runs <= allowed
    print(f'{options.sequential} Refresh calls in a row ({failed} failed) in {taken:.1f} s: {sequential_runs} '
          f'smartctl runs; goal at most {allowed} (one per {THROTTLE_S} s, and one): {"met" if met else "not met"}')
    rows.append((f'smartctl runs, {options.sequential} Refresh in a row', str(sequential_runs),
                 f'at most {allowed} in {taken:.1f} s', met))

    # ---- Acknowledge in a row, beside as many property reads
    bus.call(hdd, HEALTH, 'Acknowledge', None)  # the first one may store the counters
    started = time.monotonic()
    for _ in range(options.acknowledges):
        bus.call(hdd, HEALTH, 'Acknowledge', None)
    acknowledged = time.monotonic() - started
    started = time.monotonic()
    for _ in range(options.acknowledges):
        get(hdd)
    anchor = time.monotonic() - started
    ratio = acknowledged / anchor
    met = ratio <= ACKNOWLEDGE_RATIO
    print(f'{options.acknowledges} Acknowledge calls in a row: {acknowledged * 1000:.0f} ms; as many Get calls: '
          f'{anchor * 1000:.0f} ms; {ratio:.2f} x (goal at most {ACKNOWLEDGE_RATIO:.1f} x: '
          f'{"met" if met else "not met"})')
    rows.append((f'{options.acknowledges} Acknowledge in a row', f'{acknowledged * 1000:.0f} ms',
                 f'{ACKNOWLEDGE_RATIO:.1f} x {anchor * 1000:.0f} ms of Get', met))

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from hubd5_startup import write_summary
    write_summary(rows)


def main():
    parser = argparse.ArgumentParser(prog='bench_refresh_storm')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--calls', type=int, default=50000)
    parser.add_argument('--sequential', type=int, default=3000)
    parser.add_argument('--acknowledges', type=int, default=2000)
    parser.add_argument('--hang-timeout', type=int, default=30, help="the helper's smartctl time-out (s)")
    parser.add_argument('--inner', action='store_true')
    options = parser.parse_args()
    if options.inner:
        inner(options)
        return
    sys.exit(subprocess.call(['/usr/bin/python3', os.path.join(ROOT, 'scripts', 'lib', 'sandbox.py'),
                              '--build', options.build, '--smartctl-timeout', str(options.hang_timeout),
                              '--', '/usr/bin/python3', os.path.abspath(__file__), '--inner',
                              '--calls', str(options.calls), '--sequential', str(options.sequential),
                              '--acknowledges', str(options.acknowledges),
                              '--hang-timeout', str(options.hang_timeout)]))


if __name__ == '__main__':
    main()
