# SPDX-License-Identifier: GPL-2.0-or-later
# Prints what a bus client sees of the published drives' standard interfaces: every reply, error
# and signal, with its exact D-Bus types, for a fixed list of calls. The drives are those that
# test_deviceproperties.cpp publishes; it compares this output with device-properties.transcript.
# record() writes the transcript of any list of calls (tests/e2e/test_objects_transcript.py
# records the monitor's own objects with it).
#
# Usage: /usr/bin/python3 properties_transcript.py BUSNAME
import sys

from gi.repository import Gio, GLib

ROOT = '/modules/smart/devices'
DRIVE = ROOT + '/_org_hw_ata_1'
OTHER = ROOT + '/_org_hw_ata_2'
PROPERTIES = 'org.freedesktop.DBus.Properties'
DEVICE = 'org.orvo.hubd.smart.Device'
UNKNOWN = 'org.example.Unknown'


def v(type_string, value):
    return GLib.Variant(type_string, value)


# (path, interface, member, arguments as a tuple GVariant or None)
CALLS = [
    (DRIVE, 'org.freedesktop.DBus.Introspectable', 'Introspect', None),
    (ROOT, 'org.freedesktop.DBus.Introspectable', 'Introspect', None),
    ('/modules/smart', 'org.freedesktop.DBus.Introspectable', 'Introspect', None),
    (DRIVE, 'org.freedesktop.DBus.Peer', 'Ping', None),
    (ROOT, 'org.freedesktop.DBus.ObjectManager', 'GetManagedObjects', None),
]
for name in ('udi', 'product', 'path', 'instabilities', 'failed', 'ignore', 'advancedReport', 'objectName',
             'nonexistent'):
    CALLS.append((DRIVE, PROPERTIES, 'Get', v('(ss)', (DEVICE, name))))
for interface, name in (('', 'udi'), ('', 'objectName'), ('', 'nonexistent'), (DEVICE, ''), (UNKNOWN, 'udi'),
                        (PROPERTIES, 'udi')):
    CALLS.append((DRIVE, PROPERTIES, 'Get', v('(ss)', (interface, name))))
CALLS += [
    (DRIVE, PROPERTIES, 'GetAll', v('(s)', (DEVICE,))),
    (DRIVE, PROPERTIES, 'GetAll', v('(s)', ('',))),
    (OTHER, PROPERTIES, 'GetAll', v('(s)', (DEVICE,))),
]
for interface, name, value in ((DEVICE, 'ignore', v('b', True)),
                               (DEVICE, 'ignore', v('b', True)),
                               (DEVICE, 'ignore', v('b', False)),
                               (DEVICE, 'failed', v('b', False)),
                               (DEVICE, 'failed', v('b', True)),
                               (DEVICE, 'instabilities', v('as', ['x', 'y'])),
                               (DEVICE, 'instabilities', v('as', [])),
                               ('', 'ignore', v('b', True)),
                               ('', 'ignore', v('b', False)),
                               (DEVICE, 'udi', v('s', 'forged')),
                               (DEVICE, 'path', v('s', '/dev/forged')),
                               (DEVICE, 'advancedReport', v('s', 'forged')),
                               (DEVICE, 'nonexistent', v('b', True)),
                               ('', 'nonexistent', v('b', True)),
                               ('', 'udi', v('s', 'forged')),
                               (DEVICE, '', v('b', True)),
                               (UNKNOWN, 'ignore', v('b', True)),
                               (PROPERTIES, 'ignore', v('b', True))):
    CALLS.append((DRIVE, PROPERTIES, 'Set', v('(ssv)', (interface, name, value))))
CALLS += [
    (DRIVE, PROPERTIES, 'GetAll', v('(s)', (DEVICE,))),
    # Calls of the standard names with other argument lists.
    (DRIVE, PROPERTIES, 'Get', v('(s)', (DEVICE,))),
    (DRIVE, PROPERTIES, 'Set', v('(ss)', (DEVICE, 'ignore'))),
    (DRIVE, PROPERTIES, 'GetAll', None),
    (DRIVE, PROPERTIES, 'Nonexistent', None),
    (DRIVE, DEVICE, 'ignoreChanged', None),
    (DRIVE, None, 'Get', v('(ss)', (DEVICE, 'udi'))),
    (DRIVE, None, 'Set', v('(ssv)', (DEVICE, 'failed', v('b', False)))),
    (DRIVE, None, 'GetAll', v('(s)', (DEVICE,))),
    (ROOT + '/nonexistent', PROPERTIES, 'Get', v('(ss)', (DEVICE, 'udi'))),
]


def describe(message):
    if message.get_message_type() == Gio.DBusMessageType.ERROR:
        body = message.get_body()
        text = body.unpack()[0] if body is not None else ''
        return f'error {message.get_error_name()}: {text}'
    body = message.get_body()
    if body is None:
        return 'reply ()'
    if body.get_type_string() == '(s)' and body.unpack()[0].startswith('<!DOCTYPE'):
        return 'reply (s)\n' + body.unpack()[0].rstrip('\n')
    return f'reply {body.get_type_string()} {body.print_(True)}'


def record(name, calls, out=sys.stdout):
    """Makes each call of calls, (path, interface, member, arguments), to name on the session bus
    and writes it to out with its reply or error and the signals of name that came before it."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    signals = []

    def on_signal(_connection, _sender, path, interface, member, parameters):
        signals.append(f'  signal {path} {interface}.{member} {parameters.print_(True)}')

    bus.signal_subscribe(name, None, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)
    context = GLib.MainContext.default()
    for path, interface, member, arguments in calls:
        message = Gio.DBusMessage.new_method_call(name, path, interface, member)
        if arguments is not None:
            message.set_body(arguments)
        reply, _serial = bus.send_message_with_reply_sync(message, Gio.DBusSendMessageFlags.NONE, 30000, None)
        # The signals a call caused were sent before its reply: they are queued for this loop now.
        while context.iteration(False):
            pass
        shown = arguments.print_(True) if arguments is not None else '()'
        print(f'call {path} {interface or "(no interface)"}.{member} {shown}', file=out)
        print(describe(reply), file=out)
        for line in signals:
            print(line, file=out)
        signals.clear()


if __name__ == '__main__':
    record(sys.argv[1], CALLS)
