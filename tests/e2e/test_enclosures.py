#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Drives as machines have them, end to end inside scripts/lib/sandbox.py (see
tests/e2e/CMakeLists.txt): a disk behind a USB bridge that smartctl reads only with -d sat,12 is
found through the helper's fallback and read straight through that type afterwards, also after
hubd5 restarts; a read the user asks for reads a sleeping drive at once. A sandbox of its own:
the drives it changes would change what the other end-to-end tests see.
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sandboxclient import BUILD, Bus, ctl  # noqa: E402

DISKHEALTH = os.path.join(BUILD, 'tools', 'diskhealth', 'diskhealth')


def diskhealth(*args):
    return subprocess.run([DISKHEALTH, *args], capture_output=True, text=True, timeout=60)


def runs_of(name, since=0):
    return [run for run in ctl('smartctl-runs').splitlines()[since:] if run.split()[0] == name]


class Enclosures(unittest.TestCase):
    def test_usb_bridge_found_once_then_used(self):
        bus = Bus()
        bus.wait_for(lambda: '/dev/sda' in bus.drives_by_device(), 'the SSD')
        ctl('unplug', 'ssd')
        bus.wait_for(lambda: '/dev/sda' not in bus.drives_by_device(), 'the SSD gone')
        ctl('usb', 'ssd:sat,12')
        since = len(ctl('smartctl-runs').splitlines())
        ctl('plug', 'ssd')
        bus.wait_for(lambda: '/dev/sda' in bus.drives_by_device(), 'the SSD behind its bridge')
        # The helper's fixed order, up to the type that yields a report.
        self.assertEqual(runs_of('sda', since), ['sda json', 'sda json -d sat', 'sda json -d sat,12'])

        # Remembered: the next read, and a read by a new hubd5, go straight to it.
        since = len(ctl('smartctl-runs').splitlines())
        self.assertEqual(diskhealth('refresh', '/dev/sda').returncode, 0)
        self.assertEqual(runs_of('sda', since), ['sda json -d sat,12'])
        ctl('stop-hubd5')
        since = len(ctl('smartctl-runs').splitlines())
        ctl('start-hubd5')
        bus.wait_for(lambda: '/dev/sda' in bus.drives_by_device(), 'the SSD after the restart')
        self.assertEqual(runs_of('sda', since), ['sda json -d sat,12'])

    def test_refresh_reads_a_sleeping_drive_at_once(self):
        bus = Bus()
        bus.wait_for(lambda: '/dev/sdb' in bus.drives_by_device(), 'the hard disk')
        ctl('sleep', 'hdd')
        since = len(ctl('smartctl-runs').splitlines())
        read = diskhealth('refresh', '/dev/sdb')
        self.assertEqual(read.returncode, 0, read.stderr)
        # No standby check: the user asked, so the drive is read (and spun up).
        self.assertEqual(runs_of('sdb', since), ['sdb json'])


if __name__ == '__main__':
    unittest.main()
