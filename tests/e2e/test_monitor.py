#!/usr/bin/python3
"""The whole monitor end to end, run inside scripts/lib/sandbox.py (see tests/e2e/CMakeLists.txt).

Drives at start: ssd (healthy, /dev/sda with a partition), hdd (failing, /dev/sdb), nvme (logged
errors, /dev/nvme0n1) and empty (a disk without partition table, /dev/sdc).
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sandboxclient import BUILD, DEVICE, Bus, ctl  # noqa: E402
from gi.repository import GLib  # noqa: E402  (its version is chosen by sandboxclient)

DISKHEALTH = os.path.join(BUILD, 'tools', 'diskhealth', 'diskhealth')


def diskhealth(*args):
    return subprocess.run([DISKHEALTH, *args], capture_output=True, text=True, timeout=60)


class MonitorEndToEnd(unittest.TestCase):
    STARTING = {'/dev/sda', '/dev/sdb', '/dev/nvme0n1'}

    @classmethod
    def setUpClass(cls):
        cls.bus = Bus()

    def setUp(self):
        self.bus.signals.clear()
        self.drives = self.bus.wait_for(
            lambda: (lambda d: d if set(d) == self.STARTING else None)(self.bus.drives_by_device()),
            'the three qualifying drives to be published')

    def test_verdicts_on_the_bus(self):
        ssd, hdd, nvme = (self.drives[d][1] for d in ('/dev/sda', '/dev/sdb', '/dev/nvme0n1'))
        self.assertEqual(list(ssd), ['advancedReport', 'failed', 'ignore', 'instabilities', 'path', 'product', 'udi'])
        self.assertFalse(ssd['failed'])
        self.assertEqual(ssd['instabilities'], [])
        self.assertIn('PASSED', ssd['advancedReport'])
        self.assertTrue(hdd['failed'])
        self.assertTrue(hdd['instabilities'])
        self.assertIn('FAILED!', hdd['advancedReport'])
        # Each report speaks of the drive it is published with.
        for drive in (ssd, hdd, nvme):
            self.assertIn(drive['product'], drive['advancedReport'])
        # Logged errors are warnings, not a failed verdict.
        self.assertFalse(nvme['failed'])
        self.assertTrue(nvme['instabilities'])

        listing = diskhealth('list')
        self.assertEqual(listing.returncode, 0, listing.stderr)
        for device in self.STARTING:
            self.assertIn(device, listing.stdout)
        for absent in ('/dev/sda1', '/dev/sdc'):
            self.assertNotIn(absent + ' ', listing.stdout + ' ')

        # The failing drive, and only it, was reported to the notification service.
        notifications = self.bus.wait_for(lambda: ctl('notifications').strip().splitlines(), 'a notification')
        for notification in notifications:
            self.assertIn('/dev/sdb', notification)
            # as the installed event file describes it: critical, a device error, shown by name
            self.assertIn('"Disk Health"', notification)
            self.assertIn('"urgency": 2', notification)
            self.assertIn('"category": "device.error"', notification)

    def test_hot_plug_in_and_out(self):
        ctl('plug', 'extra')
        added = self.bus.wait_for(
            lambda: [s for s in self.bus.signals if s[2] == 'InterfacesAdded'], 'InterfacesAdded')
        path, interfaces = added[0][3]
        self.assertEqual(interfaces[DEVICE]['path'], '/dev/sdg')
        self.assertFalse(interfaces[DEVICE]['failed'])
        self.assertIn('/dev/sdg', self.bus.drives_by_device())

        ctl('unplug', 'extra')
        removed = self.bus.wait_for(
            lambda: [s for s in self.bus.signals if s[2] == 'InterfacesRemoved' and s[3][1]], 'InterfacesRemoved')
        self.assertEqual(removed[0][3], (path, [DEVICE]))
        self.assertEqual(set(self.bus.drives_by_device()), self.STARTING)

    def test_nvme_out_and_in(self):
        # An NVMe namespace sits below its controller, not below a "block" folder.
        path = self.drives['/dev/nvme0n1'][0]
        ctl('unplug', 'nvme')
        self.bus.wait_for(lambda: (path, [DEVICE]) in [s[3] for s in self.bus.signals if s[2] == 'InterfacesRemoved'],
                          'InterfacesRemoved')
        self.assertEqual(set(self.bus.drives_by_device()), self.STARTING - {'/dev/nvme0n1'})
        ctl('plug', 'nvme')
        self.bus.wait_for(lambda: set(self.bus.drives_by_device()) == self.STARTING, 'the NVMe drive back')

    def test_ignore_persists_across_restarts(self):
        path = self.drives['/dev/sdb'][0]
        result = diskhealth('ignore', '/dev/sdb')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.bus.wait_for(lambda: [s for s in self.bus.signals
                                   if s[0] == path and s[2] == 'PropertiesChanged' and s[3][1].get('ignore') is True],
                          'PropertiesChanged of ignore')
        self.assertTrue(self.bus.get_property(path, 'ignore'))

        self.assertEqual(ctl('stop-hubd5').strip(), '0')
        self.assertIsNone(self.bus.owner())
        ctl('start-hubd5')
        drives = self.bus.wait_for(
            lambda: (lambda d: d if set(d) == self.STARTING else None)(self.bus.drives_by_device()),
            'the drives after the restart')
        self.assertTrue(drives['/dev/sdb'][1]['ignore'])
        self.assertFalse(drives['/dev/nvme0n1'][1]['ignore'])

        result = diskhealth('unignore', '/dev/sdb')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.bus.wait_for(lambda: self.bus.get_property(path, 'ignore') is False, 'ignore to be cleared')

    def test_bad_writes_are_refused(self):
        path, before = self.drives['/dev/sda']
        for name, value in (('udi', GLib.Variant('s', 'forged')),          # read-only
                            ('advancedReport', GLib.Variant('s', 'x')),    # read-only
                            # Wrong types. Qt's bus layer converts a string or a number
                            # written to a boolean the way QVariant does, so only values
                            # without such a conversion can be refused.
                            ('ignore', GLib.Variant('as', ['true'])),
                            ('ignore', GLib.Variant('a{sv}', {'ignore': GLib.Variant('b', True)})),
                            ('failed', GLib.Variant('(bb)', (True, True))),
                            ('nonexistent', GLib.Variant('b', True))):     # no such property
            with self.subTest(name=name, value=value.print_(True)):
                with self.assertRaises(GLib.Error):
                    self.bus.set_property(path, name, value)
        owner = self.bus.owner()
        self.assertIsNotNone(owner)
        self.assertEqual(self.bus.drives_by_device()['/dev/sda'], (path, before))

    def test_second_hubd5_is_refused(self):
        owner = self.bus.owner()
        status, _, errors = ctl('second-hubd5').partition('\n')
        self.assertEqual(status, '1')
        lines = errors.strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn('already owned', lines[0])
        self.assertEqual(self.bus.owner(), owner)


if __name__ == '__main__':
    unittest.main(verbosity=2)
