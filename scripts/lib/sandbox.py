#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The whole monitor in a sandbox, for the demo, the end-to-end test and the benchmarks.

Starts, all private to this run and removed again at the end:
  - a session bus and a system bus (dbus-daemon with permissive policies),
  - simulated drives in a umockdev testbed (udev, sysfs and /dev as libudev sees them),
  - python-dbusmock's polkit authority, allowing "org.orvo.hubd.smart.smartctl" and
    "org.orvo.hubd.smart.selftest",
  - python-dbusmock's notification daemon, which records the notifications it is sent,
  - the root helper, diskhealth-helper, with a stand-in smartctl that replays recorded reports
    from tests/data (chosen by device name); run as root, it gets a folder of real block nodes
    (made with mknod) and runs outside the testbed, so that its process starts are not slowed by
    umockdev's preload; otherwise it runs under the testbed and checks the simulated /dev,
  - hubd5 with the monitor module of the build, under the testbed (LD_PRELOAD of umockdev),
  - with --display, a private X server (Xvfb) that every process above and COMMAND draw on,
  - with --own-desktop-entries, data folders that hold the build's desktop entries and no others
    (the machine's data folders without their applications/), so that a window offering an
    installed disk utility looks the same on every machine.

As a program:
  sandbox.py [--build DIR] [--drives LIST] [--smartctl-delay MS] [--smartctl-timeout S] [--display]
             [--command-sees-drives] [--own-desktop-entries] [--verbose] -- COMMAND [ARGS...]
      runs COMMAND inside the sandbox and exits with its status. COMMAND sees the private buses
      (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS) and DISKHEALTH_SANDBOX, through which
      it steers the sandbox with
  sandbox.py ctl ACTION [ARG]
      asks the running sandbox to: plug DRIVE, unplug DRIVE, stop-hubd5, start-hubd5 [cuttable]
      (with cuttable, on a session bus connection that cut-hubd5-bus ends as if the bus dropped
      it), hubd5-exit (waits for hubd5 to end by itself and prints its status), hubd5-pid,
      second-hubd5 (runs another hubd5 and prints its status and its error output),
      notifications (prints the summaries of the notifications the running notification service
      was sent), choose-action [KEY] (the user chooses the action KEY, by default "1", "Manage",
      of the latest notification), storm EVENTS[:SEED] (plugs and unplugs drives at random until
      EVENTS block devices came or went; prints what it did as JSON), stop-helper, kill-helper,
      start-helper (the root helper, which the private system bus cannot start on demand),
      stop-notifications, start-notifications, restart-notifications (the notification service
      killed as in a crash, and started anew), hang-smartctl DRIVE, unhang-smartctl DRIVE
      (smartctl runs for DRIVE never end, until the helper kills them), worsen DRIVE (the
      drive's next report counts two more media errors, NVMe, or pending sectors, ATA),
      age DRIVE:DAYS[:RISES] (the published drive's history is written anew, by the monitor's own
      code, as if it had been read daily for DAYS days up to yesterday, the counter worsen raises
      rising on each of the last RISES days, 3 by default, and its temperature and power-on hours
      moving; its report is left at the last day's: read it again, e.g. diskhealth refresh, to
      see the trend),
      selftest-plan DRIVE:READS:passed|failed (the drive's next self-test runs for READS reads of
      its report, then passes or fails with a read failure), sleep DRIVE, wake DRIVE (the drive
      spins down, so that smartctl's standby check leaves it asleep, or up), usb DRIVE:TYPE (the
      drive sits behind a USB bridge smartctl reads only with -d TYPE), smartctl-runs (the runs
      so far, "NAME json" or "NAME text" each), activatable (from now on a call to hubd5's name
      starts it, as its activation file does on a desktop), log [LABEL] (the file that the output of hubd5,
      or of the process LABEL, goes to; debug lines are in it when QT_LOGGING_RULES enables them).
As a module (in a program that called ensure_preloaded() first): Sandbox(build_dir, drives, ...)
with start(), plug(), unplug(), start_hubd5(), stop_hubd5(), storm() and stop().
Processes, the sandbox's bookkeeping of the processes it starts, and bus_config() serve other
runs too (the system test).

Drives (--drives, comma-separated; "plug" takes one): ssd (healthy SATA SSD, /dev/sda, with one
partition), hdd (failing SATA HDD, /dev/sdb), nvme (NVMe drive with logged errors, /dev/nvme0n1),
empty (a disk without partition table, /dev/sdc), extra (a healthy SATA HDD, /dev/sdg),
model:NAME (a healthy SATA HDD, /dev/sdh, whose model name is NAME; unplugged as "model"), and
sata:N (N generated healthy SATA drives, for benchmarks).
"""

import argparse
import json
import os
import random
import re
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version('UMockdev', '1.0')
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib, UMockdev  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, 'tests', 'data')
HOST_NAME = 'org.orvo.hubd5'
HELPER_NAME = 'org.orvo.hubd.smart'
ACTION = 'org.orvo.hubd.smart.smartctl'
SELFTEST_ACTION = 'org.orvo.hubd.smart.selftest'
DEFAULT_DRIVES = 'ssd,hdd,nvme,empty'

# name: (udev description in tests/data/udev, device name, report in tests/data)
NAMED_DRIVES = {
    'ssd': ('sata-ssd', 'sda', 'smart-ata-full.json'),
    'hdd': ('sata-hdd', 'sdb', 'smart-fail2.json'),
    'nvme': ('nvme', 'nvme0n1', 'smart-nvme-logged-errors.json'),
    'empty': ('empty-disk', 'sdc', 'smart-ata.json'),
}


PRELOAD = 'libumockdev-preload.so.0'


class SandboxError(Exception):
    pass


def ensure_preloaded():
    """Re-runs this program under umockdev's preload library unless it already is.

    The testbed sends hot-plug events as the kernel would, and reads the device it announces
    through libudev: only a process that sees the simulated /sys can do that.
    """
    if PRELOAD not in os.environ.get('LD_PRELOAD', ''):
        os.execvp('umockdev-wrapper', ['umockdev-wrapper', sys.executable] + sys.argv)


def without_preload(environment):
    """environment without umockdev's preload library, for the processes that need no drives."""
    environment = dict(environment)
    kept = [lib for lib in environment.get('LD_PRELOAD', '').split() if 'libumockdev-preload' not in lib]
    if kept:
        environment['LD_PRELOAD'] = ' '.join(kept)
    else:
        environment.pop('LD_PRELOAD', None)
    return environment


# What the desktop's session.conf sets in place of the daemon's built-in (system bus) limits.
SESSION_LIMITS = '''
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>'''


def bus_config(kind, socket_dir, users=(), service_dir=None, more_service_dirs=()):
    """A bus of kind with permissive policies, listening in socket_dir; the users named may connect
    besides the one the daemon runs as; with service_dir (and more_service_dirs), names can be
    activated from there."""
    allowed = ''.join(f'\n    <allow user="{user}"/>' for user in users)
    services = ''.join(f'\n  <servicedir>{folder}</servicedir>' for folder in [service_dir, *more_service_dirs] if folder)
    return f'''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:dir={socket_dir}</listen>
  <auth>EXTERNAL</auth>{SESSION_LIMITS if kind == 'session' else ''}{services}
  <policy context="default">{allowed}
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
'''


def sata_description(index, name):
    """A healthy partitioned SATA drive made from sata-hdd's description, unique by index."""
    with open(os.path.join(DATA, 'udev', 'sata-hdd.umockdev')) as f:
        text = f.read()
    host = 100 + index
    major, minor = (8, index * 16) if index < 16 else (65 + (index - 16) // 16, (index % 16) * 16)
    text = text.replace('ata2/host1/target1:0:0/1:0:0:0', f'ata{host}/host{host}/target{host}:0:0/{host}:0:0:0')
    text = text.replace('device=../../../1:0:0:0', f'device=../../../{host}:0:0:0')
    text = text.replace('ata-2', f'ata-{host}')
    text = text.replace('ZFL1ABCD', f'ZFL{index:05d}')
    text = text.replace('5000c500a1b2c3d4', f'5000c500{index:08x}')
    text = re.sub(r'\bsdb', name, text)
    text = text.replace('E: MAJOR=8', f'E: MAJOR={major}')
    text = text.replace('E: MINOR=16', f'E: MINOR={minor}').replace('E: MINOR=17', f'E: MINOR={minor + 1}')
    return text


def named_description(text, model):
    """text with the disk's model name (udev's plain and encoded one) replaced by model."""
    encoded = ''.join(f'\\x{ord(c):02x}' if c in ' \\' else c for c in model)
    text = re.sub(r'^E: ID_MODEL=.*$', lambda _: 'E: ID_MODEL=' + model.replace(' ', '_'), text, flags=re.M)
    return re.sub(r'^E: ID_MODEL_ENC=.*$', lambda _: 'E: ID_MODEL_ENC=' + encoded, text, flags=re.M)


def generated_name(index):
    # sdaa, sdab, ...: clear of the named drives' sda to sdg.
    letters = ''
    n = index + 26
    while True:
        letters = chr(ord('a') + n % 26) + letters
        n = n // 26 - 1
        if n < 0:
            break
    return 'sd' + letters


def expand_drives(spec):
    """[(key, description text, device name, report file)] for a --drives list."""
    drives = []
    for item in filter(None, (part.strip() for part in spec.split(','))):
        if item in NAMED_DRIVES:
            udev, name, report = NAMED_DRIVES[item]
            with open(os.path.join(DATA, 'udev', udev + '.umockdev')) as f:
                drives.append((item, f.read(), name, report))
        elif item == 'extra':
            drives.append((item, sata_description(6, 'sdg'), 'sdg', 'smart-ata.json'))
        elif item.startswith('model:') and len(item) > 6:
            drives.append(('model', named_description(sata_description(7, 'sdh'), item[6:]), 'sdh', 'smart-ata.json'))
        elif item.startswith('sata:') and item[5:].isdigit():
            for i in range(int(item[5:])):
                name = generated_name(i)
                drives.append((name, sata_description(200 + i, name), name, 'smart-ata.json'))
        else:
            raise SandboxError(f'unknown drive "{item}" (known: {", ".join(NAMED_DRIVES)}, extra, model:NAME, '
                               'sata:N)')
    return drives


def drive_identity(description):
    """The model name, serial number and capacity that a udev description gives its disk."""
    properties = {}
    for line in description.splitlines():
        if line.startswith('P: ') and properties:
            break  # the disk comes first; its partitions and parents follow
        if line[:3] in ('E: ', 'A: ') and '=' in line:
            key, _, value = line[3:].partition('=')
            properties[key] = value
    identity = {}
    if properties.get('size', '').isdigit():  # in 512-byte sectors, whatever the drive's own
        identity['user_capacity'] = {'blocks': int(properties['size']), 'bytes': int(properties['size']) * 512}
    if 'ID_MODEL' in properties:
        identity['model_name'] = properties['ID_MODEL'].replace('_', ' ').strip()
    if 'ID_SERIAL_SHORT' in properties:
        identity['serial_number'] = properties['ID_SERIAL_SHORT']
    return identity


def device_paths(description):
    """[(sysfs path, whether it is a block device)] of a udev description, in its order.

    Block devices are told by their subsystem, not by their path: an NVMe namespace sits below
    its controller ("/nvme/nvme0/nvme0n1") with no "/block/" in its path.
    """
    devices = []
    for line in description.splitlines():
        if line.startswith('P: '):
            devices.append(['/sys' + line[3:].strip(), False])
        elif line.strip() == 'E: SUBSYSTEM=block' and devices:
            devices[-1][1] = True
    return [tuple(device) for device in devices]


def text_report(report_file, report):
    """A human-readable report in smartctl's layout, made from the recorded JSON report."""
    passed = report.get('smart_status', {}).get('passed')
    verdict = 'PASSED' if passed else 'FAILED!'
    capacity = report.get('user_capacity', {}).get('bytes')
    lines = [
        f'smartctl 7.3 (stand-in replaying {report_file})',
        '',
        '=== START OF INFORMATION SECTION ===',
        f'Device Model:     {report.get("model_name", "(unknown)")}',
        f'Serial Number:    {report.get("serial_number", "(unknown)")}',
        f'Firmware Version: {report.get("firmware_version", "(unknown)")}',
    ]
    if capacity:
        lines.append(f'User Capacity:    {capacity:,} bytes')
    lines += ['', '=== START OF READ SMART DATA SECTION ===',
              f'SMART overall-health self-assessment test result: {verdict}', '']
    return '\n'.join(lines)


class CuttableLine:
    """A relay between the bus and the processes that connect through it, which can be cut as the
    bus drops a connection (when it restarts, or throws a client out). Bytes pass unchanged; the
    bus authenticates the relay's own connection, which is the sandbox's user like the client's."""

    def __init__(self, bus_address, path):
        match = re.match(r'unix:path=([^,;]+)', bus_address)
        if not match:
            raise SandboxError(f'cannot relay the bus at {bus_address}: not a unix socket path')
        self.target = match.group(1)
        self.path = path
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(4)
        self.lock = threading.Lock()
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def address(self):
        return 'unix:path=' + self.path

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
                bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                bus.connect(self.target)
            except OSError:
                return  # closed
            with self.lock:
                self.sockets += [client, bus]
            for source, sink in ((client, bus), (bus, client)):
                threading.Thread(target=self._pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):  # one side gone: the other one goes too, as on a real bus
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        """Ends every connection made through the line; later ones are relayed again."""
        with self.lock:
            ends = list(self.sockets)
        for end in ends:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.cut()
        self.listener.close()
        with self.lock:
            ends, self.sockets = self.sockets, []
        for end in ends:
            end.close()


class Processes:
    """The processes of one run, each writing its output to LABEL.log in the run's folder (to the
    terminal with verbose), watched while waiting for bus names, and stopped by pid at the end."""

    def __init__(self, verbose=False):
        self.verbose = verbose
        self.dir = None
        self.processes = []

    @staticmethod
    def _connect(address):
        return Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _log(self, label):
        if self.verbose:
            return None
        return open(os.path.join(self.dir, label + '.log'), 'ab')

    def _spawn(self, label, argv, env, stdout=None, may_exit=False):
        """Starts argv with its output in the log of label; with may_exit, its ending by itself is
        no fault (it fails only a wait for a name to be owned)."""
        log = self._log(label)
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=stdout if stdout is not None else log, stderr=log)
        if log:
            log.close()
        process.label = label
        process.may_exit = may_exit
        self.processes.append(process)
        return process

    def has_owner(self, connection, name):
        reply = connection.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                     'NameHasOwner', GLib.Variant('(s)', (name,)), GLib.VariantType('(b)'),
                                     Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()[0]

    def _end(self, process, kill=False):
        """Stops one process started by _spawn (by its pid) and forgets it; returns its exit status."""
        if not self._signal_and_wait(process, kill, 30):
            raise SandboxError(f'{process.label} did not stop within 30 s of SIGTERM')
        self.processes.remove(process)
        return process.returncode

    @staticmethod
    def _signal_and_wait(process, kill, timeout):
        """SIGTERM (SIGKILL with kill) to process, if it runs, and waits for its end; SIGKILL when it
        is still there after timeout seconds, and then False."""
        if process.poll() is not None:
            return True
        if kill:
            process.kill()
        else:
            process.terminate()
        try:
            process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return False

    def _wait_for_name(self, connection, name, owned=True, timeout=30):
        deadline = time.monotonic() + timeout
        while self.has_owner(connection, name) != owned:
            for process in self.processes:
                if process.poll() is not None and (owned or not getattr(process, 'may_exit', False)):
                    raise SandboxError(f'{process.label} exited with status {process.returncode}'
                                       f'{self._log_hint(process.label)}')
            if time.monotonic() > deadline:
                raise SandboxError(f'{name} was not {"owned" if owned else "released"} within {timeout} s')
            time.sleep(0.02)

    def _log_hint(self, label):
        path = os.path.join(self.dir, label + '.log')
        if not os.path.exists(path):
            return ''
        with open(path, errors='replace') as f:
            tail = f.read()[-2000:]
        return f'; its output:\n{tail}' if tail else ''

    def _stop_processes(self):
        """Stops every process still running, the latest started first."""
        for process in reversed(self.processes):
            self._signal_and_wait(process, False, 10)
            if process.stdout:
                process.stdout.close()
        self.processes = []


class Sandbox(Processes):
    def __init__(self, build_dir, drives=DEFAULT_DRIVES, smartctl_delay_ms=0, verbose=False, start_host=True,
                 display=False, smartctl_timeout_s=None, session_service_dirs=(), own_desktop_entries=False):
        super().__init__(verbose)
        self.session_service_dirs = list(session_service_dirs)
        self.build_dir = os.path.abspath(build_dir)
        self.hubd5_path = os.path.join(self.build_dir, 'host', 'hubd5')
        self.helper_path = os.path.join(self.build_dir, 'helper', 'diskhealth-helper')
        self.module_dir = os.path.join(self.build_dir, 'modules')
        self.standin_path = os.path.join(self.build_dir, 'tests', 'e2e', 'smartctl-standin')
        self.ager_path = os.path.join(self.build_dir, 'tests', 'e2e', 'history-ager')
        self.initial_drives = drives
        self.smartctl_delay_ms = smartctl_delay_ms
        self.smartctl_timeout_s = smartctl_timeout_s
        self.start_host = start_host
        self.display = display
        self.own_desktop_entries = own_desktop_entries
        self.hubd5 = None
        self.hubd5_line = None
        self.helper = None
        self.notification_daemon = None
        self.notification_starts = 0
        self.notification_log = None
        self.testbed = None
        self.plugged = {}  # key -> ([(syspath, is block device)] in description order, device name)
        self.recorded = {}  # device name: the description its report was written for
        self.node_dir = None
        self.node_minors = {}  # device name: the minor of its node (root only)
        self.env = None

    # ---- set-up ----------------------------------------------------------------------------

    def start(self):
        for path in (self.hubd5_path, self.helper_path, os.path.join(self.module_dir, 'diskhealth_monitor.so'),
                     self.standin_path):
            if not os.path.exists(path):
                raise SandboxError(f'{path} is missing: build the project (with its tests) first')
        self.dir = tempfile.mkdtemp(prefix='diskhealth-sandbox-')
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _data_dirs(self):
        """The data folders the sandbox's processes see after the build's: the host's; with
        own_desktop_entries, each of them without its applications/, so that the only desktop
        entries are the build's own and what the machine has installed changes no window."""
        host = [d for d in (os.environ.get('XDG_DATA_DIRS') or '/usr/local/share:/usr/share').split(':') if d]
        if not self.own_desktop_entries:
            return host
        mirrors = []
        for number, folder in enumerate(host):
            if not os.path.isdir(folder):
                continue
            mirror = os.path.join(self.dir, 'data', str(number))
            os.makedirs(mirror)
            for name in os.listdir(folder):
                if name != 'applications':
                    os.symlink(os.path.join(folder, name), os.path.join(mirror, name))
            mirrors.append(mirror)
        return mirrors

    def _start(self):
        self.session_address = self._start_bus('session')
        self.system_address = self._start_bus('system')
        self.testbed = UMockdev.Testbed.new()
        config_home = os.path.join(self.dir, 'config')
        os.makedirs(config_home)
        self.state_home = os.path.join(self.dir, 'state')  # the drives' history
        os.makedirs(self.state_home, mode=0o700)
        runtime_dir = os.path.join(self.dir, 'runtime')
        os.makedirs(runtime_dir, mode=0o700)
        if PRELOAD not in os.environ.get('LD_PRELOAD', ''):
            raise SandboxError('run under umockdev-wrapper (sandbox.ensure_preloaded())')
        self.env = dict(without_preload(os.environ),
                        DBUS_SESSION_BUS_ADDRESS=self.session_address,
                        DBUS_SYSTEM_BUS_ADDRESS=self.system_address,
                        XDG_CONFIG_HOME=config_home,
                        XDG_STATE_HOME=self.state_home,
                        XDG_RUNTIME_DIR=runtime_dir,
                        # the build's share/ holds the notification event file of uninstalled runs
                        XDG_DATA_DIRS=':'.join([os.path.join(self.build_dir, 'share')] + self._data_dirs()),
                        LC_ALL='C.UTF-8')
        if self.own_desktop_entries:
            self.env['XDG_DATA_HOME'] = os.path.join(self.dir, 'data-home')
            os.makedirs(self.env['XDG_DATA_HOME'])
        self.env.pop('DISPLAY', None)
        self.env.pop('WAYLAND_DISPLAY', None)
        if self.display:
            self.env.update(self._start_display())
        self.device_env = dict(self.env, UMOCKDEV_DIR=self.testbed.get_root_dir(),
                               LD_PRELOAD=' '.join(filter(None, [PRELOAD, self.env.get('LD_PRELOAD')])))
        if self.verbose:
            self.device_env['QT_LOGGING_RULES'] = 'org.orvo.quorle.disks.debug=true'

        self.session = self._connect(self.session_address)
        self.system = self._connect(self.system_address)

        self._spawn('polkit', [sys.executable, '-m', 'dbusmock', '--system', '--template', 'polkitd'], self.env)
        self._wait_for_name(self.system, 'org.freedesktop.PolicyKit1')
        self.system.call_sync('org.freedesktop.PolicyKit1', '/org/freedesktop/PolicyKit1/Authority',
                              'org.freedesktop.DBus.Mock', 'SetAllowed', GLib.Variant('(as)', ([ACTION, SELFTEST_ACTION],)),
                              None, Gio.DBusCallFlags.NONE, 10000, None)

        self.start_notifications()

        self.reports = os.path.join(self.dir, 'smartctl')
        os.makedirs(self.reports)
        self.smartctl = os.path.join(self.reports, 'smartctl')
        self._write_smartctl()
        self.node_dir = self._make_node_dir()
        # The helper's own sysfs, where a drive behind a USB bridge sits on USB (the helper tries
        # the bridge types only there); nothing else is in it.
        self.sysfs = os.path.join(self.dir, 'sys')
        os.makedirs(os.path.join(self.sysfs, 'dev', 'block'))
        self.start_helper()

        for key, description, name, report in expand_drives(self.initial_drives):
            self._add_drive(key, description, name, report)
        if self.start_host:
            self.start_hubd5()

    def _start_display(self):
        """A private X server (Xvfb) for windows: the environment that points programs at it."""
        read_end, write_end = os.pipe()
        log = self._log('xvfb')
        server = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x2048x24', '-nolisten', 'tcp',
                                   '-noreset'], env=without_preload(os.environ), stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log, pass_fds=(write_end,))
        if log:
            log.close()
        server.label = 'xvfb'
        self.processes.append(server)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise SandboxError(f'Xvfb did not start{self._log_hint("xvfb")}')
        # Windows as a desktop without GPU draws them: software rendering, no GL.
        return {'DISPLAY': ':' + number, 'QT_QPA_PLATFORM': 'xcb', 'QT_QUICK_BACKEND': 'software',
                'QT_XCB_GL_INTEGRATION': 'none'}

    def _start_bus(self, kind):
        socket_dir = os.path.join(self.dir, kind + '-bus')
        os.makedirs(socket_dir)
        config = os.path.join(self.dir, kind + '-bus.conf')
        # Empty until make_hubd5_activatable(): most tests need a monitor that stays away when stopped.
        service_dir = os.path.join(self.dir, kind + '-services')
        os.makedirs(service_dir)
        with open(config, 'w') as f:
            f.write(bus_config(kind, socket_dir, service_dir=service_dir,
                               more_service_dirs=self.session_service_dirs if kind == 'session' else ()))
        bus = self._spawn(kind + '-bus', ['dbus-daemon', '--config-file=' + config, '--nofork', '--print-address=1'],
                          without_preload(os.environ), stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise SandboxError(f'the private {kind} bus did not start')
        return address

    def _write_smartctl(self):
        # A compiled stand-in: it starts in well under a millisecond and counts its own work as
        # part of the delay, so a run takes the delay asked for and not more.
        shutil.copy(self.standin_path, self.smartctl)
        self._answers_ready()
        with open(os.path.join(self.reports, 'delay'), 'w') as f:
            f.write(str(self.smartctl_delay_ms))

    # ---- the root helper and the notification service ---------------------------------------

    def start_helper(self):
        if self.helper is not None and self.helper.poll() is None:
            raise SandboxError('the helper is already running')
        argv = [self.helper_path, '--smartctl', self.smartctl, '--dev-dir', self.node_dir or '/dev',
                '--sysfs-dir', self.sysfs, '--idle-exit', '0']
        if self.smartctl_timeout_s:
            argv += ['--smartctl-timeout', str(self.smartctl_timeout_s)]
        self.helper = self._spawn('helper', argv, self.env if self.node_dir else self.device_env)
        self._wait_for_name(self.system, HELPER_NAME)
        return self.helper.pid

    def stop_helper(self, kill=False):
        """SIGTERM (or with kill, SIGKILL) to the helper; returns its exit status. It stays away
        until start_helper(): the private system bus cannot start it on demand."""
        if self.helper is None or self.helper.poll() is not None:
            raise SandboxError('the helper is not running')
        status = self._end(self.helper, kill)
        self._wait_for_name(self.system, HELPER_NAME, owned=False)
        return status

    def start_notifications(self):
        """The notification service; each start logs to a file of its own (notifications.log,
        notifications-2.log, ...), as a restarted service knows nothing of the earlier one."""
        if self.notification_daemon is not None and self.notification_daemon.poll() is None:
            raise SandboxError('the notification service is already running')
        self.notification_starts += 1
        suffix = '' if self.notification_starts == 1 else f'-{self.notification_starts}'
        self.notification_log = os.path.join(self.dir, f'notifications{suffix}.log')
        self.notification_daemon = self._spawn(
            'notifications', [sys.executable, '-m', 'dbusmock', '--template', 'notification_daemon',
                              '-l', self.notification_log], self.env)
        self._wait_for_name(self.session, 'org.freedesktop.Notifications')

    def stop_notifications(self):
        """The notification service goes away (SIGKILL, as when it crashes)."""
        if self.notification_daemon is None or self.notification_daemon.poll() is not None:
            raise SandboxError('the notification service is not running')
        self._end(self.notification_daemon, kill=True)
        self._wait_for_name(self.session, 'org.freedesktop.Notifications', owned=False)

    def restart_notifications(self):
        self.stop_notifications()
        self.start_notifications()

    def _device_name(self, key):
        """The device name of a drive by its key (plugged or not), or the name itself."""
        if key in self.plugged:
            return self.plugged[key][1]
        drives = expand_drives(key) if key in NAMED_DRIVES or key == 'extra' else []
        return drives[0][2] if drives else key

    def hang_smartctl(self, key, hang=True):
        """From now on (or with hang False, no longer) smartctl runs for the drive never end."""
        if not key:
            raise SandboxError('hang-smartctl takes a drive')
        marker = os.path.join(self.reports, self._device_name(key) + '.hang')
        if hang:
            open(marker, 'w').close()
        elif os.path.exists(marker):
            os.unlink(marker)

    def _report(self, key, action):
        """(path, report) of the drive's replayed report."""
        if not key:
            raise SandboxError(f'{action} takes a drive')
        path = os.path.join(self.reports, self._device_name(key) + '.json')
        if not os.path.exists(path):
            raise SandboxError(f'no report of "{key}" to {action}')
        with open(path) as f:
            return path, json.load(f)

    @staticmethod
    def _replace_report(path, report):
        # Written whole, then renamed: a smartctl run meanwhile replays the old report or the new.
        with open(path + '.new', 'w') as f:
            json.dump(report, f)
        os.replace(path + '.new', path)

    @staticmethod
    def _worsened(report, key, times=1):
        """report with two more media errors (NVMe) or pending sectors (ATA), times over."""
        report = json.loads(json.dumps(report))
        health = report.get('nvme_smart_health_information_log')
        if health is not None:
            health['media_errors'] = health.get('media_errors', 0) + 2 * times
            return report
        table = report.get('ata_smart_attributes', {}).get('table', [])
        pending = next((entry for entry in table if entry.get('id') == 197), None)
        if pending is None:
            raise SandboxError(f'the report of "{key}" has no counter to worsen')
        pending['raw']['value'] += 2 * times
        pending['raw']['string'] = str(pending['raw']['value'])
        return report

    def worsen(self, key):
        """The drive's next reports count two more media errors (NVMe) or pending sectors (ATA)."""
        path, report = self._report(key, 'worsen')
        self._replace_report(path, self._worsened(report, key))

    def age(self, arg):
        """"DRIVE:DAYS[:RISES]": the published drive has been read once a day for DAYS days up to
        yesterday, its counter (the one worsen raises) rising by two on each of the last RISES days
        (default 3), its temperature moving a few degrees from day to day and its power-on hours
        counting up. The monitor's own code writes that history (tests/e2e/history_ager.cpp, with
        its clock set to each day) in place of the drive's history so far; the drive's replayed
        report is left at the last day's, for hubd5's next read of it."""
        key, _, rest = (arg or '').partition(':')
        days, _, rises = rest.partition(':')
        if not key or not days.isdigit() or not 1 <= int(days) <= 3 * 365 or (rises and not rises.isdigit()):
            raise SandboxError('age takes DRIVE:DAYS or DRIVE:DAYS:RISES (DAYS from 1 to 1095)')
        days, rises = int(days), int(rises or 3)
        path, report = self._report(key, 'age')
        device = '/dev/' + self._device_name(key)
        published = [interfaces['org.orvo.hubd.smart.Device'] for interfaces in self._managed_drives().values()
                     if interfaces.get('org.orvo.hubd.smart.Device', {}).get('path') == device]
        if not published:
            raise SandboxError(f'{device} is not published by hubd5: age a drive the monitor knows')
        udi, product = published[0]['udi'], published[0]['product']
        folder = os.path.join(self.dir, 'age')
        os.makedirs(folder, exist_ok=True)
        now = int(time.time())
        reads = []
        for ago in range(days, 0, -1):
            daily = self._worsened(report, key, max(0, rises - ago + 1))
            self._shift(daily, degrees=(ago * 5) % 7 - 3, hours=-24 * ago)
            day_file = os.path.join(folder, f'{self._device_name(key)}-{ago}.json')
            with open(day_file, 'w') as f:
                json.dump(daily, f)
            reads.append(f'{now - ago * 86400}={day_file}')
        # A configuration of its own: the monitor's baselines and device types stay hubd5's.
        config = os.path.join(folder, 'config')
        os.makedirs(config, exist_ok=True)
        run = subprocess.run([self.ager_path, udi, product, device] + reads, env=dict(self.env, XDG_CONFIG_HOME=config),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            raise SandboxError(f'the history of {device} could not be written: {run.stderr.strip()}')
        self._replace_report(path, self._worsened(report, key, rises))
        return run.stdout.strip()

    @staticmethod
    def _shift(report, degrees, hours):
        """report with its temperature moved by degrees and its power-on hours by hours."""
        current = report.get('temperature', {}).get('current')
        if isinstance(current, int):
            report['temperature']['current'] = current + degrees
        health = report.get('nvme_smart_health_information_log')
        if health is not None:
            for member, by in (('temperature', degrees), ('power_on_hours', hours)):
                if isinstance(health.get(member), int):
                    health[member] = max(0, health[member] + by)
        on = report.get('power_on_time', {}).get('hours')
        if isinstance(on, int):
            report['power_on_time']['hours'] = max(0, on + hours)

    def _managed_drives(self):
        if self.hubd5 is None or self.hubd5.poll() is not None:
            raise SandboxError('hubd5 is not running')
        reply = self.session.call_sync(HOST_NAME, '/modules/smart/devices', 'org.freedesktop.DBus.ObjectManager',
                                       'GetManagedObjects', None, GLib.VariantType('(a{oa{sa{sv}}})'),
                                       Gio.DBusCallFlags.NONE, 30000, None)
        return reply.unpack()[0]

    # The stand-in's answers to self-test requests and standby checks, as smartctl writes them.
    ANSWERS = ('smartctl-selftest-started.json', 'smartctl-selftest-busy.json', 'smartctl-selftest-aborted.json',
               'smartctl-standby.json', 'smartctl-usb-unknown-bridge.json', 'smartctl-usb-wrong-type.json')

    def _answers_ready(self):
        for answer in self.ANSWERS:
            target = os.path.join(self.reports, answer)
            if not os.path.exists(target):
                shutil.copy(os.path.join(DATA, answer), target)

    def plan_selftest(self, arg):
        """"DRIVE:READS:RESULT": the drive's next self-test runs for READS reads of its report
        (counting down from 90 % left), then ends "passed" or "failed" (a read failure at LBA
        123456, the newest entry of its self-test log)."""
        key, _, rest = (arg or '').partition(':')
        reads, _, result = rest.partition(':')
        if not key or not reads.isdigit() or result not in ('passed', 'failed'):
            raise SandboxError('selftest-plan takes DRIVE:READS:passed or DRIVE:READS:failed')
        name = self._device_name(key)
        path = os.path.join(self.reports, name + '.json')
        with open(path) as f:
            report = json.load(f)
        if 'ata_smart_data' not in report:
            raise SandboxError(f'"{key}" has no ATA self-test to plan')
        self._answers_ready()
        testing = json.loads(json.dumps(report))
        testing['ata_smart_data'].setdefault('self_test', {})['status'] = {
            'value': 249, 'string': 'in progress, 90% remaining', 'remaining_percent': 90}
        tested = json.loads(json.dumps(report))
        hours = tested.get('power_on_time', {}).get('hours', 1000)
        if result == 'passed':
            status = {'value': 0, 'string': 'completed without error', 'passed': True}
            entry = {'type': {'value': 1, 'string': 'Short offline'},
                     'status': {'value': 0, 'string': 'Completed without error', 'passed': True},
                     'lifetime_hours': hours}
        else:
            status = {'value': 121, 'string': 'completed: read failure', 'passed': False}
            entry = {'type': {'value': 1, 'string': 'Short offline'},
                     'status': {'value': 121, 'string': 'Completed: read failure', 'remaining_percent': 10,
                                'passed': False},
                     'lifetime_hours': hours, 'lba': 123456}
        tested['ata_smart_data'].setdefault('self_test', {})['status'] = status
        log = tested.setdefault('ata_smart_self_test_log', {}).setdefault('standard', {})
        log['table'] = [entry] + log.get('table', [])
        log['count'] = len(log['table'])
        for suffix, content in (('.testing.json', testing), ('.tested.json', tested)):
            with open(os.path.join(self.reports, name + suffix), 'w') as f:
                json.dump(content, f)
        with open(os.path.join(self.reports, name + '.selftest-reads'), 'w') as f:
            f.write(reads)

    def put_behind_usb_bridge(self, arg):
        """"DRIVE:TYPE": the drive sits behind a USB bridge that smartctl reads only with -d TYPE
        (plugged or not: a drive plugged later is read through it from its first read)."""
        key, _, device_type = (arg or '').partition(':')
        if not key or not device_type:
            raise SandboxError('usb takes DRIVE:TYPE')
        self._answers_ready()
        with open(os.path.join(self.reports, self._device_name(key) + '.usb'), 'w') as f:
            f.write(device_type + '\n')
        self._link_transport(self._device_name(key))

    def _link_transport(self, name):
        """The helper's sysfs: the node of name (when there is one) on USB while it is behind a bridge."""
        try:
            number = os.stat(os.path.join(self.node_dir or '/dev', name)).st_rdev
        except FileNotFoundError:
            return  # not plugged in: linked when it is
        link = os.path.join(self.sysfs, 'dev', 'block', f'{os.major(number)}:{os.minor(number)}')
        if os.path.lexists(link):
            os.unlink(link)
        if not os.path.exists(os.path.join(self.reports, name + '.usb')):
            return
        usb = 'devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0'
        device = os.path.join(self.sysfs, usb, 'host9/target9:0:0/9:0:0:0/block', name)
        os.makedirs(device, exist_ok=True)
        os.makedirs(os.path.join(self.sysfs, 'bus', 'usb'), exist_ok=True)
        for parent in ('usb1', 'usb1/1-1', 'usb1/1-1/1-1:1.0'):
            subsystem = os.path.join(self.sysfs, 'devices/pci0000:00/0000:00:14.0', parent, 'subsystem')
            if not os.path.lexists(subsystem):
                os.symlink(os.path.join(self.sysfs, 'bus', 'usb'), subsystem)
        os.symlink(device, link)

    def set_asleep(self, key, asleep):
        """The drive spins down (asleep) or up: asleep, smartctl's standby check leaves it so."""
        self._answers_ready()
        path = os.path.join(self.reports, self._device_name(key) + '.asleep')
        if asleep:
            open(path, 'w').close()
        elif os.path.exists(path):
            os.unlink(path)

    def smartctl_runs(self):
        """"NAME json" or "NAME text" for every smartctl run started so far, in order."""
        path = os.path.join(self.reports, 'runs')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def log_path(self, label):
        """The file that the output of the process labelled so (hubd5, helper, ...) goes to."""
        if self.verbose:
            raise SandboxError('with --verbose the output goes to the terminal, not to a file')
        return os.path.join(self.dir, label + '.log')

    # Block majors 240 to 254 are for local and experimental use: no real disk has them, so the
    # nodes are only something for the helper's check that the name is a block device.
    NODE_MAJOR = 240

    def _make_node_dir(self):
        """A folder for the helper's block nodes, or None when nodes cannot be made here."""
        if os.geteuid() != 0:
            return None
        node_dir = os.path.join(self.dir, 'dev')
        os.makedirs(node_dir)
        try:
            self._make_node(node_dir, 'probe')
        except PermissionError:  # a container without the right to make device nodes
            os.rmdir(node_dir)
            return None
        os.unlink(os.path.join(node_dir, 'probe'))
        return node_dir

    def _make_node(self, node_dir, name):
        # A number of its own, which the helper's sysfs tells the transport of.
        minor = self.node_minors.setdefault(name, len(self.node_minors))
        os.mknod(os.path.join(node_dir, name), 0o600 | stat.S_IFBLK, os.makedev(self.NODE_MAJOR, minor))

    def _record_report(self, name, report_file, description):
        with open(os.path.join(DATA, report_file)) as f:
            report = json.load(f)
        # The recorded report speaks of the drive it was recorded on; served for a simulated
        # drive, it names that drive, as smartctl would.
        report.update(drive_identity(description))
        if report.get('model_family') and report['model_name'] not in report['model_family']:
            del report['model_family']
        with open(os.path.join(self.reports, name + '.json'), 'w') as f:
            json.dump(report, f)
        with open(os.path.join(self.reports, name + '.txt'), 'w') as f:
            f.write(text_report(report_file, report))
        with open(os.path.join(self.reports, name + '.status'), 'w') as f:
            f.write(str(report.get('smartctl', {}).get('exit_status', 0)))

    # ---- drives ----------------------------------------------------------------------------

    def _add_drive(self, key, description, name, report):
        """Returns the number of block devices added (each one an "add" event for hubd5)."""
        if key in self.plugged:
            raise SandboxError(f'drive "{key}" is already plugged in')
        # The same drive, plugged again, gets the same report; another one under the same name
        # (model:NAME) gets its own.
        if self.recorded.get(name) != description:
            self._record_report(name, report, description)
            self.recorded[name] = description
        syspaths = device_paths(description)
        if self.node_dir:  # before the drive appears: a hot-plugged drive is read at once
            self._make_node(self.node_dir, name)
            self._link_transport(name)
        # Adding a device sends its "add" uevent, which a running hubd5 sees as a hot-plug.
        if not self.testbed.add_from_string(description):
            raise SandboxError(f'umockdev refused the description of "{key}"')
        self.plugged[key] = (syspaths, name)
        if not self.node_dir:  # the testbed's node, there from now on
            self._link_transport(name)
        return sum(1 for _syspath, block in syspaths if block)

    def plug(self, key):
        drives = expand_drives(key or '')
        if len(drives) != 1:
            raise SandboxError('plug takes one drive')
        return self._add_drive(*drives[0])

    def unplug(self, key):
        """Returns the number of block devices removed (each one a "remove" event for hubd5)."""
        syspaths, name = self.plugged.pop(key, (None, None))
        if syspaths is None:
            raise SandboxError(f'drive "{key}" is not plugged in')
        if self.node_dir:
            os.unlink(os.path.join(self.node_dir, name))
        # Like the kernel: "remove" for the block devices, partitions before their disk.
        for syspath, block in reversed(syspaths):
            if block:
                self.testbed.uevent(syspath, 'remove')
        # Deepest first: removing a device takes its subtree with it.
        for syspath, _block in sorted(syspaths, key=lambda entry: len(entry[0]), reverse=True):
            self.testbed.remove_device(syspath)
        # umockdev leaves the /dev nodes and dangling class, bus and /dev links behind; clear
        # them so the same drive can be plugged in again.
        root = self.testbed.get_root_dir()
        for syspath, _block in syspaths:
            node = os.path.join(root, 'dev', syspath.rsplit('/', 1)[-1])
            if os.path.lexists(node):
                os.unlink(node)
        sys_dir = self.testbed.get_sys_dir()
        for top in [os.path.join(sys_dir, sub) for sub in ('block', 'class', 'bus')] + [os.path.join(root, 'dev')]:
            for parent, dirs, files in os.walk(top):
                for entry in dirs + files:
                    path = os.path.join(parent, entry)
                    if os.path.islink(path) and not os.path.exists(path):
                        os.unlink(path)
        return sum(1 for _syspath, block in syspaths if block)

    # Drives of a storm: the named ones but extra (left for a test to plug after the storm),
    # some generated ones, and one that is never watched.
    STORM_DRIVES = 'ssd,hdd,nvme,empty,sata:8'
    # umockdev hands each uevent (one per device added, block or not, and one per block device
    # removed) to a datagram socket of the listening process, and aborts when that socket is
    # full, where the kernel would drop the event. Such a socket holds net.unix.max_dgram_qlen
    # datagrams (10 by default): the storm sends no more than that before hubd5 has taken them.
    @staticmethod
    def _socket_room():
        try:
            with open('/proc/sys/net/unix/max_dgram_qlen') as f:
                return max(int(f.read()), 3)
        except (OSError, ValueError):
            return 10

    def _sync_hubd5(self):
        """Returns once hubd5 has read the hot-plug events sent so far. Its event loop drains its
        udev socket in every turn in which the socket is readable, and answers a call to one of
        its objects in a turn of that loop (Peer.Ping would not do: the bus library answers it
        on its own): the second of two calls in a row is answered in a later turn than the one
        in which the first arrived, when the events were already waiting."""
        if self.hubd5 is None or self.hubd5.poll() is not None:
            return
        try:
            for _turn in range(2):
                self.session.call_sync(HOST_NAME, '/modules/smart/devices', 'org.freedesktop.DBus.Properties',
                                       'GetAll', GLib.Variant('(s)', ('org.freedesktop.DBus.ObjectManager',)),
                                       None, Gio.DBusCallFlags.NONE, 60000, None)
        except GLib.Error:
            pass  # hubd5 went away meanwhile: nothing listens any more

    def storm(self, events, seed=1):
        """Plugs and unplugs drives of STORM_DRIVES, picked at random (from seed), as fast as
        umockdev takes them, until at least `events` block devices were added or removed.
        Returns what was done and the device files of the drives left plugged in."""
        pool = {drive[0]: drive for drive in expand_drives(self.STORM_DRIVES)}
        keys = sorted(pool)
        chooser = random.Random(seed)
        room = self._socket_room()
        sent = plugs = unplugs = unread = 0
        started = time.monotonic()
        while sent < events:
            key = chooser.choice(keys)
            devices = device_paths(pool[key][1])
            uevents = len(devices) if key not in self.plugged else sum(1 for _path, block in devices if block)
            if unread + uevents > room:
                self._sync_hubd5()
                unread = 0
            if key in self.plugged:
                sent += self.unplug(key)
                unplugs += 1
            else:
                sent += self._add_drive(*pool[key])
                plugs += 1
            unread += uevents
        return {'events': sent, 'plugs': plugs, 'unplugs': unplugs, 'seconds': round(time.monotonic() - started, 3),
                'plugged': sorted('/dev/' + name for _syspaths, name in self.plugged.values())}

    # ---- hubd5 -----------------------------------------------------------------------------

    def start_hubd5(self, cuttable=False):
        """Starts hubd5; with cuttable, on a session bus connection that cut_hubd5_bus() can end."""
        if self.hubd5 is not None and self.hubd5.poll() is None:
            raise SandboxError('hubd5 is already running')
        if self.hubd5 in self.processes:  # it ended by itself
            self.processes.remove(self.hubd5)
        env = self.device_env
        if cuttable:
            if self.hubd5_line is None:
                self.hubd5_line = CuttableLine(self.session_address, os.path.join(self.dir, 'hubd5-session-bus'))
            env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.hubd5_line.address)
        self.hubd5_started = time.monotonic()
        self.hubd5 = self._spawn('hubd5', [self.hubd5_path, '--plugin-dir', self.module_dir], env, may_exit=True)
        self._wait_for_name(self.session, HOST_NAME)
        return self.hubd5.pid

    def make_hubd5_activatable(self):
        """From now on a call to the host's name on the session bus starts hubd5 as start_hubd5()
        does, as the installed activation file does on a desktop."""
        with open(os.path.join(self.dir, 'session-services', HOST_NAME + '.service'), 'w') as f:
            f.write(f'[D-BUS Service]\nName={HOST_NAME}\n'
                    f'Exec=/usr/bin/env DISKHEALTH_SANDBOX={os.path.join(self.dir, "control")} '
                    f'{sys.executable} {os.path.abspath(__file__)} ctl start-hubd5\n')

    def cut_hubd5_bus(self):
        """Ends the session bus connection of a hubd5 started with cuttable."""
        if self.hubd5_line is None:
            raise SandboxError('hubd5 was not started on a line that can be cut (start-hubd5 cuttable)')
        self.hubd5_line.cut()

    def wait_for_hubd5_exit(self, timeout=60):
        """Waits for hubd5 to end by itself; returns its exit status."""
        if self.hubd5 is None:
            raise SandboxError('hubd5 was never started')
        try:
            return self.hubd5.wait(timeout)
        except subprocess.TimeoutExpired:
            raise SandboxError(f'hubd5 did not exit within {timeout} s') from None

    def stop_hubd5(self):
        """SIGTERM to hubd5; returns its exit status."""
        if self.hubd5 is None or self.hubd5.poll() is not None:
            raise SandboxError('hubd5 is not running')
        status = self._end(self.hubd5)
        self._wait_for_name(self.session, HOST_NAME, owned=False)
        return status

    def second_hubd5(self):
        """Runs another hubd5 beside the running one: (exit status, standard error)."""
        run = subprocess.run([self.hubd5_path, '--plugin-dir', self.module_dir], env=self.device_env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return run.returncode, run.stderr.decode(errors='replace')

    def notifications(self):
        """Summaries of the notifications sent to the notification daemon so far."""
        if not os.path.exists(self.notification_log):
            return []
        with open(self.notification_log, errors='replace') as f:
            return [line.strip() for line in f if ' Notify ' in line]

    def choose_action(self, arg):
        """The user chooses the action KEY of the latest notification, as on the desktop; with
        KEY:TEXT, of the latest notification that has TEXT in it."""
        key, _, text = arg.partition(':')
        sent = self.notifications()
        # The stand-in service numbers its notifications from 1, in the order they were sent.
        ids = [number for number, line in enumerate(sent, 1) if text in line]
        if not ids:
            raise SandboxError(f'no notification with "{text}" has been sent' if text else 'no notification has been sent')
        self.session.call_sync('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
                               'org.freedesktop.DBus.Mock', 'EmitSignal',
                               GLib.Variant('(sssav)', ('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                                                        [GLib.Variant('u', ids[-1]), GLib.Variant('s', key)])),
                               None, Gio.DBusCallFlags.NONE, 10000, None)

    # ---- tear-down -------------------------------------------------------------------------

    def stop(self):
        # hubd5 and the helper first, then the mocks, then the buses they are on.
        self._stop_processes()
        if self.hubd5_line is not None:
            self.hubd5_line.close()
            self.hubd5_line = None
        self.testbed = None  # its last reference: umockdev removes the testbed's folder
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None


# ---- control channel, for commands run inside the sandbox ---------------------------------

# Actions that hand their argument to one method of the sandbox and answer nothing.
ARGUMENT_ACTIONS = {
    'plug': 'plug',
    'unplug': 'unplug',
    'worsen': 'worsen',
    'selftest-plan': 'plan_selftest',
    'usb': 'put_behind_usb_bridge',
}


def serve_request(sandbox, request):
    action, arg = request.get('action'), request.get('arg')
    if action in ARGUMENT_ACTIONS:
        getattr(sandbox, ARGUMENT_ACTIONS[action])(arg)
        return ''
    if action == 'age':
        return sandbox.age(arg)
    if action == 'storm':
        count, _, seed = (arg or '').partition(':')
        if not count.isdigit() or (seed and not seed.isdigit()):
            raise SandboxError('storm takes EVENTS or EVENTS:SEED, both whole numbers')
        return json.dumps(sandbox.storm(int(count), int(seed or 1)))
    if action in ('stop-helper', 'kill-helper'):
        return str(sandbox.stop_helper(kill=action == 'kill-helper'))
    if action == 'start-helper':
        return str(sandbox.start_helper())
    if action in ('stop-notifications', 'start-notifications', 'restart-notifications'):
        getattr(sandbox, action.replace('-', '_'))()
        return ''
    if action in ('hang-smartctl', 'unhang-smartctl'):
        sandbox.hang_smartctl(arg, hang=action == 'hang-smartctl')
        return ''
    if action in ('sleep', 'wake'):
        if not arg:
            raise SandboxError(f'{action} takes a drive')
        sandbox.set_asleep(arg, action == 'sleep')
        return ''
    if action == 'smartctl-runs':
        return '\n'.join(sandbox.smartctl_runs())
    if action == 'log':
        return sandbox.log_path(arg or 'hubd5')
    if action == 'stop-hubd5':
        status = sandbox.stop_hubd5()
        return str(status)
    if action == 'start-hubd5':
        if arg not in (None, 'cuttable'):
            raise SandboxError('start-hubd5 takes nothing or "cuttable"')
        return str(sandbox.start_hubd5(cuttable=arg == 'cuttable'))
    if action == 'activatable':
        sandbox.make_hubd5_activatable()
        return ''
    if action == 'cut-hubd5-bus':
        sandbox.cut_hubd5_bus()
        return ''
    if action == 'hubd5-exit':
        return str(sandbox.wait_for_hubd5_exit())
    if action == 'hubd5-pid':
        return str(sandbox.hubd5.pid if sandbox.hubd5 and sandbox.hubd5.poll() is None else '')
    if action == 'second-hubd5':
        status, errors = sandbox.second_hubd5()
        return f'{status}\n{errors}'
    if action == 'notifications':
        return '\n'.join(sandbox.notifications())
    if action == 'choose-action':
        sandbox.choose_action(arg or '1')
        return ''
    raise SandboxError(f'unknown action "{action}"')


def run_inside(sandbox, command, sees_drives=False):
    control_path = os.path.join(sandbox.dir, 'control')
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(control_path)
    server.listen(4)
    env = dict(sandbox.device_env if sees_drives else sandbox.env, DISKHEALTH_SANDBOX=control_path,
               DISKHEALTH_SANDBOX_BUILD=sandbox.build_dir)
    child = subprocess.Popen(command, env=env)
    selector = selectors.DefaultSelector()
    selector.register(server, selectors.EVENT_READ)
    try:
        while child.poll() is None:
            for _key, _events in selector.select(0.1):
                connection, _ = server.accept()
                with connection, connection.makefile('rw') as stream:
                    try:
                        answer = {'ok': True, 'output': serve_request(sandbox, json.loads(stream.readline()))}
                    except (SandboxError, ValueError) as error:
                        answer = {'ok': False, 'output': str(error)}
                    stream.write(json.dumps(answer) + '\n')
    finally:
        if child.poll() is None:
            child.terminate()
            child.wait()
        server.close()
    return child.returncode


def control(action, arg):
    path = os.environ.get('DISKHEALTH_SANDBOX')
    if not path:
        print('sandbox.py ctl: not inside a sandbox (DISKHEALTH_SANDBOX is not set)', file=sys.stderr)
        return 2
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(path)
        with connection.makefile('rw') as stream:
            stream.write(json.dumps({'action': action, 'arg': arg}) + '\n')
            stream.flush()
            answer = json.loads(stream.readline())
    if answer['output']:
        print(answer['output'], file=sys.stdout if answer['ok'] else sys.stderr)
    return 0 if answer['ok'] else 1


def main(argv):
    if argv[:1] == ['ctl']:
        if len(argv) not in (2, 3):
            print('usage: sandbox.py ctl ACTION [ARG]', file=sys.stderr)
            return 2
        return control(argv[1], argv[2] if len(argv) == 3 else None)

    ensure_preloaded()
    parser = argparse.ArgumentParser(prog='sandbox.py', description='Runs COMMAND beside the monitor in a sandbox.')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'), help='build folder (default: build)')
    parser.add_argument('--drives', default=DEFAULT_DRIVES, help=f'drives at start (default: {DEFAULT_DRIVES})')
    parser.add_argument('--smartctl-delay', type=int, default=0, metavar='MS', help='time each smartctl run takes')
    parser.add_argument('--smartctl-timeout', type=int, metavar='S',
                        help='seconds the helper lets a smartctl run take before it kills it (default: its own)')
    parser.add_argument('--verbose', action='store_true', help="show the processes' output and debug lines")
    parser.add_argument('--display', action='store_true', help='a private X server (Xvfb) for windows')
    parser.add_argument('--session-services', action='append', default=[], metavar='DIR',
                        help='a folder of activation files for the session bus, as a desktop installs them (repeatable)')
    parser.add_argument('--own-desktop-entries', action='store_true',
                        help="the build's desktop entries only, none of the machine's (windows that offer "
                             "installed programs look the same on every machine)")
    parser.add_argument('--command-sees-drives', action='store_true',
                        help="COMMAND finds the simulated drives through libudev, as hubd5 does")
    parser.add_argument('command', nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    command = options.command[1:] if options.command[:1] == ['--'] else options.command
    if not command:
        parser.error('no COMMAND given')

    sandbox = Sandbox(options.build, options.drives, options.smartctl_delay, options.verbose, display=options.display,
                      smartctl_timeout_s=options.smartctl_timeout, session_service_dirs=options.session_services,
                      own_desktop_entries=options.own_desktop_entries)
    # A signal ends the run through the finally below, so nothing is left running.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _frame: sys.exit(128 + received))
    try:
        sandbox.start()
        return run_inside(sandbox, command, options.command_sees_drives)
    except SandboxError as error:
        print(f'sandbox.py: {error}', file=sys.stderr)
        return 1
    finally:
        sandbox.stop()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
