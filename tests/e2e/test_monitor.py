#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The whole monitor end to end, run inside scripts/lib/sandbox.py (see tests/e2e/CMakeLists.txt).

Drives at start: ssd (healthy, /dev/sda with a partition), hdd (failing, /dev/sdb), nvme (logged
errors, /dev/nvme0n1) and empty (a disk without partition table, /dev/sdc).
"""

import os
import subprocess
import sys
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sandboxclient import BUILD, DEVICE, PROPERTIES, Bus, ctl  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402  (their versions are chosen by sandboxclient)

DISKHEALTH = os.path.join(BUILD, 'tools', 'diskhealth', 'diskhealth')


def config_file():
    return os.path.join(os.environ['XDG_CONFIG_HOME'], 'org.orvo.hubd.smart')


def read_file(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except FileNotFoundError:
        return None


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

        # The failing drive, and only it, was reported as failing; the NVMe drive, passing with media
        # errors, only as unstable.
        notifications = self.bus.wait_for(lambda: ctl('notifications').strip().splitlines(), 'a notification')
        for notification in notifications:
            self.assertIn('"Disk Health"', notification)
            if 'indications of instability' in notification:
                self.assertIn('/dev/nvme0n1', notification)
                continue
            self.assertIn('/dev/sdb', notification)
            # as the installed event file describes it: critical, a device error, shown by name
            self.assertIn('"urgency": 2', notification)
            self.assertIn('"category": "device.error"', notification)

    def test_signs_while_passing_notify_once(self):
        def instability():
            return [n for n in ctl('notifications').strip().splitlines() if 'indications of instability' in n]

        def failures():
            return [n for n in ctl('notifications').strip().splitlines() if 'likely to fail soon' in n]

        # The NVMe drive passes with 3 media errors: one notification, of its first read.
        shown = self.bus.wait_for(instability, 'the instability notification')
        self.assertEqual(len(shown), 1, shown)
        self.assertIn('(/dev/nvme0n1) is showing indications of instability.', shown[0])
        self.assertIn('"data-information"', shown[0])
        self.assertIn('["1", "Manage"]', shown[0])
        # as the installed event file describes it
        self.assertIn('"urgency": 1', shown[0])
        self.assertIn('"category": "device"', shown[0])

        # Read again, with the same counters, by a new monitor (which has only the file) and as a
        # new record: nothing new. The failing drive, notified anew each time and plugged in last,
        # tells when a notification of those reads would have been sent.
        before = len(failures())
        self.assertEqual(ctl('stop-hubd5').strip(), '0')
        ctl('start-hubd5')
        self.bus.wait_for(lambda: set(self.bus.drives_by_device()) == self.STARTING, 'the drives after the restart')
        for drive, device in (('nvme', '/dev/nvme0n1'), ('hdd', '/dev/sdb')):
            ctl('unplug', drive)
            self.bus.wait_for(lambda: device not in self.bus.drives_by_device(), f'{device} gone')
            ctl('plug', drive)
            self.bus.wait_for(lambda: set(self.bus.drives_by_device()) == self.STARTING, f'{device} back')
        self.bus.wait_for(lambda: len(failures()) >= before + 2, 'the failing drive notified anew twice')
        self.assertEqual(instability(), shown)

    def test_hot_plug_in_and_out(self):
        ctl('plug', 'extra')
        added = self.bus.wait_for(
            lambda: [s for s in self.bus.signals if s[2] == 'InterfacesAdded'], 'InterfacesAdded')
        path, interfaces = added[0][3]
        self.assertEqual(interfaces[DEVICE]['path'], '/dev/sdg')
        self.assertFalse(interfaces[DEVICE]['failed'])
        self.assertIn('/dev/sdg', self.bus.drives_by_device())

        # The drive's health object comes with it, at the same leaf name.
        health = path.replace('/modules/smart/devices/', '/modules/smart/health/')
        self.bus.wait_for(lambda: [s for s in self.bus.signals if s[2] == 'InterfacesAdded' and s[3][0] == health
                                   and list(s[3][1]) == ['org.orvo.hubd.smart.Health']], 'the health object added')

        ctl('unplug', 'extra')
        removed = self.bus.wait_for(
            lambda: [s for s in self.bus.signals if s[2] == 'InterfacesRemoved' and s[3][1]], 'InterfacesRemoved')
        self.assertEqual(removed[0][3], (path, [DEVICE]))
        self.bus.wait_for(lambda: (health, ['org.orvo.hubd.smart.Health']) in
                          [s[3] for s in self.bus.signals if s[2] == 'InterfacesRemoved'], 'the health object removed')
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
        # Waiting for the signal, not for the value: a signal still on its way would reach the next test.
        self.bus.wait_for(lambda: [s for s in self.bus.signals
                                   if s[0] == path and s[2] == 'PropertiesChanged' and s[3][1].get('ignore') is False],
                          'PropertiesChanged of ignore cleared')
        self.assertIs(self.bus.get_property(path, 'ignore'), False)

    def test_bad_writes_are_refused(self):
        path, before = self.drives['/dev/sda']
        others = {device: drive for device, drive in self.drives.items() if device != '/dev/sda'}
        config = config_file()
        stored = read_file(config)
        v = GLib.Variant
        # (interface, property, value, error): every write whose value is not of the property's
        # exact type is refused, also those QVariant could convert ("no" would become true).
        cases = [(DEVICE, 'ignore', value, 'InvalidArgs') for value in (
            v('s', 'no'), v('s', 'true'), v('s', ''), v('i', 0), v('i', 1), v('u', 1), v('x', 1), v('t', 1),
            v('n', 1), v('q', 1), v('y', 1), v('d', 1.0), v('o', '/'), v('g', 'b'), v('as', ['true']),
            v('ab', [True]), v('ay', b'1'), v('a{sv}', {'ignore': v('b', True)}), v('(b)', (True,)),
            v('v', v('b', True)))]
        cases += [(DEVICE, 'failed', value, 'InvalidArgs') for value in (
            v('s', 'off'), v('s', 'true'), v('i', 1), v('d', 0.0), v('as', []), v('(bb)', (True, True)),
            v('v', v('b', True)))]
        cases += [(DEVICE, 'instabilities', value, 'InvalidArgs') for value in (
            v('s', 'x'), v('b', True), v('ai', [1]), v('ay', b'x'), v('av', [v('s', 'x')]), v('a{ss}', {'x': 'y'}),
            v('(s)', ('x',)), v('aas', [['x']]), v('v', v('as', ['x'])))]
        cases += [('', 'ignore', v('s', 'yes'), 'InvalidArgs'),
                  (DEVICE, 'udi', v('s', 'forged'), 'PropertyReadOnly'),
                  (DEVICE, 'path', v('s', '/dev/sdb'), 'PropertyReadOnly'),
                  (DEVICE, 'product', v('b', True), 'PropertyReadOnly'),
                  (DEVICE, 'advancedReport', v('s', 'x'), 'PropertyReadOnly'),
                  # inherited from QObject, not part of the interface: a renamed drive moved its path
                  (DEVICE, 'objectName', v('s', others['/dev/sdb'][0].rsplit('/', 1)[1]), 'UnknownProperty'),
                  ('', 'objectName', v('s', 'renamed'), 'UnknownProperty'),
                  (DEVICE, 'nonexistent', v('b', True), 'UnknownProperty'),
                  ('org.example.Unknown', 'ignore', v('b', True), 'UnknownInterface')]
        for interface, name, value, error in cases:
            with self.subTest(interface=interface, name=name, value=value.print_(True)):
                with self.assertRaises(GLib.Error) as raised:
                    self.bus.call(path, PROPERTIES, 'Set', GLib.Variant('(ssv)', (interface, name, value)))
                self.assertEqual(Gio.DBusError.get_remote_error(raised.exception), 'org.freedesktop.DBus.Error.' + error)
        for interface in ('org.example.Unknown', PROPERTIES):
            with self.subTest(get_all=interface):
                with self.assertRaises(GLib.Error) as raised:
                    self.bus.call(path, PROPERTIES, 'GetAll', GLib.Variant('(s)', (interface,)))
                self.assertEqual(Gio.DBusError.get_remote_error(raised.exception),
                                 'org.freedesktop.DBus.Error.UnknownInterface')

        # Nothing changed, nothing was announced or stored, every drive is where it was. (A health
        # object still taking in the first read, on a slow run, is no answer to these writes.)
        self.bus.pump(0.2)
        self.assertEqual([s for s in self.bus.signals if s[2] == 'PropertiesChanged'
                          and s[3][0] != 'org.orvo.hubd.smart.Health'], [])
        self.assertIsNotNone(self.bus.owner())
        self.assertEqual(self.bus.drives_by_device(), self.drives)
        self.assertEqual(self.bus.get_property(path, 'udi'), before['udi'])
        self.assertEqual(read_file(config), stored)

    def test_ignore_that_cannot_be_saved(self):
        path = self.drives['/dev/sda'][0]
        config = config_file()
        aside = config + '.aside'
        if os.path.exists(config):
            os.rename(config, aside)
        os.mkdir(config)  # no file can be written in its place
        try:
            result = diskhealth('ignore', '/dev/sda')
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn('cannot change /dev/sda', result.stderr)
            with self.assertRaises(GLib.Error) as raised:
                self.bus.set_property(path, 'ignore', GLib.Variant('b', True))
            self.assertEqual(Gio.DBusError.get_remote_error(raised.exception), 'org.freedesktop.DBus.Error.Failed')
            self.assertIs(self.bus.get_property(path, 'ignore'), False)
            self.bus.pump(0.2)
            self.assertEqual([s for s in self.bus.signals if s[2] == 'PropertiesChanged'], [])
        finally:
            os.rmdir(config)
            if os.path.exists(aside):
                os.rename(aside, config)
        # Once the file can be written again, so can the choice; and the refused one was not kept
        # to be written along with it.
        self.bus.set_property(self.drives['/dev/nvme0n1'][0], 'ignore', GLib.Variant('b', True))
        stored = read_file(config).decode()
        self.assertIn(quote(self.drives['/dev/nvme0n1'][1]['udi'], safe='') + '=true', stored)  # keys as stored
        self.assertNotIn(quote(self.drives['/dev/sda'][1]['udi'], safe=''), stored)
        self.assertIs(self.bus.get_property(path, 'ignore'), False)
        self.bus.set_property(self.drives['/dev/nvme0n1'][0], 'ignore', GLib.Variant('b', False))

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
