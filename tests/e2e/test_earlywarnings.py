#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Early warnings end to end, run inside scripts/lib/sandbox.py (see tests/e2e/CMakeLists.txt): the
NVMe drive passes with 3 media errors; the command line accepts them and reads the drive again
through its health object, and a rise notifies anew. A sandbox of its own, as the counters it
accepts and raises would change what the other end-to-end tests see.

A refresh within 5 s of one that read the drive is answered from that read: the test waits that
out before each refresh that must read the drive anew (some 10 s in all).
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sandboxclient import BUILD, Bus, ctl  # noqa: E402

DISKHEALTH = os.path.join(BUILD, 'tools', 'diskhealth', 'diskhealth')


def diskhealth(*args):
    return subprocess.run([DISKHEALTH, *args], capture_output=True, text=True, timeout=60)


def instability():
    return [n for n in ctl('notifications').strip().splitlines() if 'indications of instability' in n]


THROTTLE_S = 5  # how long a refresh's read answers the next refreshes of the drive


class Refresher:
    """`diskhealth refresh DRIVE`, waiting first for the last refresh's read to answer no more."""

    def __init__(self):
        self.last = None

    def __call__(self, device):
        if self.last is not None:
            # A little more, for a slow build (the sanitizers') to end the throttle on time.
            time.sleep(max(0.0, self.last + THROTTLE_S + 0.5 - time.monotonic()))
        result = diskhealth('refresh', device)
        self.last = time.monotonic()
        return result


class EarlyWarnings(unittest.TestCase):
    def test_accepted_signs_stay_quiet_until_they_rise(self):
        bus = Bus()
        bus.wait_for(lambda: '/dev/nvme0n1' in bus.drives_by_device(), 'the NVMe drive')
        self.assertEqual(len(bus.wait_for(instability, 'the instability notification')), 1)
        shown = diskhealth('show', '/dev/nvme0n1')
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn('  - The drive could not recover its data 3 times\n', shown.stdout)

        accepted = diskhealth('acknowledge', '/dev/nvme0n1')
        self.assertEqual(accepted.returncode, 0, accepted.stderr)
        self.assertIn('/dev/nvme0n1: today\'s counters are accepted', accepted.stdout)
        self.assertIn('3 times (accepted)\n', diskhealth('show', '/dev/nvme0n1').stdout)
        # Nothing has risen since: said so, and nothing is written.
        settings = os.path.join(os.environ['XDG_CONFIG_HOME'], 'org.orvo.hubd.smart')
        before = os.stat(settings).st_mtime_ns
        again = diskhealth('acknowledge', '/dev/nvme0n1')
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout, '/dev/nvme0n1: no counter has risen since it was accepted: '
                                       'nothing to accept.\n')
        self.assertEqual(os.stat(settings).st_mtime_ns, before)
        # Read again with the same counters: no new notification.
        refresh = Refresher()
        runs = len(ctl('smartctl-runs').splitlines())
        read = refresh('/dev/nvme0n1')
        self.assertEqual(read.returncode, 0, read.stderr)
        # The new state as list gives it.
        self.assertTrue(read.stdout.startswith('Early signs of trouble: '), read.stdout)
        self.assertIn('(/dev/nvme0n1)\n  Back up soon; check again.\n', read.stdout)
        self.assertIn(' (accepted)\n', read.stdout)
        self.assertGreater(len(ctl('smartctl-runs').splitlines()), runs)
        self.assertEqual(len(instability()), 1)
        # At once again: answered from that read, without a run.
        runs = len(ctl('smartctl-runs').splitlines())
        self.assertEqual(diskhealth('refresh', '/dev/nvme0n1').returncode, 0)
        self.assertEqual(len(ctl('smartctl-runs').splitlines()), runs)

        # Risen above the accepted value: notified again, once, and no longer shown as accepted.
        ctl('worsen', 'nvme')
        self.assertEqual(refresh('/dev/nvme0n1').returncode, 0)
        bus.wait_for(lambda: len(instability()) == 2, 'the instability notification of the rise')
        # Rising now: the sentence says how.
        self.assertIn('  - Media errors rose from 3 to 5 since ', diskhealth('show', '/dev/nvme0n1').stdout)
        runs = len(ctl('smartctl-runs').splitlines())
        self.assertEqual(refresh('/dev/nvme0n1').returncode, 0)
        self.assertGreater(len(ctl('smartctl-runs').splitlines()), runs)
        self.assertEqual(len(instability()), 2)

    def test_drives_that_are_not_published_are_refused(self):
        for command in ('acknowledge', 'refresh'):
            result = diskhealth(command, '/dev/sdc')  # present, but not watched
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn('/dev/sdc', result.stderr)
            self.assertEqual(diskhealth(command).returncode, 2)

    def test_why_a_device_is_no_drive_of_the_monitor(self):
        Bus().wait_for(lambda: '/dev/sda' in Bus().drives_by_device(), 'the SSD')
        cases = [
            ('/dev/sda1', 'diskhealth show: /dev/sda1 is a partition of the drive /dev/sda: name the drive\n'),
            ('/dev/sdc', 'diskhealth show: the monitor does not watch /dev/sdc\n'
                         'It has no partition table. Nothing to worry about while it holds no data: once\n'
                         'it has partitions, the monitor watches it.\n'),
            ('/dev/sdz', 'diskhealth show: no published drive is /dev/sdz\n'),
        ]
        for device, said in cases:
            with self.subTest(device=device):
                result = diskhealth('show', device)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr, said)


if __name__ == '__main__':
    unittest.main(verbosity=2)
