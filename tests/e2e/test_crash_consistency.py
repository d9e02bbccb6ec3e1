#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""hubd5 killed (SIGKILL) at a random moment while a client writes ignore flags, several rounds.

After each round the configuration file parses as a whole and holds the last confirmed value of
every flag (a write still unanswered when hubd5 died may have landed or not), and the restarted
monitor publishes exactly those values. Run inside scripts/lib/sandbox.py (tests/e2e/CMakeLists.txt);
DISKHEALTH_TEST_SEED repeats a run.
"""

import configparser
import os
import random
import signal
import sys
import threading
import unittest
from urllib.parse import quote

from gi.repository import GLib

from sandboxclient import Bus, ctl
from test_monitor import config_file, read_file

ROUNDS = 6
STARTING = {'/dev/sda', '/dev/sdb', '/dev/nvme0n1'}


def stored_flags(content):
    """The Ignores entries of the file, by stored key; raises when the file does not parse."""
    parser = configparser.RawConfigParser(strict=True, delimiters=('=',))
    parser.optionxform = str  # keys are case-sensitive, as QSettings writes them
    parser.read_string(content.decode('utf-8'))
    if not parser.has_section('Ignores'):
        return {}
    flags = {}
    for key, value in parser.items('Ignores'):
        if value not in ('true', 'false'):
            raise AssertionError(f'entry {key}={value!r} is no boolean')
        flags[key] = value == 'true'
    return flags


class CrashConsistency(unittest.TestCase):
    def test_kill_during_ignore_writes(self):
        seed = int(os.environ.get('DISKHEALTH_TEST_SEED') or random.randrange(1 << 32))
        print(f'seed {seed}', file=sys.stderr)
        rng = random.Random(seed)
        bus = Bus()
        confirmed = {}  # udi -> last value whose Set was answered
        writes = 0
        for round_ in range(ROUNDS + 1):
            drives = bus.wait_for(
                lambda: (lambda d: d if set(d) == STARTING else None)(bus.drives_by_device()), 'the drives')
            for path, properties in drives.values():
                if properties['udi'] in confirmed:
                    self.assertIs(properties['ignore'], confirmed[properties['udi']],
                                  f'round {round_}: {properties["udi"]} after the restart')
            if round_ == ROUNDS:
                break
            pid = int(ctl('hubd5-pid'))
            targets = [(path, properties['udi']) for path, properties in drives.values()]
            killer = threading.Timer(rng.uniform(0.02, 0.4), os.kill, (pid, signal.SIGKILL))
            killer.start()
            in_flight = None
            try:
                while True:
                    path, udi = rng.choice(targets)
                    value = rng.random() < 0.5
                    in_flight = (udi, value)
                    try:
                        bus.set_property(path, 'ignore', GLib.Variant('b', value))
                    except GLib.Error:
                        break  # hubd5 is gone
                    confirmed[udi] = value
                    in_flight = None
                    writes += 1
            finally:
                killer.join()

            flags = stored_flags(read_file(config_file()) or b'')
            # No entry is not ignored: the monitor writes only changes, so a drive whose answered
            # writes all kept "false" has none.
            for udi, value in confirmed.items():
                stored = flags.get(quote(udi, safe=''), False)
                if in_flight and in_flight[0] == udi:
                    self.assertIn(stored, (value, in_flight[1]), f'round {round_}: {udi}')
                    confirmed[udi] = stored  # whichever landed is what the monitor reads next
                else:
                    self.assertIs(stored, value, f'round {round_}: {udi}')
            if in_flight and in_flight[0] not in confirmed:
                stored = flags.get(quote(in_flight[0], safe=''), False)
                self.assertIn(stored, (False, in_flight[1]))
                confirmed[in_flight[0]] = stored

            bus.wait_for(lambda: bus.owner() is None, 'the killed hubd5 to leave the bus')
            ctl('start-hubd5')
        self.assertGreater(writes, ROUNDS, 'hubd5 was killed before any write was answered')
        print(f'{writes} confirmed writes in {ROUNDS} rounds', file=sys.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
