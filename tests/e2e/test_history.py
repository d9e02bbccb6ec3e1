#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Each drive's history end to end, run inside scripts/lib/sandbox.py (see tests/e2e/CMakeLists.txt):
the NVMe drive's media errors rise across three reads, each rise notified once with the change in
words, counted from the first value also after hubd5 restarts; the history survives the restart;
the sandbox's "age" writes a month of past reads through the monitor's own code, and the rise of
its last days shows as a trend. A sandbox of its own, as the counters it raises would change what
the other end-to-end tests see.

Reads come from hubd5's start and from Refresh calls that follow no other Refresh, so no call is
answered from an earlier read (the 5 s throttle never holds the test up).
"""

import datetime
import os
import subprocess
import sys
import unittest

import gi

gi.require_version('GLib', '2.0')
from gi.repository import GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sandboxclient import BUILD, Bus, ctl  # noqa: E402

DISKHEALTH = os.path.join(BUILD, 'tools', 'diskhealth', 'diskhealth')
NVME_HEALTH = '/modules/smart/health/nvme_eui_0025385b91b12345'
HEALTH = 'org.orvo.hubd.smart.Health'
MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
          'November', 'December']


def instability():
    return [n for n in ctl('notifications').strip().splitlines() if 'indications of instability' in n]


def day_and_month(seconds):
    """The date as the monitor writes it in the C locale: "28 December", with the year if not this one's."""
    date = datetime.datetime.fromtimestamp(seconds).date()
    text = f'{date.day} {MONTHS[date.month - 1]}'
    return text if date.year == datetime.date.today().year else f'{text} {date.year}'


class History(unittest.TestCase):
    def setUp(self):
        self.bus = Bus()
        self.bus.wait_for(lambda: '/dev/nvme0n1' in self.bus.drives_by_device(), 'the NVMe drive')

    def history(self):
        return self.bus.call(NVME_HEALTH, HEALTH, 'History', None, '(a{sa(xx)})')[0]

    def media_errors(self):
        warnings = self.bus.call(NVME_HEALTH, 'org.freedesktop.DBus.Properties', 'Get',
                                 GLib.Variant('(ss)', (HEALTH, 'warnings')), '(v)')[0]
        return next(w for w in warnings if w['id'] == 'nvme-media-errors')

    def refresh(self):
        run = subprocess.run([DISKHEALTH, 'refresh', '/dev/nvme0n1'], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)

    def restart(self):
        ctl('stop-hubd5')
        ctl('start-hubd5')
        self.bus.wait_for(lambda: self.media_errors_or_none() is not None, 'the NVMe drive after the restart')

    def media_errors_or_none(self):
        try:
            return self.media_errors()
        except (GLib.Error, StopIteration):
            return None

    def test_rises_notify_with_their_words_and_the_history_stays(self):
        first = self.bus.wait_for(instability, 'the first instability notification')
        self.assertEqual(len(first), 1)
        self.assertNotIn(' rose from ', first[0])  # new: nothing to compare with yet
        warning = self.media_errors()
        self.assertEqual((warning['trend'], warning['value']), ('new', 3))
        self.assertNotIn('previous', warning)
        started = warning['since']

        ctl('worsen', 'nvme')
        self.refresh()
        today = day_and_month(self.history()['nvme-media-errors'][-1][0])
        second = self.bus.wait_for(lambda: instability()[1:], 'the notification of the first rise')
        self.assertEqual(len(second), 1)
        self.assertIn(f'Media errors rose from 3 to 5 since {today}.', second[0])
        warning = self.media_errors()
        self.assertEqual(warning['trend'], 'rising')
        self.assertEqual(warning['since'], started)
        self.assertEqual(warning['previous'][1], 3)
        self.assertEqual(warning['text'], f'Media errors rose from 3 to 5 since {today}.')

        # A restarted monitor counts the rise from the first value, which only its history holds.
        ctl('worsen', 'nvme')
        self.restart()
        third = self.bus.wait_for(lambda: instability()[2:], 'the notification of the second rise')
        self.assertEqual(len(third), 1)
        self.assertIn(f'Media errors rose from 3 to 7 since {today}.', third[0])
        self.assertEqual([value for _time, value in self.history()['nvme-media-errors']], [3, 5, 7])
        # The same counters again: no notification, nothing new in the history.
        before = self.history()
        self.refresh()
        self.bus.pump(1)
        self.assertEqual(len(instability()), 3)
        self.assertEqual(self.history(), before)
        self.assertEqual(before['seen'], [(before['seen'][0][0], 1)])
        self.assertIn('temperature-max', before)

        # A month of daily reads up to yesterday, rising on the last three days.
        print(ctl('age', 'nvme:30:3').strip())
        self.restart()
        history = self.history()
        self.assertEqual(len(history['seen']), 31)
        points = history['nvme-media-errors']
        self.assertEqual([value for _time, value in points], [7, 9, 11, 13])
        warning = self.media_errors()
        self.assertEqual(warning['trend'], 'rising')
        words = f'Media errors rose from 7 to 13 since {day_and_month(points[1][0])}.'
        self.assertEqual(warning['text'], words)
        fourth = self.bus.wait_for(lambda: instability()[3:], 'the notification of the aged rise')
        self.assertIn(words, fourth[0])
        self.assertGreater(len({value for _time, value in history['temperature-max']}), 1)


if __name__ == '__main__':
    unittest.main(verbosity=2)
