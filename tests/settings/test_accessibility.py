#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What a screen reader gets of a drive's history, read through AT-SPI, run inside
scripts/lib/sandbox.py --display: the NVMe drive's media errors rise across two reads, then the
settings window opens on its page with its accessibility bridge on (as with a screen reader
running), and the tree on the accessibility bus holds a chart named by the monitor's sentence of
the rise, after the section's title "History".
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'e2e'))
from sandboxclient import BUILD, Bus, ctl  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402  (their versions chosen by sandboxclient)

import pyatspi  # noqa: E402

HEALTH = 'org.orvo.hubd.smart.Health'
SETTINGS = os.path.join(BUILD, 'settings', 'diskhealth-settings')
LAUNCHER = '/usr/libexec/at-spi-bus-launcher'

def nodes(node):
    """Every accessible below node, node first; those that went while walking left out."""
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except GLib.Error:
        return
    yield node
    for child in children:
        if child is not None:
            yield from nodes(child)


def application(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


class TestAccessibility(unittest.TestCase):
    def setUp(self):
        self.bus = Bus()
        # The accessibility bus, announced on the session bus as a desktop starts it.
        self.launcher = subprocess.Popen([LAUNCHER, '--launch-immediately'], stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.launcher)
        self.bus.wait_for(self.accessibility_bus, 'the accessibility bus')
        self.window = None

    def accessibility_bus(self):
        return self.bus.connection.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                             'NameHasOwner', GLib.Variant('(s)', ('org.a11y.Bus',)),
                                             GLib.VariantType('(b)'), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]

    def stop(self, process):
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def health_path(self, device):
        device_path, _ = self.bus.wait_for(lambda: self.bus.drives_by_device().get(device), device)
        return device_path.replace('/modules/smart/devices/', '/modules/smart/health/')

    def test_risingCounterChartIsNamedByItsTrend(self):
        path = self.health_path('/dev/nvme0n1')
        for read in range(2):
            ctl('worsen', 'nvme')
            if read:
                time.sleep(5.1)  # a Refresh within 5 s of the last is answered from that read
            self.bus.call(path, HEALTH, 'Refresh', None)
        warnings = self.bus.call(path, 'org.freedesktop.DBus.Properties', 'Get',
                                 GLib.Variant('(ss)', (HEALTH, 'warnings')), '(v)')[0]
        warning = next(w for w in warnings if w['id'] == 'nvme-media-errors')
        self.assertEqual(warning['trend'], 'rising')
        self.assertIn('3', warning['text'])
        self.assertIn('7', warning['text'])

        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', QML2_IMPORT_PATH=os.path.join(BUILD, 'qml'))
        self.window = subprocess.Popen([SETTINGS, '--drive', '/dev/nvme0n1'], env=env, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.window)
        app = self.bus.wait_for(lambda: application('diskhealth-settings'), 'the window on the accessibility bus')

        def chart():
            return next((node for node in nodes(app) if node.getRole() == pyatspi.ROLE_CHART), None)
        try:
            found = self.bus.wait_for(chart, 'a chart on the drive page')
        except AssertionError:
            # What there was instead, for the log.
            for node in nodes(app):
                if node.name:
                    print(f'{node.getRoleName()}: {node.name!r}', file=sys.stderr)
            raise
        self.assertEqual(found.name, warning['text'])
        self.assertEqual(found.description, 'Media errors over time.')
        # Its words are said by the chart alone, not again by the words shown above it (the list
        # of findings has its own line, with a bullet).
        order = [(node.getRole(), node.name) for node in nodes(app) if node.name]
        self.assertEqual([name for _, name in order].count(warning['text']), 1)
        self.assertLess(order.index((pyatspi.ROLE_LABEL, 'History')), order.index((pyatspi.ROLE_CHART, warning['text'])))


if __name__ == '__main__':
    unittest.main(verbosity=2)
