#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Random Get, Set and GetAll calls, of random argument types and at random paths, against the monitor.

hubd5 answers every call and stays up, and a drive's values change only by well-typed writes: a
model of the drives follows those, and the published drives are compared with it as the calls
go. Run inside scripts/lib/sandbox.py (tests/e2e/CMakeLists.txt); DISKHEALTH_TEST_SEED repeats a
run, DISKHEALTH_TEST_CALLS sets the number of calls.
"""

import os
import random
import sys
import time
import unittest

from gi.repository import Gio, GLib

from sandboxclient import DEVICE, HOST, MANAGER, PROPERTIES, ROOT, Bus, ctl

CALLS = int(os.environ.get('DISKHEALTH_TEST_CALLS') or 10000)
STARTING = {'/dev/sda', '/dev/sdb', '/dev/nvme0n1'}
WRITABLE = {'ignore': 'b', 'failed': 'b', 'instabilities': 'as'}
NAMES = ['udi', 'product', 'path', 'instabilities', 'failed', 'ignore', 'advancedReport', 'objectName', '',
         'nonexistent', 'Ignore', 'ignore ', 'ïgnore']
INTERFACES = [DEVICE, DEVICE, DEVICE, '', PROPERTIES, MANAGER, 'org.example.Unknown', 'org.orvo.hubd.smart']
TYPES = ['b', 'y', 'n', 'q', 'i', 'u', 'x', 't', 'd', 's', 'o', 'g', 'v', 'as', 'ab', 'ay', 'ai', 'ad', 'ao', 'av',
         'aas', 'a{sv}', 'a{ss}', 'a{ib}', '(b)', '(bb)', '(sv)', '(ias)', 'a(sb)', 'aa{sv}', 'v']
# Replies that say the monitor did not answer.
GONE = {'org.freedesktop.DBus.Error.NoReply', 'org.freedesktop.DBus.Error.ServiceUnknown',
        'org.freedesktop.DBus.Error.NameHasNoOwner', 'org.freedesktop.DBus.Error.Disconnected',
        'org.freedesktop.DBus.Error.Timeout', 'org.freedesktop.DBus.Error.TimedOut'}


def complete_types(signature):
    """The complete types a signature is made of, in order."""
    types, i = [], 0
    while i < len(signature):
        j = i
        while signature[j] == 'a':
            j += 1
        if signature[j] in '({':
            depth, j = 0, j
            while True:
                depth += signature[j] in '({'
                depth -= signature[j] in ')}'
                j += 1
                if depth == 0:
                    break
        else:
            j += 1
        types.append(signature[i:j])
        i = j
    return types


class Values:
    def __init__(self, rng):
        self.rng = rng

    def string(self):
        return self.rng.choice(['true', 'false', 'no', 'yes', 'on', 'off', '1', '0', '', 'x', ' true', 'TRUE', 'ignore',
                                '/dev/sda', '\u00e9t\u00e9 \U0001F4BE', 'a' * self.rng.randrange(1, 300)])

    def python(self, type_string, depth=0):
        rng = self.rng
        head = type_string[0]
        if head == 'b':
            return rng.random() < 0.5
        if head in 'ynqiuxt':
            bits = {'y': 8, 'n': 16, 'q': 16, 'i': 32, 'u': 32, 'x': 64, 't': 64}[head]
            low = -(1 << (bits - 1)) if head in 'nix' else 0
            high = (1 << (bits - 1)) - 1 if head in 'nix' else (1 << bits) - 1
            return rng.choice([0, 1, low, high, rng.randint(low, high)])
        if head == 'd':
            return rng.choice([0.0, 1.0, -1.5, 1e300, float('inf')])
        if head == 's':
            return self.string()
        if head == 'o':
            return rng.choice(['/', '/modules/smart/devices', '/a/b_c'])
        if head == 'g':
            return rng.choice(['', 'b', 'as', 'a{sv}'])
        if head == 'v':
            inner = rng.choice(TYPES[:14] if depth < 2 else 'bis')
            return GLib.Variant(inner, self.python(inner, depth + 1))
        if head == 'a':
            element = type_string[1:]
            count = rng.choice([0, 1, 2, 5])
            if element.startswith('{'):
                key, value = complete_types(element[1:-1])
                return {self.python(key, depth + 1): self.python(value, depth + 1) for _ in range(count)}
            if element == 'y':
                return bytes(rng.randrange(256) for _ in range(count))
            return [self.python(element, depth + 1) for _ in range(count)]
        if head == '(':
            return tuple(self.python(t, depth + 1) for t in complete_types(type_string[1:-1]))
        raise ValueError(type_string)

    def variant(self, type_string):
        return GLib.Variant(type_string, self.python(type_string))

    def arguments(self):
        """A random argument list: zero to three values of random types."""
        types = [self.rng.choice(TYPES) for _ in range(self.rng.randrange(4))]
        return GLib.Variant('(' + ''.join(types) + ')', tuple(self.python(t) for t in types))


class RandomCalls(unittest.TestCase):
    def test_random_calls(self):
        seed = int(os.environ.get('DISKHEALTH_TEST_SEED') or random.randrange(1 << 32))
        print(f'seed {seed}', file=sys.stderr)
        rng = random.Random(seed)
        values = Values(rng)
        bus = Bus()
        drives = bus.wait_for(lambda: (lambda d: d if set(d) == STARTING else None)(bus.drives_by_device()),
                              'the drives')
        model = {path: dict(properties) for path, properties in drives.values()}
        pid = ctl('hubd5-pid').strip()
        drive_paths = sorted(model)
        other_paths = [ROOT, ROOT + '/nonexistent', '/', '/modules', drive_paths[0] + '/child']
        connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        counts = {'well-typed writes': 0, 'refused': 0, 'answered': 0}

        def compare(after):
            published = {path: interfaces[DEVICE] for path, interfaces in bus.managed_objects().items()}
            self.assertEqual(published, model, f'after {after} calls (seed {seed})')

        started = time.monotonic()
        for number in range(1, CALLS + 1):
            path = rng.choice(drive_paths) if rng.random() < 0.8 else rng.choice(other_paths)
            member = rng.choices(['Get', 'Set', 'GetAll', 'Introspect', 'GetManagedObjects', 'Nonexistent'],
                                 [30, 40, 20, 3, 3, 4])[0]
            interface = rng.choices([PROPERTIES, None, rng.choice([i for i in INTERFACES if i])], [80, 10, 10])[0]
            well_typed_write = None
            if rng.random() < 0.15:
                arguments = values.arguments()
            elif member == 'Get':
                arguments = GLib.Variant('(ss)', (rng.choice(INTERFACES), rng.choice(NAMES)))
            elif member == 'GetAll':
                arguments = GLib.Variant('(s)', (rng.choice(INTERFACES),))
            elif member == 'Set':
                if rng.random() < 0.4:  # aimed at a writable property, with its type or a near miss
                    target_interface, name = rng.choice([DEVICE, DEVICE, '']), rng.choice(list(WRITABLE))
                    value_type = WRITABLE[name] if rng.random() < 0.6 else rng.choice(TYPES)
                else:
                    target_interface, name, value_type = rng.choice(INTERFACES), rng.choice(NAMES), rng.choice(TYPES)
                value = values.variant(value_type)
                arguments = GLib.Variant('(ssv)', (target_interface, name, value))
                if (path in model and interface in (PROPERTIES, None) and target_interface in (DEVICE, '')
                        and WRITABLE.get(name) == value_type):
                    well_typed_write = (name, value.unpack())
            else:
                arguments = None if rng.random() < 0.7 else values.arguments()

            message = Gio.DBusMessage.new_method_call(HOST, path, interface, member)
            if arguments is not None:
                message.set_body(arguments)
            reply, _serial = connection.send_message_with_reply_sync(message, Gio.DBusSendMessageFlags.NONE,
                                                                     30000, None)
            call = f'call {number}: {path} {interface}.{member} {arguments.print_(True) if arguments else "()"}'
            error = reply.get_error_name() if reply.get_message_type() == Gio.DBusMessageType.ERROR else None
            self.assertNotIn(error, GONE, call)
            counts['refused' if error else 'answered'] += 1
            if well_typed_write:
                self.assertIsNone(error, f'{call}: {reply.get_body().print_(True) if reply.get_body() else ""}')
                model[path][well_typed_write[0]] = well_typed_write[1]
                counts['well-typed writes'] += 1
            if (member == 'Get' and not error and path in model and interface in (PROPERTIES, None)
                    and arguments.get_type_string() == '(ss)' and arguments[0] == DEVICE and arguments[1] in model[path]):
                self.assertEqual(reply.get_body().unpack()[0], model[path][arguments[1]], call)
            if number % 1000 == 0:
                compare(number)
        elapsed = time.monotonic() - started

        compare(CALLS)
        self.assertEqual(ctl('hubd5-pid').strip(), pid, 'hubd5 was restarted')
        print(f'{CALLS} calls in {elapsed:.1f} s ({counts})', file=sys.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
