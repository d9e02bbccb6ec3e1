#!/usr/bin/python3
"""The whole monitor in a sandbox, for the demo, the end-to-end test and the benchmarks.

Starts, all private to this run and removed again at the end:
  - a session bus and a system bus (dbus-daemon with permissive policies),
  - simulated drives in a umockdev testbed (udev, sysfs and /dev as libudev sees them),
  - python-dbusmock's polkit authority, allowing "org.orvo.hubd.smart.smartctl",
  - python-dbusmock's notification daemon, which records the notifications it is sent,
  - the root helper, diskhealth-helper, with a stand-in smartctl that replays recorded reports
    from tests/data (chosen by device name); run as root, it gets a folder of real block nodes
    (made with mknod) and runs outside the testbed, so that its process starts are not slowed by
    umockdev's preload; otherwise it runs under the testbed and checks the simulated /dev,
  - hubd5 with the monitor module of the build, under the testbed (LD_PRELOAD of umockdev),
  - with --display, a private X server (Xvfb) that every process above and COMMAND draw on.

As a program:
  sandbox.py [--build DIR] [--drives LIST] [--smartctl-delay MS] [--display] [--verbose] -- COMMAND [ARGS...]
      runs COMMAND inside the sandbox and exits with its status. COMMAND sees the private buses
      (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS) and DISKHEALTH_SANDBOX, through which
  sandbox.py ctl ACTION [ARG]
      asks the running sandbox to: plug DRIVE, unplug DRIVE, stop-hubd5, start-hubd5,
      hubd5-pid, second-hubd5 (runs another hubd5 and prints its status and its error output),
      notifications (prints the summaries of the notifications sent so far), choose-action [KEY]
      (the user chooses the action KEY, by default "1", "Manage", of the latest notification).
As a module (in a program that called ensure_preloaded() first): Sandbox(build_dir, drives, ...)
with start(), plug(), unplug(), start_hubd5(), stop_hubd5() and stop().

Drives (--drives, comma-separated; "plug" takes one): ssd (healthy SATA SSD, /dev/sda, with one
partition), hdd (failing SATA HDD, /dev/sdb), nvme (NVMe drive with logged errors, /dev/nvme0n1),
empty (a disk without partition table, /dev/sdc), extra (a healthy SATA HDD, /dev/sdg), and
sata:N (N generated healthy SATA drives, for benchmarks).
"""

import argparse
import json
import os
import re
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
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


def bus_config(kind, socket_dir):
    return f'''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:dir={socket_dir}</listen>
  <auth>EXTERNAL</auth>{SESSION_LIMITS if kind == 'session' else ''}
  <policy context="default">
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
        elif item.startswith('sata:') and item[5:].isdigit():
            for i in range(int(item[5:])):
                name = generated_name(i)
                drives.append((name, sata_description(200 + i, name), name, 'smart-ata.json'))
        else:
            raise SandboxError(f'unknown drive "{item}" (known: {", ".join(NAMED_DRIVES)}, extra, sata:N)')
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


class Sandbox:
    def __init__(self, build_dir, drives=DEFAULT_DRIVES, smartctl_delay_ms=0, verbose=False, start_host=True,
                 display=False):
        self.build_dir = os.path.abspath(build_dir)
        self.hubd5_path = os.path.join(self.build_dir, 'host', 'hubd5')
        self.helper_path = os.path.join(self.build_dir, 'helper', 'diskhealth-helper')
        self.module_dir = os.path.join(self.build_dir, 'modules')
        self.standin_path = os.path.join(self.build_dir, 'tests', 'e2e', 'smartctl-standin')
        self.initial_drives = drives
        self.smartctl_delay_ms = smartctl_delay_ms
        self.verbose = verbose
        self.start_host = start_host
        self.display = display
        self.dir = None
        self.processes = []
        self.hubd5 = None
        self.testbed = None
        self.plugged = {}  # key -> ([(syspath, is block device)] in description order, device name)
        self.node_dir = None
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

    def _start(self):
        self.session_address = self._start_bus('session')
        self.system_address = self._start_bus('system')
        self.testbed = UMockdev.Testbed.new()
        config_home = os.path.join(self.dir, 'config')
        os.makedirs(config_home)
        runtime_dir = os.path.join(self.dir, 'runtime')
        os.makedirs(runtime_dir, mode=0o700)
        if PRELOAD not in os.environ.get('LD_PRELOAD', ''):
            raise SandboxError('run under umockdev-wrapper (sandbox.ensure_preloaded())')
        self.env = dict(without_preload(os.environ),
                        DBUS_SESSION_BUS_ADDRESS=self.session_address,
                        DBUS_SYSTEM_BUS_ADDRESS=self.system_address,
                        XDG_CONFIG_HOME=config_home,
                        XDG_RUNTIME_DIR=runtime_dir,
                        # the build's share/ holds the notification event file of uninstalled runs
                        XDG_DATA_DIRS=':'.join([os.path.join(self.build_dir, 'share'),
                                                os.environ.get('XDG_DATA_DIRS') or '/usr/local/share:/usr/share']),
                        LC_ALL='C.UTF-8')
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
                              'org.freedesktop.DBus.Mock', 'SetAllowed', GLib.Variant('(as)', ([ACTION],)),
                              None, Gio.DBusCallFlags.NONE, 10000, None)

        self.notification_log = os.path.join(self.dir, 'notifications.log')
        self._spawn('notifications', [sys.executable, '-m', 'dbusmock', '--template', 'notification_daemon',
                                       '-l', self.notification_log], self.env)
        self._wait_for_name(self.session, 'org.freedesktop.Notifications')

        self.reports = os.path.join(self.dir, 'smartctl')
        os.makedirs(self.reports)
        self.smartctl = os.path.join(self.reports, 'smartctl')
        self._write_smartctl()
        self.node_dir = self._make_node_dir()
        self._spawn('helper', [self.helper_path, '--smartctl', self.smartctl, '--dev-dir', self.node_dir or '/dev',
                               '--idle-exit', '0'], self.env if self.node_dir else self.device_env)
        self._wait_for_name(self.system, HELPER_NAME)

        for key, description, name, report in expand_drives(self.initial_drives):
            self._add_drive(key, description, name, report)
        if self.start_host:
            self.start_hubd5()

    def _start_display(self):
        """A private X server (Xvfb) for windows: the environment that points programs at it."""
        read_end, write_end = os.pipe()
        log = self._log('xvfb')
        server = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1024x768x24', '-nolisten', 'tcp',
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
        with open(config, 'w') as f:
            f.write(bus_config(kind, socket_dir))
        bus = self._spawn(kind + '-bus', ['dbus-daemon', '--config-file=' + config, '--nofork', '--print-address=1'],
                          without_preload(os.environ), stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise SandboxError(f'the private {kind} bus did not start')
        return address

    @staticmethod
    def _connect(address):
        return Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _log(self, label):
        if self.verbose:
            return None
        return open(os.path.join(self.dir, label + '.log'), 'ab')

    def _spawn(self, label, argv, env, stdout=None):
        log = self._log(label)
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=stdout if stdout is not None else log, stderr=log)
        if log:
            log.close()
        process.label = label
        self.processes.append(process)
        return process

    def has_owner(self, connection, name):
        reply = connection.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                     'NameHasOwner', GLib.Variant('(s)', (name,)), GLib.VariantType('(b)'),
                                     Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()[0]

    def _wait_for_name(self, connection, name, owned=True, timeout=30):
        deadline = time.monotonic() + timeout
        while self.has_owner(connection, name) != owned:
            for process in self.processes:
                if process.poll() is not None and process is not self.hubd5:
                    raise SandboxError(f'{process.label} exited with status {process.returncode}'
                                       f'{self._log_hint(process.label)}')
            if self.hubd5 is not None and self.hubd5.poll() is not None and owned:
                raise SandboxError(f'hubd5 exited with status {self.hubd5.returncode}{self._log_hint("hubd5")}')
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

    def _write_smartctl(self):
        # A compiled stand-in: it starts in well under a millisecond and counts its own work as
        # part of the delay, so a run takes the delay asked for and not more.
        shutil.copy(self.standin_path, self.smartctl)
        with open(os.path.join(self.reports, 'delay'), 'w') as f:
            f.write(str(self.smartctl_delay_ms))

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
        os.mknod(os.path.join(node_dir, name), 0o600 | stat.S_IFBLK, os.makedev(self.NODE_MAJOR, 0))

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
        if key in self.plugged:
            raise SandboxError(f'drive "{key}" is already plugged in')
        self._record_report(name, report, description)
        syspaths = device_paths(description)
        if self.node_dir:  # before the drive appears: a hot-plugged drive is read at once
            self._make_node(self.node_dir, name)
        # Adding a device sends its "add" uevent, which a running hubd5 sees as a hot-plug.
        if not self.testbed.add_from_string(description):
            raise SandboxError(f'umockdev refused the description of "{key}"')
        self.plugged[key] = (syspaths, name)

    def plug(self, key):
        drives = expand_drives(key or '')
        if len(drives) != 1:
            raise SandboxError('plug takes one drive')
        self._add_drive(*drives[0])

    def unplug(self, key):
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

    # ---- hubd5 -----------------------------------------------------------------------------

    def start_hubd5(self):
        if self.hubd5 is not None and self.hubd5.poll() is None:
            raise SandboxError('hubd5 is already running')
        self.hubd5_started = time.monotonic()
        self.hubd5 = self._spawn('hubd5', [self.hubd5_path, '--plugin-dir', self.module_dir], self.device_env)
        self._wait_for_name(self.session, HOST_NAME)
        return self.hubd5.pid

    def stop_hubd5(self):
        """SIGTERM to hubd5; returns its exit status."""
        if self.hubd5 is None or self.hubd5.poll() is not None:
            raise SandboxError('hubd5 is not running')
        self.hubd5.terminate()
        try:
            status = self.hubd5.wait(30)
        except subprocess.TimeoutExpired:
            self.hubd5.kill()
            self.hubd5.wait()
            raise SandboxError('hubd5 did not stop within 30 s of SIGTERM')
        self.processes.remove(self.hubd5)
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

    def choose_action(self, key):
        """The user chooses the action `key` of the latest notification, as on the desktop."""
        count = len(self.notifications())
        if not count:
            raise SandboxError('no notification has been sent')
        # The stand-in service numbers its notifications from 1.
        self.session.call_sync('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
                               'org.freedesktop.DBus.Mock', 'EmitSignal',
                               GLib.Variant('(sssav)', ('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                                                        [GLib.Variant('u', count), GLib.Variant('s', key)])),
                               None, Gio.DBusCallFlags.NONE, 10000, None)

    # ---- tear-down -------------------------------------------------------------------------

    def stop(self):
        # hubd5 and the helper first, then the mocks, then the buses they are on.
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            if process.stdout:
                process.stdout.close()
        self.processes = []
        self.testbed = None  # its last reference: umockdev removes the testbed's folder
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None


# ---- control channel, for commands run inside the sandbox ---------------------------------

def serve_request(sandbox, request):
    action, arg = request.get('action'), request.get('arg')
    if action == 'plug':
        sandbox.plug(arg)
        return ''
    if action == 'unplug':
        sandbox.unplug(arg)
        return ''
    if action == 'stop-hubd5':
        status = sandbox.stop_hubd5()
        return str(status)
    if action == 'start-hubd5':
        return str(sandbox.start_hubd5())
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


def run_inside(sandbox, command):
    control_path = os.path.join(sandbox.dir, 'control')
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(control_path)
    server.listen(4)
    env = dict(sandbox.env, DISKHEALTH_SANDBOX=control_path,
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
    parser.add_argument('--verbose', action='store_true', help="show the processes' output and debug lines")
    parser.add_argument('--display', action='store_true', help='a private X server (Xvfb) for windows')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    command = options.command[1:] if options.command[:1] == ['--'] else options.command
    if not command:
        parser.error('no COMMAND given')

    sandbox = Sandbox(options.build, options.drives, options.smartctl_delay, options.verbose, display=options.display)
    # A signal ends the run through the finally below, so nothing is left running.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _frame: sys.exit(128 + received))
    try:
        sandbox.start()
        return run_inside(sandbox, command)
    except SandboxError as error:
        print(f'sandbox.py: {error}', file=sys.stderr)
        return 1
    finally:
        sandbox.stop()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
