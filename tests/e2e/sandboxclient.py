# SPDX-License-Identifier: GPL-2.0-or-later
"""What a program run inside scripts/lib/sandbox.py uses to see the monitor and steer the sandbox.

ctl() sends one command to the sandbox (sandbox.py ctl ACTION [ARG]); Bus is the session bus as a
client of the monitor sees it, with the signals of the monitor it has received.
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

BUILD = os.environ['DISKHEALTH_SANDBOX_BUILD']
SANDBOX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       'scripts', 'lib', 'sandbox.py')
HOST = 'org.orvo.hubd5'
ROOT = '/modules/smart/devices'
MANAGER = 'org.freedesktop.DBus.ObjectManager'
PROPERTIES = 'org.freedesktop.DBus.Properties'
DEVICE = 'org.orvo.hubd.smart.Device'
TIMEOUT = 60


def ctl(action, arg=None, timeout=120):
    argv = [sys.executable, SANDBOX, 'ctl', action] + ([arg] if arg else [])
    run = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if run.returncode != 0:
        raise AssertionError(f'sandbox ctl {action} failed: {run.stderr.strip()}')
    return run.stdout


class Bus:
    """The session bus as a client of the monitor sees it, with the signals it has received."""

    def __init__(self):
        self.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.signals = []
        self.subscriptions = [
            self.connection.signal_subscribe(HOST, iface, None, None, None, Gio.DBusSignalFlags.NONE,
                                             self._on_signal)
            for iface in (MANAGER, PROPERTIES)]

    def _on_signal(self, _connection, _sender, path, interface, member, parameters):
        self.signals.append((path, interface, member, parameters.unpack()))

    def pump(self, seconds=0.0):
        deadline = time.monotonic() + seconds
        context = GLib.MainContext.default()
        while True:
            while context.iteration(False):
                pass
            if time.monotonic() >= deadline:
                return
            time.sleep(0.01)

    def wait_for(self, predicate, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump()
            result = predicate()
            if result:
                return result
            time.sleep(0.05)
        raise AssertionError(f'timed out waiting for {what}')

    def call(self, path, interface, method, args, reply_type=None):
        return self.connection.call_sync(HOST, path, interface, method, args,
                                         GLib.VariantType(reply_type) if reply_type else None,
                                         Gio.DBusCallFlags.NONE, 30000, None).unpack()

    def managed_objects(self):
        return self.call(ROOT, MANAGER, 'GetManagedObjects', None, '(a{oa{sa{sv}}})')[0]

    def drives_by_device(self):
        return {interfaces[DEVICE]['path']: (path, interfaces[DEVICE])
                for path, interfaces in self.managed_objects().items()}

    def set_property(self, path, name, value):
        return self.call(path, PROPERTIES, 'Set', GLib.Variant('(ssv)', (DEVICE, name, value)))

    def get_property(self, path, name):
        return self.call(path, PROPERTIES, 'Get', GLib.Variant('(ss)', (DEVICE, name)), '(v)')[0]

    def owner(self):
        try:
            return self.connection.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                             'GetNameOwner', GLib.Variant('(s)', (HOST,)), GLib.VariantType('(s)'),
                                             Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        except GLib.Error:
            return None
