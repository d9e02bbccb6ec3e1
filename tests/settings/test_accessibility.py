#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What a screen reader gets of the settings window, read through AT-SPI, run inside
scripts/lib/sandbox.py --display --command-sees-drives.

As on a desktop with a screen reader running, the accessibility bus is started on the session
bus (at-spi-bus-launcher, which also names it on the X server's root window) and its status says
a screen reader is on (org.a11y.Status.ScreenReaderEnabled, as Orca sets it); the window is not
told anything else (no QT_LINUX_ACCESSIBILITY_ALWAYS_ON). It is tall enough that every part of
a page is on screen, so that what is not visible is what is hidden.

- The failing drive's page: its sections as headings, the switch with its state, the counter
  table as a table whose rows say each counter in words, each fact once, named scroll bars and
  nothing hidden in the tree; then the question before its warnings go off, as a dialog that
  starts on "Keep Warnings"; then, back on the list, the drives as a list of items, and the disk
  the monitor does not watch in a list of its own.
- The NVMe drive's media errors rise across two reads: its page has a chart named by the
  monitor's sentence of the rise, after the section's heading "History".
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
# Every part of a drive's page on the sandbox's screen at once.
TALL = ['-qwindowgeometry', '720x2000']
FAILING = 'ST2000DM008-2FR102'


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


def states(node):
    return set(node.getState().getStates())


def act(node, name):
    """Does the action of that name, as a screen reader does for the user."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index(name))


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class TestAccessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bus = Bus()
        # The accessibility bus, announced on the session bus as a desktop starts it, once: the
        # AT-SPI library of this process keeps the first one it reached. Its settings in memory,
        # as the private session bus has no dconf.
        cls.launcher = subprocess.Popen([LAUNCHER, '--launch-immediately'], stdin=subprocess.DEVNULL,
                                        env=dict(os.environ, GSETTINGS_BACKEND='memory'))
        cls.addClassCleanup(stop, cls.launcher)

        def accessibility_bus():
            return bus.connection.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                            'NameHasOwner', GLib.Variant('(s)', ('org.a11y.Bus',)),
                                            GLib.VariantType('(b)'), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        bus.wait_for(accessibility_bus, 'the accessibility bus')
        bus.connection.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties', 'Set',
                                 GLib.Variant('(ssv)', ('org.a11y.Status', 'ScreenReaderEnabled', GLib.Variant('b', True))),
                                 None, Gio.DBusCallFlags.NONE, 10000, None)

    def setUp(self):
        self.bus = Bus()

    def open_window(self, *arguments):
        env = dict(os.environ, QML2_IMPORT_PATH=os.path.join(BUILD, 'qml'))
        env.pop('QT_LINUX_ACCESSIBILITY_ALWAYS_ON', None)
        window = subprocess.Popen([SETTINGS, *arguments], env=env, stdin=subprocess.DEVNULL)
        self.addCleanup(self.gone, window)
        return self.bus.wait_for(lambda: application('diskhealth-settings'), 'the window on the accessibility bus')

    def gone(self, window):
        stop(window)
        self.bus.wait_for(lambda: application('diskhealth-settings') is None, 'the window gone from the accessibility bus')

    def until(self, predicate, what):
        """What predicate gives once it is true; an object that goes while it looks is looked for again."""
        def settled():
            try:
                return predicate()
            except GLib.Error:
                return None
        return self.bus.wait_for(settled, what)

    def find(self, app, role, name=None, what=None):
        def found():
            return next((node for node in nodes(app) if node.getRole() == role and (name is None or node.name == name)),
                        None)
        try:
            return self.until(found, what or f'{pyatspi.Role(role)} {name!r}')
        except AssertionError:
            # What there was instead, for the log.
            for node in nodes(app):
                print(f'{node.getRoleName()}: {node.name!r}', file=sys.stderr)
            raise

    def health_path(self, device):
        device_path, _ = self.bus.wait_for(lambda: self.bus.drives_by_device().get(device), device)
        return device_path.replace('/modules/smart/devices/', '/modules/smart/health/')

    def test_pageDialogAndList(self):
        app = self.open_window('--drive', '/dev/sdb', *TALL)
        self.find(app, pyatspi.ROLE_FRAME, f'{FAILING} \u2014 Disk Health')
        table = self.find(app, pyatspi.ROLE_TABLE, 'SMART counters')
        rows = self.until(lambda: [table.getChildAtIndex(i) for i in range(table.childCount)], 'its rows')
        self.assertEqual({row.getRole() for row in rows}, {pyatspi.ROLE_TABLE_ROW})
        names = [row.name for row in rows]
        # A row says its counter in words, its value in its unit and its state; its cells add
        # nothing more.
        self.assertIn('Reallocated sectors, 1,975 sectors, failed (threshold 5)', names)
        self.assertIn('Pending sectors, 8 sectors, early warning (threshold 0)', names)
        self.assertEqual([row.childCount for row in rows], [0] * len(rows))
        self.assertTrue(all(row.description for row in rows), [row.name for row in rows if not row.description])

        # Once the list has slid away behind the page.
        self.until(lambda: [node.name for node in nodes(app) if node.getRole() == pyatspi.ROLE_PAGE_TAB] == [FAILING],
                   'the page alone')
        tree = list(nodes(app))
        # Nothing hidden is in the tree: what it holds is what the window shows.
        self.assertEqual([f'{node.getRoleName()} {node.name!r}' for node in tree
                          if pyatspi.STATE_VISIBLE not in states(node)], [])
        self.assertFalse([node.name for node in tree if 'undefined' in node.name])
        self.assertEqual([node.name for node in tree if node.getRole() == pyatspi.ROLE_HEADING],
                         ['What is wrong', 'Self-test', 'The drive', 'Partitions', 'Key facts', 'SMART counters',
                          'Full report'])
        # Each fact once (a table is named by the heading above it).
        said = [node.name for node in tree if node.name and node.getRole() != pyatspi.ROLE_TABLE]
        self.assertEqual(sorted({name for name in said if said.count(name) > 1}), [])
        self.assertIn('Capacity: 2.00 TB', said)
        bars = [node for node in tree if node.getRole() == pyatspi.ROLE_SCROLL_BAR]
        self.assertEqual([bar.name for bar in bars], [f'The page of {FAILING}'])
        buttons = [node for node in tree if node.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        self.assertGreaterEqual(len(buttons), 6)
        self.assertEqual([button.getRoleName() for button in buttons if not button.name], [])
        switch = self.find(app, pyatspi.ROLE_CHECK_BOX, f'Warn me about {FAILING}')
        self.assertTrue({pyatspi.STATE_CHECKED, pyatspi.STATE_FOCUSABLE} <= states(switch))

        # A screen reader toggles the switch: the question comes first, as a dialog on "Keep Warnings".
        act(switch, 'Toggle')
        dialog = self.find(app, pyatspi.ROLE_DIALOG, f'Turn off warnings for {FAILING}?')
        inside = list(nodes(dialog))
        keep = next(node for node in inside if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == 'Keep Warnings')
        self.assertIn(pyatspi.STATE_FOCUSED, states(keep))
        self.assertIn('Turn Warnings Off', [node.name for node in inside if node.getRole() == pyatspi.ROLE_PUSH_BUTTON])
        self.assertTrue(any(node.getRole() == pyatspi.ROLE_LABEL and f'{FAILING} (/dev/sdb) is failing.' in node.name
                            for node in inside))
        act(keep, 'Press')
        self.until(lambda: not [node for node in nodes(app) if node.getRole() == pyatspi.ROLE_DIALOG], 'the dialog closed')
        self.assertIn(pyatspi.STATE_CHECKED, states(switch))

        # Back on the list: the drives, the most urgent first, as the items of a list.
        act(self.find(app, pyatspi.ROLE_PUSH_BUTTON, 'Back'), 'Press')
        self.find(app, pyatspi.ROLE_FRAME, 'Disk Health')
        self.until(lambda: [node.name for node in nodes(app) if node.getRole() == pyatspi.ROLE_PAGE_TAB] == ['Drives'],
                   'the list alone')
        drives = self.find(app, pyatspi.ROLE_LIST, 'Drives')
        items = self.until(lambda: [drives.getChildAtIndex(i) for i in range(drives.childCount)], 'its items')
        self.assertEqual({item.getRole() for item in items}, {pyatspi.ROLE_LIST_ITEM})
        self.assertEqual([item.name.split(' \u00b7 ')[0] for item in items],
                         [f'{FAILING}, /dev/sdb', 'INTEL SSDPEKNW010T8, /dev/nvme0n1', 'Samsung SSD 860 EVO 500GB, /dev/sda'])
        self.assertTrue(all(pyatspi.STATE_FOCUSABLE in states(item) and item.childCount == 0 for item in items))
        self.assertEqual(items[0].description, 'Back up its data now and replace the drive.')
        unwatched = self.find(app, pyatspi.ROLE_LIST, 'Not watched')
        self.assertEqual([unwatched.getChildAtIndex(i).name for i in range(unwatched.childCount)],
                         ['CT500MX500SSD1, /dev/sdc, not watched: It has no partition table. Nothing to worry about while it '
                          'holds no data: once it has partitions, the monitor watches it.'])
        # Shown again once the page has slid back in.
        self.until(lambda: not [node.name for node in nodes(app) if pyatspi.STATE_VISIBLE not in states(node)],
                   'nothing hidden in the tree')
        self.assertEqual([node.name for node in nodes(app) if node.getRole() == pyatspi.ROLE_SCROLL_BAR],
                         ['The list of drives'])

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

        app = self.open_window('--drive', '/dev/nvme0n1', *TALL)
        found = self.find(app, pyatspi.ROLE_CHART, what='a chart on the drive page')
        self.assertEqual(found.name, warning['text'])
        self.assertEqual(found.description, 'Media errors over time.')
        # Its words are said by the chart alone, not again by the words shown above it (the list
        # of findings has its own line, with a bullet).
        order = [(node.getRole(), node.name) for node in nodes(app) if node.name]
        self.assertEqual([name for _, name in order].count(warning['text']), 1)
        self.assertLess(order.index((pyatspi.ROLE_HEADING, 'History')), order.index((pyatspi.ROLE_CHART, warning['text'])))


if __name__ == '__main__':
    unittest.main(verbosity=2)
