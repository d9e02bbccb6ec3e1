#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The monitor's own objects as a client sees them, run inside scripts/lib/sandbox.py (see
tests/e2e/CMakeLists.txt) and compared with objects.transcript line by line, as the stand-in's
transcript is (tests/src/properties_transcript.py, which records both): the introspection of a
published drive and of its health object, the signals a write of the drive sends, and those an
acknowledgement of the health object and its undoing (ForgetAccepted) send. A drive published
without its change signals, or a health object with signals of its own, shows here. The times
in a warning's "since" and "stableSince" are written TIME.

  sandbox.py -- test_objects_transcript.py --record   writes the transcript anew
"""

import io
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sandboxclient import DEVICE, HOST, PROPERTIES, Bus  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'src'))
from properties_transcript import record, v  # noqa: E402

TRANSCRIPT = os.path.join(HERE, 'objects.transcript')
SSD = '/modules/smart/devices/wwn_0x5002538e40a1b2c3'
SSD_HEALTH = '/modules/smart/health/wwn_0x5002538e40a1b2c3'
NVME_HEALTH = '/modules/smart/health/nvme_eui_0025385b91b12345'
INTROSPECTABLE = 'org.freedesktop.DBus.Introspectable'

CALLS = [
    (SSD, INTROSPECTABLE, 'Introspect', None),
    (SSD_HEALTH, INTROSPECTABLE, 'Introspect', None),
    (SSD, PROPERTIES, 'Set', v('(ssv)', (DEVICE, 'ignore', v('b', True)))),
    (SSD, PROPERTIES, 'Set', v('(ssv)', (DEVICE, 'ignore', v('b', False)))),
    # Its media errors accepted, then forgotten: the warning's accepted value changes each time.
    (NVME_HEALTH, 'org.orvo.hubd.smart.Health', 'Acknowledge', None),
    (NVME_HEALTH, 'org.orvo.hubd.smart.Health', 'ForgetAccepted', None),
]


def transcript():
    bus = Bus()
    bus.wait_for(lambda: set(bus.drives_by_device()) == {'/dev/sda', '/dev/sdb', '/dev/nvme0n1'}, 'the drives')
    out = io.StringIO()
    record(HOST, CALLS, out)
    # A warning's "since" and "stableSince" are the time of the run's first read: the values that are
    # not the same each run.
    return re.sub(r"'(since|stableSince)': <int64 \d{9,}>", r"'\1': <int64 TIME>", out.getvalue())


class ObjectsTranscript(unittest.TestCase):
    def test_transcript_unchanged(self):
        seen = transcript().split('\n')
        with open(TRANSCRIPT) as f:
            expected = f.read().split('\n')
        # Line by line, so a difference is shown where it is.
        for number, (line, recorded) in enumerate(zip(seen, expected), 1):
            self.assertEqual(line, recorded, f'line {number} of {TRANSCRIPT}')
        self.assertEqual(len(seen), len(expected))


if __name__ == '__main__':
    if sys.argv[1:] == ['--record']:
        with open(TRANSCRIPT, 'w') as f:
            f.write(transcript())
    else:
        unittest.main(verbosity=2)
