#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A hot-plug storm against the whole monitor, run inside scripts/lib/sandbox.py with a smartctl
delay, so that reads queue up behind the events (see tests/e2e/CMakeLists.txt).

Drives are plugged and unplugged at random, DISKHEALTH_STORM_EVENTS block devices coming or going
in all (2000 by default; 10000 for the full storm). Then one more drive is plugged in: the runner
reads in order of request, so once that drive is published every read asked for during the storm
has been answered, and the published set must be exactly the drives left plugged in, as the
storm's InterfacesAdded and InterfacesRemoved signals, alternating for each drive, must say too.
hubd5 must then stop cleanly: under the sanitizers its exit status is where a leak or a fault shows.
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sandboxclient import Bus, ctl  # noqa: E402

EVENTS = int(os.environ.get('DISKHEALTH_STORM_EVENTS') or 2000)
NOT_WATCHED = {'/dev/sdc'}  # the disk without partition table
SENTINEL = ('extra', '/dev/sdg')  # not among the storm's drives


def peak_memory_kib(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
    return None


class HotPlugStorm(unittest.TestCase):
    def test_storm_leaves_exactly_the_plugged_drives(self):
        bus = Bus()
        bus.wait_for(lambda: set(bus.drives_by_device()) == {'/dev/sda', '/dev/sdb', '/dev/nvme0n1'},
                     'the drives at start')
        bus.pump(0.2)  # their signals, received before the answer that showed them
        bus.signals.clear()
        at_start = {path for path, _ in bus.drives_by_device().values()}
        started = time.monotonic()
        storm = json.loads(ctl('storm', f'{EVENTS}:7', timeout=3600))
        self.assertGreaterEqual(storm['events'], EVENTS)
        expected = set(storm['plugged']) - NOT_WATCHED

        ctl('plug', SENTINEL[0])
        bus.wait_for(lambda: SENTINEL[1] in bus.drives_by_device(), 'the drive plugged in after the storm',
                     timeout=600)
        settled = time.monotonic() - started
        published = set(bus.drives_by_device())
        self.assertEqual(published - {SENTINEL[1]}, expected,
                         f'published but unplugged: {sorted(published - expected - {SENTINEL[1]})}, '
                         f'plugged but not published: {sorted(expected - published)}')

        # Clients follow the drives by the signals: a drive is announced once per appearance and
        # withdrawn once per removal, in turn, and what the signals leave is what is published;
        # its health object, under the other object manager, alike.
        bus.pump(0.5)
        health_of = lambda path: path.replace('/modules/smart/devices/', '/modules/smart/health/')  # noqa: E731
        present = {'/modules/smart/devices': set(at_start), '/modules/smart/health': set(map(health_of, at_start))}
        for manager, _interface, member, args in bus.signals:
            if member == 'InterfacesAdded':
                self.assertNotIn(args[0], present[manager], 'announced twice')
                present[manager].add(args[0])
            elif member == 'InterfacesRemoved':
                self.assertIn(args[0], present[manager], 'withdrawn, but not announced')
                present[manager].remove(args[0])
        published_paths = {path for path, _ in bus.drives_by_device().values()}
        self.assertEqual(present, {'/modules/smart/devices': published_paths,
                                   '/modules/smart/health': set(map(health_of, published_paths))})

        pid = ctl('hubd5-pid').strip()
        memory = peak_memory_kib(pid)
        runs = len(ctl('smartctl-runs').splitlines())
        # Under the sanitizers a leak or a fault found on the way out makes this non-zero.
        self.assertEqual(ctl('stop-hubd5').strip(), '0')
        print(f'storm: {storm["events"]} events ({storm["plugs"]} plugs, {storm["unplugs"]} unplugs) in '
              f'{storm["seconds"]:.1f} s, all read {settled:.1f} s after its start; {len(published)} drives '
              f'published at the end; {runs} smartctl runs; hubd5 peak memory {memory} KiB', file=sys.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
