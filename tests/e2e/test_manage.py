#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The notification's "Manage" end to end, run inside scripts/lib/sandbox.py --display: choosing
it starts diskhealth-settings from the desktop entry "smart" (found through XDG_DATA_DIRS, where
the build's share/ comes first) on the page of the notification's drive; choosing it on another
drive's notification shows that drive's page in the same window; a second start raises that
window and exits.
"""

import os
import signal
import subprocess
import sys
import time
import unittest

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

BUILD = os.environ['DISKHEALTH_SANDBOX_BUILD']
SANDBOX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       'scripts', 'lib', 'sandbox.py')
SETTINGS = os.path.join(BUILD, 'settings', 'diskhealth-settings')
SETTINGS_NAME = 'org.orvo.hubd.smart.Settings'
TITLE = 'Disk Health'
FAILING = 'ST2000DM008-2FR102 \u2014 Disk Health'  # a drive's page names it first
NVME = 'INTEL SSDPEKNW010T8 \u2014 Disk Health'
TIMEOUT = 60


def ctl(action, arg=None):
    run = subprocess.run([sys.executable, SANDBOX, 'ctl', action] + ([arg] if arg else []),
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f'sandbox ctl {action} failed: {run.stderr.strip()}')
    return run.stdout


def wait_for(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f'timed out waiting for {what}')


def top_level_windows():
    """(id, name) of the root window's children, from the bottom of the stack to its top."""
    listing = subprocess.run(['xwininfo', '-root', '-children'], capture_output=True, text=True, check=True).stdout
    windows = []
    for line in listing.splitlines():
        fields = line.strip().split(None, 1)
        if len(fields) == 2 and fields[0].startswith('0x') and fields[1].startswith('"'):
            windows.append((fields[0], fields[1][1:].split('"', 1)[0]))
    # xwininfo lists the children top first.
    return list(reversed(windows))


def stack_position(name):
    names = [window_name for _, window_name in top_level_windows()]
    return names.index(name) if name in names else -1


class Manage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call_bus(self, method, args, reply):
        return self.bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', method,
                                  args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]

    def owner_pid(self, name):
        try:
            return self.call_bus('GetConnectionUnixProcessID', GLib.Variant('(s)', (name,)), '(u)')
        except GLib.Error:  # no owner
            return None

    def tearDown(self):
        pid = self.owner_pid(SETTINGS_NAME)
        if pid:
            os.kill(pid, signal.SIGTERM)
            wait_for(lambda: self.owner_pid(SETTINGS_NAME) is None, 'the settings window to close')

    def test_manage_opens_the_drives_page_and_a_second_start_raises_it(self):
        # The failing drive's notification and the NVMe drive's early warning.
        wait_for(lambda: '/dev/sdb' in ctl('notifications') and '/dev/nvme0n1' in ctl('notifications'),
                 'the notifications of both drives')
        self.assertIsNone(self.owner_pid(SETTINGS_NAME))
        ctl('choose-action', '1:/dev/sdb')  # "Manage"
        first = wait_for(lambda: self.owner_pid(SETTINGS_NAME), 'diskhealth-settings on the bus')
        wait_for(lambda: stack_position(FAILING) >= 0, "the settings window on the failing drive's page")
        with open(f'/proc/{first}/cmdline', 'rb') as f:
            self.assertEqual(os.path.basename(f.read().split(b'\0')[0]), b'diskhealth-settings')

        # Another window over it, then "Manage" on the other drive: the open window shows that
        # drive's page and comes up; the process started for it leaves.
        cover = subprocess.Popen(['xlogo', '-geometry', '900x700+0+0'])
        try:
            wait_for(lambda: stack_position('xlogo') > stack_position(FAILING), 'xlogo above the settings window')
            ctl('choose-action', '1:/dev/nvme0n1')
            wait_for(lambda: stack_position(NVME) > stack_position('xlogo'), "the window raised on the NVMe drive's page")
            self.assertEqual(self.owner_pid(SETTINGS_NAME), first)

            # A second start without a drive raises it as it is.
            cover.terminate()
            cover.wait()
            cover = subprocess.Popen(['xlogo', '-geometry', '900x700+0+0'])
            wait_for(lambda: stack_position('xlogo') > stack_position(NVME), 'xlogo above the settings window')
            second = subprocess.run([SETTINGS], env=dict(os.environ, QML2_IMPORT_PATH=os.path.join(BUILD, 'qml')),
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            wait_for(lambda: stack_position(NVME) > stack_position('xlogo'), 'the settings window raised')
            self.assertEqual(self.owner_pid(SETTINGS_NAME), first)
            names = [name for _, name in top_level_windows()]
            self.assertEqual(len([name for name in names if name.endswith(TITLE)]), 1, names)
        finally:
            cover.terminate()
            cover.wait()


if __name__ == '__main__':
    unittest.main(verbosity=2)
