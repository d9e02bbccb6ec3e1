#!/usr/bin/python3
"""hubd5 with the monitor in the sandbox: start-up to published, idle wake-ups, memory.

Start to published: N simulated drives and a stand-in smartctl that takes DELAY ms per run. The
helper runs smartctl twice per drive (the JSON report, then the text report) and the monitor reads
one drive at a time, so no schedule can publish the last drive before N x 2 x DELAY ms: that is
the serial lower bound the time from hubd5's start to the last InterfacesAdded is divided by.

Idle: after start-up has settled, the context switches of all of hubd5's threads (voluntary and
not, from /proc/PID/task/*/status) over the idle period; zero means it never woke up.
Memory: resident (VmRSS) and proportional (Pss, from /proc/PID/smaps_rollup) set size at idle.
"""

import argparse
import glob
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'scripts', 'lib'))
import sandbox  # noqa: E402

from gi.repository import GLib  # noqa: E402


def context_switches(pid):
    total = 0
    for status in glob.glob(f'/proc/{pid}/task/*/status'):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(('voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches')):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def kilobytes(path, key):
    with open(path) as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1])
    return None


def start_to_published(build, count, delay_ms):
    box = sandbox.Sandbox(build, drives=f'sata:{count}', smartctl_delay_ms=delay_ms, start_host=False)
    box.start()
    try:
        added = []
        box.session.signal_subscribe(sandbox.HOST_NAME, 'org.freedesktop.DBus.ObjectManager', 'InterfacesAdded',
                                     '/modules/smart/devices', None, 0,
                                     lambda *_: added.append(time.monotonic()))
        box.start_hubd5()
        context = GLib.MainContext.default()
        deadline = time.monotonic() + 60 + count * 2 * delay_ms / 1000 * 3
        while len(added) < count:
            if not context.iteration(False):
                time.sleep(0.001)
            if time.monotonic() > deadline:
                raise sandbox.SandboxError(f'only {len(added)} of {count} drives published in time')
        return added[-1] - box.hubd5_started, box
    except BaseException:
        box.stop()
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--sizes', default='1,16,128')
    parser.add_argument('--delay', type=int, default=20, help='ms per smartctl run (default 20)')
    parser.add_argument('--idle', type=int, default=60, help='idle seconds to watch (default 60)')
    parser.add_argument('--idle-drives', type=int, default=16)
    options = parser.parse_args()
    sandbox.ensure_preloaded()

    print(f'start to published (stand-in smartctl {options.delay} ms per run, 2 runs per drive)')
    print(f'{"N":>5} {"elapsed":>10} {"lower bound":>12} {"ratio":>7} {"overhead/drive":>15}')
    for count in (int(n) for n in options.sizes.split(',')):
        elapsed, box = start_to_published(options.build, count, options.delay)
        box.stop()
        bound = count * 2 * options.delay / 1000
        print(f'{count:>5} {elapsed * 1000:>8.0f} ms {bound * 1000:>9.0f} ms {elapsed / bound:>7.3f}'
              f' {(elapsed - bound) / count * 1000:>12.1f} ms')

    elapsed, box = start_to_published(options.build, options.idle_drives, options.delay)
    try:
        pid = box.hubd5.pid
        time.sleep(2)  # let the last replies and deferred deletions settle
        before = context_switches(pid)
        time.sleep(options.idle)
        woke = context_switches(pid) - before
        rss = kilobytes(f'/proc/{pid}/status', 'VmRSS')
        pss = kilobytes(f'/proc/{pid}/smaps_rollup', 'Pss')
        threads = len(os.listdir(f'/proc/{pid}/task'))
    finally:
        box.stop()
    print(f'idle with {options.idle_drives} drives: {woke} context switches in {options.idle} s'
          f' over {threads} threads (target: 0)')
    print(f'memory at idle with {options.idle_drives} drives: RSS {rss} kB, PSS {pss} kB')


if __name__ == '__main__':
    main()
