# SPDX-License-Identifier: GPL-2.0-or-later
'''A stand-in of the monitor's health objects: the object manager of hubd5's health objects with
one drive, "sda", whose History() answers an empty history.

A test steers it through python-dbusmock's own interface (org.freedesktop.DBus.Mock) on the
drive's object: UpdateProperties for a new read, AddMethod to change what History() answers (or
fail; its code should begin with COUNT), HistoryCalls for the number of History() calls so far.
Parameters: "history" false for a monitor without History(), as an older one.
'''

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.orvo.hubd5'
MAIN_OBJ = '/modules/smart/health'
MAIN_IFACE = 'org.freedesktop.DBus.ObjectManager'
SYSTEM_BUS = False
IS_OBJECT_MANAGER = True

HEALTH = 'org.orvo.hubd.smart.Health'
DRIVE = MAIN_OBJ + '/sda'


# What each History() runs first: it counts the calls, whatever it answers (see HistoryCalls).
COUNT = 'self.history_calls = getattr(self, "history_calls", 0) + 1\n'


def load(mock, parameters):
    methods = [('History', '', 'a{sa(xx)}', COUNT + 'ret = dbus.Dictionary({}, signature="sa(xx)")')] \
        if parameters.get('history', True) else []
    mock.AddObject(DRIVE, HEALTH, {
        'udi': '/org/freedesktop/UDisks2/drives/sda',
        'path': '/dev/sda',
        'lastRead': dbus.Int64(1700000000),
        'temperature': dbus.Int32(35),
        'temperatureWarning': dbus.Int32(-1000),
        'warnings': dbus.Array([], signature='a{sv}'),
    }, methods)
    mockobject.objects[DRIVE].AddMethod(MOCK_IFACE, 'HistoryCalls', '', 'u', 'ret = getattr(self, "history_calls", 0)')
