# SPDX-License-Identifier: GPL-2.0-or-later
'''A helper that takes performAction calls and never answers them, until it is killed.'''

import dbus

BUS_NAME = 'org.orvo.test.silent'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.orvo.test.silent'
SYSTEM_BUS = True


def load(mock, _parameters):
    mock.calls_taken = 0


@dbus.service.method(MAIN_IFACE, in_signature='sa{sv}a{sv}', out_signature='a{sv}',
                     async_callbacks=('_ok_cb', '_err_cb'))
def performAction(self, _action, _arguments, _details, _ok_cb, _err_cb):
    self.calls_taken += 1


@dbus.service.method('org.freedesktop.DBus.Mock', in_signature='', out_signature='u')
def CallsTaken(self):
    return self.calls_taken
