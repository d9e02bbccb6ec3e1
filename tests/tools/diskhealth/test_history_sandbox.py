#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""diskhealth history and show's trends against the real monitor in the sandbox: the history the
monitor keeps of its reads, a counter that rises between two reads, and a warning that is new at
its first read and unchanged at the next.

Run inside scripts/lib/sandbox.py (tests/tools/diskhealth/CMakeLists.txt); argv[1] is the
diskhealth program. A sandbox of its own: it worsens a drive.
"""

import datetime
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'e2e'))
from sandboxclient import Bus, ctl  # noqa: E402

PROGRAM = None


def diskhealth(*args):
    run = subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError(f'diskhealth {" ".join(args)} ended with {run.returncode}: {run.stderr}')
    return run.stdout


def short_date(day):
    """A date as the C locale writes it in full (Qt's short form there)."""
    return f'{day.day} {day.strftime("%b")} {day.year}'


class HistoryTest(unittest.TestCase):
    def test_reads_make_the_history(self):
        bus = Bus()
        bus.wait_for(lambda: {'/dev/nvme0n1', '/dev/sdb'} <= set(bus.drives_by_device()), 'the drives')
        today = datetime.date.today()
        utc_midnight = int(datetime.datetime.now(datetime.timezone.utc)
                           .replace(hour=0, minute=0, second=0, microsecond=0).timestamp())

        first = json.loads(diskhealth('history', '--json', '/dev/nvme0n1'))
        [[read, errors]] = first['counters']['nvme-media-errors']
        self.assertEqual(errors, 3)
        self.assertLess(abs(read - time.time()), 120)
        self.assertEqual(first['counters']['seen'], [[utc_midnight, 1]])
        # The failing hard disk's signs, at their first read.
        self.assertIn('  - 8 sectors could not be read and wait to be reassigned\n'
                      f'    New since {today.day} {today.strftime("%B")}.\n', diskhealth('show', '/dev/sdb'))

        # Read again a second later (history times are whole seconds), one drive worse.
        time.sleep(1.1)
        ctl('worsen', 'nvme')
        diskhealth('refresh', '/dev/nvme0n1')
        diskhealth('refresh', '/dev/sdb')
        self.assertEqual(diskhealth('history', '/dev/nvme0n1', 'media errors'),
                         f'Media errors (nvme-media-errors)\n  {short_date(today)}  3\n  {short_date(today)}  3 → 5\n')
        self.assertIn('  - 8 sectors could not be read and wait to be reassigned\n'
                      f'    Unchanged since {today.day} {today.strftime("%B")}.\n', diskhealth('show', '/dev/sdb'))


if __name__ == '__main__':
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
