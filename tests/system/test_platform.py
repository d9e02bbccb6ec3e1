#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The installed project on the real platform services: the system bus, polkit and smartctl.

As root, in a private mount and process namespace (unshare) whose /usr, /etc and /var are
overlays and whose /run is a fresh tmpfs, so that nothing of it lasts: installs the project to
/usr (from the packages in build-deb/, or build-deb-qt6/ for a build on Qt 6, when they are of
this tree's version, else from the build folder), starts the real system bus (dbus-daemon --system) and the real polkit daemon, and shows
that every file is where the system looks for it and that they work together: polkit knows the
action, the bus starts the installed
helper for root, which returns the real smartctl's report; a user without a session is refused
unless a polkit rule lets them through; bad device names are refused; hubd5, on a session bus
of the user's, reads a real block device and drops its unusable report; and a second user without
a session, whose polkit agent never answers, holding all the checks the helper lets it have on
many connections, keeps neither root, nor the first user, nor their monitor out, also after rounds
of polkit time-outs (the figures measured are printed).
Elsewhere than as root it says so and exits with 77, which CTest counts as skipped.

  test_platform.py [--build DIR] [--verbose]
"""

import argparse
import fcntl
import glob
import json
import os
import pwd
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import sysconfig
import time
import unittest
import xml.dom.minidom

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'scripts', 'lib'))
import sandbox  # noqa: E402
from sandbox import HELPER_NAME, HOST_NAME, ACTION, Processes, SandboxError  # noqa: E402
from gi.repository import Gio, GLib, UMockdev  # noqa: E402  (versions chosen by sandbox)

SKIP = 77
SCRATCH = '/run/diskhealth-system-test'  # on the namespace's own /run
SYSTEM_BUS = 'unix:path=/run/dbus/system_bus_socket'
POLKIT_NAME = 'org.freedesktop.PolicyKit1'
HELPER = '/usr/libexec/diskhealth-helper'
HUBD5 = '/usr/bin/hubd5'
SMARTCTL = '/usr/sbin/smartctl'
REAL_SMARTCTL = SMARTCTL + '.real'
POLICY = '/usr/share/polkit-1/actions/org.orvo.hubd.smart.policy'
ACTIVATION = '/usr/share/dbus-1/system-services/org.orvo.hubd.smart.service'
BUS_POLICY = '/usr/share/dbus-1/system.d/org.orvo.hubd.smart.conf'
RULES = '/etc/polkit-1/rules.d/50-diskhealth-system-test.rules'
SELFTEST_ACTION = 'org.orvo.hubd.smart.selftest'
USER = 'diskhealth-test'
# A second user without a session: the one whose polkit agent never answers.
ATTACKER = 'diskhealth-attacker'
AGENT_PATH = '/org/orvo/diskhealth/SilentAgent'
AGENT_INTERFACE = 'org.freedesktop.PolicyKit1.AuthenticationAgent'
# Calls on each of the attacker's connections, and its connections.
ATTACK_CALLS = 4
ATTACK_CONNECTIONS = 9
# Rounds of polkit time-outs, each this short (the helper's --polkit-timeout).
POLKIT_ROUNDS = 6
POLKIT_ROUND_SECONDS = 1
ERROR = HELPER_NAME + '.Error.'
MULTIARCH = sysconfig.get_config_var('MULTIARCH') or 'x86_64-linux-gnu'
# Where the packages and the system rely on finding the installed files.
LAYOUT = [
    HUBD5, '/usr/bin/diskhealth', '/usr/bin/diskhealth-settings', HELPER,
    f'/usr/lib/{MULTIARCH}/hubd5/modules/diskhealth_monitor.so',
    # {qt}: the major version of Qt the build is on, whose QML folder the module goes into.
    f'/usr/lib/{MULTIARCH}/qt{{qt}}/qml/org/orvo/hubd/smart/qmldir',
    BUS_POLICY, ACTIVATION, '/usr/share/dbus-1/services/org.orvo.hubd5.service', POLICY,
    '/usr/lib/systemd/user/hubd5.service', '/etc/xdg/autostart/org.orvo.hubd5.desktop',
    '/usr/share/applications/smart.desktop', '/usr/share/diskhealth/notifications/org.orvo.hubd.smart.events',
    '/usr/share/locale/de/LC_MESSAGES/quorle_disks.mo', '/lib/systemd/system/diskhealth-helper.service',
]
# Not installed by every tree yet; when they are, then here.
LAYOUT_WHEN_INSTALLED = [
    '/usr/share/man/man1/diskhealth.1',
    '/usr/share/man/man1/hubd5.1', '/usr/share/man/man8/diskhealth-helper.8',
    '/usr/share/bash-completion/completions/diskhealth',
]
TOOLS = ['unshare', 'dbus-daemon', '/usr/lib/polkit-1/polkitd', 'pkaction', 'losetup', 'blkid', 'setpriv',
         'useradd', SMARTCTL]


def project_version():
    with open(os.path.join(ROOT, 'CMakeLists.txt')) as f:
        return re.search(r'project\(\s*\w+\s+VERSION\s+([0-9.]+)', f.read()).group(1)


def upstream_version(package_version):
    """1:0.1.0-2 -> 0.1.0"""
    return package_version.split(':', 1)[-1].rsplit('-', 1)[0]


def cached(build_dir, entry):
    """The value of an entry (NAME:TYPE) of the build folder's CMake cache."""
    with open(os.path.join(build_dir, 'CMakeCache.txt')) as f:
        return re.search(rf'^{re.escape(entry)}=(.*)$', f.read(), re.M).group(1)


def qt_major(build_dir):
    """The major version of Qt the build folder is configured for."""
    return cached(build_dir, 'DISKHEALTH_QT_MAJOR:STRING')


def packages_of_this_tree(build_dir):
    """The .deb files scripts/package built on the build folder's Qt (build-deb/, or build-deb-qt6/
    for Qt 6), when it built them from this very tree (its fingerprint of the files), every one is
    of this tree's version and the session package is linked against that Qt; else []."""
    major = qt_major(build_dir)
    folder = os.path.join(ROOT, 'build-deb' if major == '5' else f'build-deb-qt{major}')
    debs = sorted(glob.glob(os.path.join(folder, '*.deb')))
    try:
        with open(os.path.join(folder, 'diskhealth.source')) as f:
            built_from = f.read().strip()
    except FileNotFoundError:
        return []
    fingerprint = subprocess.run(['bash', '-c', '. scripts/lib/setup.sh && source_fingerprint'], cwd=ROOT,
                                 capture_output=True, text=True, check=True).stdout.strip()
    if built_from != fingerprint:
        print(f'system test: the packages in {folder} were built from other sources; installing the build',
              file=sys.stderr)
        return []
    version = project_version()
    for deb in debs:
        field = subprocess.run(['dpkg-deb', '--field', deb, 'Version', 'Package', 'Depends'],
                               capture_output=True, text=True)
        fields = dict(line.split(': ', 1) for line in field.stdout.splitlines() if ': ' in line)
        if field.returncode != 0 or upstream_version(fields.get('Version', '')) != version:
            return []
        if fields.get('Package') == 'diskhealth' and f'libqt{major}core' not in fields.get('Depends', ''):
            print(f'system test: {deb} is not built on Qt {major}; installing the build', file=sys.stderr)
            return []
    return debs


def machine_disk():
    """The device file of the machine's first disk with hardware behind it (/dev/vda here), which
    loop, RAM and compressed-swap devices lack."""
    disks = sorted(name for name in os.listdir('/sys/block') if os.path.exists(f'/sys/block/{name}/device'))
    if not disks:
        raise SandboxError('this machine has no disk in /sys/block with a device behind it')
    return '/dev/' + disks[0]


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        raise SandboxError(f'{" ".join(argv)} failed with status {result.returncode}:\n{result.stdout}{result.stderr}')
    return result.stdout


# ---- the throwaway system ------------------------------------------------------------------

# <linux/loop.h>: struct loop_info64 and the flag that detaches a device on its last close.
LOOP_GET_STATUS64 = 0x4C05
LOOP_SET_STATUS64 = 0x4C04
LO_FLAGS_AUTOCLEAR = 4
LOOP_INFO64 = struct.Struct('=QQQQQIIII64s64s32s2Q')


def mbr_image(path, size):
    """A disk image with an MS-DOS partition table holding one Linux partition."""
    with open(path, 'wb') as f:
        f.truncate(size)
        sectors = size // 512
        entry = struct.pack('<B3sB3sII', 0, b'\0\0\0', 0x83, b'\0\0\0', 2048, sectors - 2048)
        f.seek(440)
        f.write(struct.pack('<I2x', 0x5D15C0DE) + entry + bytes(48) + b'\x55\xaa')


class Platform(Processes):
    """The system bus, polkit, a user without a session, a loop device and the installed project,
    inside the namespace; stop() ends and removes them all, also after a failure half-way."""

    def __init__(self, build_dir, verbose):
        super().__init__(verbose)
        self.build_dir = build_dir
        self.dir = SCRATCH
        self.system = None
        self.polkit = None
        self.loop = None
        self.loop_fd = None
        self.user = None
        self.attacker = None
        self.testbed = None
        self.installed_from = None
        self.installed = []  # the files that the install added or changed in /usr and /etc
        self.disk = machine_disk()

    def start(self):
        self._private_tree()
        self._install()
        self.installed = self._changed_files('usr', 'etc')
        self._wrap_smartctl()
        self._add_user()
        self._make_loop_device()
        os.makedirs('/run/dbus')
        bus = self._spawn('system-bus', ['dbus-daemon', '--system', '--nofork', '--nopidfile', '--print-address=1'],
                          sandbox.without_preload(os.environ), stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        # Where the system's own configuration (system.conf) has it listen.
        if not address.startswith(SYSTEM_BUS + ','):
            raise SandboxError(f'dbus-daemon --system listens on "{address}"{self._log_hint("system-bus")}')
        self.system = self._connect(SYSTEM_BUS)
        self.start_polkit()

    def _private_tree(self):
        """A tmpfs on /run and overlays on /usr, /etc and /var whose changes stay in it."""
        run(['mount', '-t', 'tmpfs', '-o', 'mode=0755', 'diskhealth-run', '/run'])
        os.makedirs(SCRATCH)
        os.environ['TMPDIR'] = SCRATCH  # the testbed's folder too
        for tree in ('usr', 'etc', 'var'):
            upper, work = (os.path.join(SCRATCH, 'overlay', tree, part) for part in ('upper', 'work'))
            os.makedirs(upper)
            os.makedirs(work)
            run(['mount', '-t', 'overlay', 'diskhealth-' + tree, '-o',
                 f'lowerdir=/{tree},upperdir={upper},workdir={work}', '/' + tree])

    def _install(self):
        debs = packages_of_this_tree(self.build_dir)
        log = self._log('install')
        if debs:
            self.installed_from = 'packages ' + ' '.join(os.path.basename(deb) for deb in debs)
            argv = ['apt-get', 'install', '-y', '-q', '--no-install-recommends'] + debs
        else:
            prefix = cached(self.build_dir, 'CMAKE_INSTALL_PREFIX:PATH')
            if prefix != '/usr':
                raise SandboxError(f'{self.build_dir} is configured for the prefix {prefix}: configure it with '
                                   '-DCMAKE_INSTALL_PREFIX=/usr (scripts/test does)')
            self.installed_from = f'cmake --install {self.build_dir}'
            argv = ['cmake', '--install', self.build_dir]
        status = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                env=dict(os.environ, DEBIAN_FRONTEND='noninteractive')).returncode
        if log:
            log.close()
        if status != 0:
            raise SandboxError(f'{self.installed_from} failed with status {status}{self._log_hint("install")}')

    @staticmethod
    def _changed_files(*trees):
        """The files (and links) written to the overlays of trees so far, as absolute paths."""
        files = []
        for tree in trees:
            upper = os.path.join(SCRATCH, 'overlay', tree, 'upper')
            for parent, _dirs, names in os.walk(upper):
                for name in names:
                    path = os.path.join(parent, name)
                    if os.path.islink(path) or os.path.isfile(path):  # not the marks of removed files
                        files.append('/' + tree + path[len(upper):])
        return sorted(files)

    def _wrap_smartctl(self):
        """smartctl behind a wrapper that notes each run (in the overlay of /usr only)."""
        os.rename(SMARTCTL, REAL_SMARTCTL)
        with open(SMARTCTL, 'w') as f:
            f.write('#!/bin/bash\n'
                    f'printf "%s\\n" "$*" >> {SCRATCH}/smartctl-runs\n'
                    f'exec -a "$0" {REAL_SMARTCTL} "$@"\n')
        os.chmod(SMARTCTL, 0o755)

    def smartctl_runs(self):
        try:
            with open(os.path.join(SCRATCH, 'smartctl-runs')) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def _add_user(self):
        """Two users of the namespace's /etc, without a session: the test's user, with folders of
        its own, and the attacker."""
        for name in (USER, ATTACKER):
            run(['useradd', '--no-create-home', '--home-dir', '/nonexistent', '--shell', '/usr/sbin/nologin', name])
        self.user = pwd.getpwnam(USER)
        self.attacker = pwd.getpwnam(ATTACKER)
        self.user_dir = os.path.join(SCRATCH, 'user')
        for sub in ('config', 'runtime', 'session-bus'):
            os.makedirs(os.path.join(self.user_dir, sub), mode=0o700)
        for parent, dirs, _files in os.walk(self.user_dir):
            for entry in [parent] + [os.path.join(parent, d) for d in dirs]:
                os.chown(entry, self.user.pw_uid, self.user.pw_gid)
        self.user_env = dict(sandbox.without_preload(os.environ), HOME='/nonexistent', USER=USER, LOGNAME=USER,
                             XDG_CONFIG_HOME=os.path.join(self.user_dir, 'config'),
                             XDG_RUNTIME_DIR=os.path.join(self.user_dir, 'runtime'), LC_ALL='C.UTF-8')
        self.user_env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        self.user_env.pop('DBUS_SYSTEM_BUS_ADDRESS', None)

    def as_user(self, argv, user=None):
        """argv run as the test's user, or as user (a pwd entry)."""
        user = user or self.user
        return ['setpriv', f'--reuid={user.pw_uid}', f'--regid={user.pw_gid}', '--init-groups', '--'] + argv

    def _make_loop_device(self):
        image = os.path.join(SCRATCH, 'disk.img')
        mbr_image(image, 16 * 1024 * 1024)
        self.loop = run(['losetup', '--find', '--show', image]).strip()
        # Held open with the flag that detaches it on the last close: should this process be
        # killed before stop(), the device goes with it.
        self.loop_fd = os.open(self.loop, os.O_RDONLY | os.O_CLOEXEC)
        info = bytearray(fcntl.ioctl(self.loop_fd, LOOP_GET_STATUS64, bytes(LOOP_INFO64.size)))
        fields = list(LOOP_INFO64.unpack(info))
        fields[8] |= LO_FLAGS_AUTOCLEAR
        fcntl.ioctl(self.loop_fd, LOOP_SET_STATUS64, LOOP_INFO64.pack(*fields))

    def start_polkit(self):
        self.polkit = self._spawn('polkitd', ['/usr/lib/polkit-1/polkitd', '--no-debug'],
                                  sandbox.without_preload(os.environ))
        self._wait_for_name(self.system, POLKIT_NAME)

    def restart_polkit(self):
        self._end(self.polkit)
        self._wait_for_name(self.system, POLKIT_NAME, owned=False)
        self.start_polkit()

    def owner_pid(self, name):
        owner = self.system.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                      'GetNameOwner', GLib.Variant('(s)', (name,)), GLib.VariantType('(s)'),
                                      Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        return self.system.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                     'GetConnectionUnixProcessID', GLib.Variant('(s)', (owner,)),
                                     GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]

    def stop_helper(self):
        """Ends the helper that the bus started, by its pid, if it runs."""
        if self.system is None or not self.has_owner(self.system, HELPER_NAME):
            return
        pid = self.owner_pid(HELPER_NAME)
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 30
        while os.path.exists(f'/proc/{pid}') and process_state(pid) != 'Z':
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                raise SandboxError(f'the helper (pid {pid}) did not stop within 30 s of SIGTERM')
            time.sleep(0.02)

    def stop(self):
        errors = []
        for step in (self.stop_helper, self._stop_processes, self._detach_loop_device):
            try:
                step()
            except Exception as error:  # every step is tried; the first failure is reported
                errors.append(error)
        self.testbed = None
        reap_orphans()
        if errors:
            raise errors[0]

    def _detach_loop_device(self):
        if self.loop is None:
            return
        loop, self.loop = self.loop, None
        try:
            run(['losetup', '--detach', loop])
        finally:
            if self.loop_fd is not None:
                os.close(self.loop_fd)  # the last close: the kernel lets go of the device now
                self.loop_fd = None
        backing_file = f'/sys/block/{os.path.basename(loop)}/loop/backing_file'
        deadline = time.monotonic() + 10
        while os.path.exists(backing_file):
            if time.monotonic() > deadline:
                raise SandboxError(f'{loop} is still attached 10 s after losetup --detach')
            time.sleep(0.02)


def process_state(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0]
    except (FileNotFoundError, IndexError):
        return None


def process_uid(pid):
    with open(f'/proc/{pid}/status') as f:
        return int(re.search(r'^Uid:\s+(\d+)', f.read(), re.M).group(1))


def reap_orphans():
    """As the namespace's first process, collect the exit of whatever was left to it."""
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                return
        except ChildProcessError:
            return


# ---- calls to the helper --------------------------------------------------------------------

def perform_action(connection, device_name, arguments=None, action=ACTION):
    """(error name or None, reply) of one performAction call of action for device_name."""
    if arguments is None:
        arguments = {'deviceName': GLib.Variant('s', device_name)}
    try:
        reply = connection.call_sync(HELPER_NAME, '/', HELPER_NAME, 'performAction',
                                     GLib.Variant('(sa{sv}a{sv})', (action, arguments, {})),
                                     GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, 120000, None)
    except GLib.Error as error:
        return Gio.DBusError.get_remote_error(error), error.message
    reply = reply.unpack()[0]
    if isinstance(reply.get('data'), (bytes, bytearray, list)):  # a read's report is bytes, a self-test's text
        reply['data'] = bytes(reply['data']).decode()
    return None, reply


def selftest_arguments(device_name, test):
    return {'deviceName': GLib.Variant('s', device_name), 'test': GLib.Variant('s', test)}


def user_call(device_name, member=None):
    """`test_platform.py call NAME [MEMBER]`, run as the test's user: the outcome as JSON, with
    the seconds the call took. MEMBER "selftest" asks for a short self-test instead of a read."""
    connection = Processes._connect(SYSTEM_BUS)
    if member == 'selftest':
        error, reply = perform_action(connection, None, selftest_arguments(device_name, 'short'), SELFTEST_ACTION)
        print(json.dumps([error, reply]))
        return 0
    if member:  # of org.freedesktop.DBus.Properties, which the bus policy does not open
        try:
            connection.call_sync(HELPER_NAME, '/', 'org.freedesktop.DBus.Properties', member,
                                 GLib.Variant('(s)', (HELPER_NAME,)), None, Gio.DBusCallFlags.NONE, 30000, None)
            print(json.dumps([None, 'answered']))
        except GLib.Error as error:
            print(json.dumps([Gio.DBusError.get_remote_error(error), error.message]))
        return 0
    started = time.monotonic()
    error, reply = perform_action(connection, device_name)
    print(json.dumps([error, reply, time.monotonic() - started]))
    return 0


AGENT_XML = f'''<node><interface name="{AGENT_INTERFACE}">
  <method name="BeginAuthentication">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{{ss}}" direction="in"/><arg type="s" direction="in"/><arg type="a(sa{{sv}})" direction="in"/>
  </method>
  <method name="CancelAuthentication"><arg type="s" direction="in"/></method>
</interface></node>'''


def user_attack(device_name):
    """`test_platform.py attack NAME`, run as the attacker: registers a polkit agent for this process
    that never answers (polkit asks it to authenticate each check of its user and waits), then
    sends ATTACK_CALLS interactive calls for NAME on each of ATTACK_CONNECTIONS connections, and
    as many again on each SIGUSR1. After every event it prints its tallies as a line of JSON:
    the calls answered, by error name ("" for a report), the authentications polkit began and
    cancelled, and the most it had going at once. SIGTERM ends it, and its connections with it."""
    loop = GLib.MainLoop()
    tally = {'answers': {}, 'begun': 0, 'cancelled': 0, 'most_going': 0}
    waiting = []  # the authentications begun, never answered

    def report():
        print(json.dumps(tally), flush=True)

    agent_bus = Processes._connect(SYSTEM_BUS)

    def agent_method(_connection, _sender, _path, _interface, method, _parameters, invocation):
        if method == 'BeginAuthentication':
            tally['begun'] += 1
            tally['most_going'] = max(tally['most_going'], tally['begun'] - tally['cancelled'])
            waiting.append(invocation)
        else:
            tally['cancelled'] += 1
            invocation.return_value(None)
        report()

    agent_bus.register_object(AGENT_PATH, Gio.DBusNodeInfo.new_for_xml(AGENT_XML).interfaces[0], agent_method,
                              None, None)
    with open('/proc/self/stat') as f:
        start_time = int(f.read().rsplit(')', 1)[1].split()[19])
    subject = ('unix-process', {'pid': GLib.Variant('u', os.getpid()), 'start-time': GLib.Variant('t', start_time),
                                'uid': GLib.Variant('i', os.getuid())})
    agent_bus.call_sync(POLKIT_NAME, '/org/freedesktop/PolicyKit1/Authority', 'org.freedesktop.PolicyKit1.Authority',
                        'RegisterAuthenticationAgent', GLib.Variant('((sa{sv})ss)', (subject, 'C', AGENT_PATH)),
                        None, Gio.DBusCallFlags.NONE, 30000, None)

    connections = [Processes._connect(SYSTEM_BUS) for _ in range(ATTACK_CONNECTIONS)]
    arguments = GLib.Variant('(sa{sv}a{sv})', (ACTION, {'deviceName': GLib.Variant('s', device_name)}, {}))

    def answered(connection, result):
        try:
            connection.call_finish(result)
            name = ''
        except GLib.Error as error:
            name = Gio.DBusError.get_remote_error(error) or error.message
        tally['answers'][name] = tally['answers'].get(name, 0) + 1
        report()

    def attack():
        for connection in connections:
            for _ in range(ATTACK_CALLS):
                connection.call(HELPER_NAME, '/', HELPER_NAME, 'performAction', arguments, GLib.VariantType('(a{sv})'),
                                Gio.DBusCallFlags.ALLOW_INTERACTIVE_AUTHORIZATION, 600000, None, answered)
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, attack)
    report()
    attack()
    loop.run()
    return 0


# ---- the tests -------------------------------------------------------------------------------

def normalised(report):
    """A JSON report without what differs between two runs: the time, and the command line (the
    helper's run asks for the text report in the JSON report too)."""
    report = json.loads(report)
    report.pop('local_time', None)
    report.get('smartctl', {}).pop('argv', None)
    return report


def reference(device):
    """What the real smartctl says about device, run as the helper runs it: (status, JSON, text)."""
    env = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'LC_ALL': 'C'}
    json_run = subprocess.run([SMARTCTL, '--all', '--json=c', device], executable=REAL_SMARTCTL, env=env,
                              capture_output=True, text=True, timeout=120)
    text_run = subprocess.run([SMARTCTL, '--all', device], executable=REAL_SMARTCTL, env=env,
                              capture_output=True, text=True, timeout=120)
    return json_run.returncode, json_run.stdout, text_run.stdout


def without_time(text):
    return [line for line in text.splitlines() if not line.startswith('Local Time is:')]


class Attacker:
    """The attacker's process and the latest tallies it printed."""

    def __init__(self, process):
        self.process = process
        self.tally = None
        self._lines = []
        self._partial = b''

    def wait_for(self, condition, timeout):
        """Takes the tallies in the order they came, for up to timeout seconds, until condition
        holds for one; whether it did."""
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while self.tally is None or not condition(self.tally):
            if self._lines:
                self.tally = json.loads(self._lines.pop(0))
                continue
            remaining = deadline - time.monotonic()
            if remaining < 0 or not select.select([fd], [], [], remaining)[0]:
                return False
            data = os.read(fd, 65536)
            if not data:
                return False  # it ended
            *self._lines, self._partial = (self._partial + data).split(b'\n')
        return True

    def attack_again(self):
        os.kill(self.process.pid, signal.SIGUSR1)


class RealPlatform(unittest.TestCase):
    platform = None  # set by main()

    @classmethod
    def setUpClass(cls):
        cls.p = cls.platform

    def call_as_user(self, device_name, member=None, timed=False):
        """(error name or None, reply) of the user's call, and with timed the seconds it took."""
        call = [sys.executable, os.path.abspath(__file__), 'call', device_name] + ([member] if member else [])
        argv = self.p.as_user(call)
        result = subprocess.run(argv, env=self.p.user_env, capture_output=True, text=True, timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)
        outcome = tuple(json.loads(result.stdout))
        return outcome if timed or len(outcome) == 2 else outcome[:2]

    def allow_user(self):
        """A polkit rule that lets the test's user read SMART data; polkitd restarted to read it.
        Returns what undoes both."""
        with open(RULES, 'w') as f:
            f.write('// Written by the system test, in its throwaway /etc.\n'
                    'polkit.addRule(function(action, subject) {\n'
                    f'    if (action.id == "{ACTION}" && subject.user == "{USER}")\n'
                    '        return polkit.Result.YES;\n'
                    '});\n')
        self.p.restart_polkit()

        def undo():
            os.unlink(RULES)
            self.p.restart_polkit()
        return undo

    def test_installed_where_packages_and_services_look(self):
        self.assertTrue(self.p.installed)
        self.assertEqual([path for path in self.p.installed if path.startswith('/usr/local/')], [])
        layout = [path.format(qt=qt_major(self.p.build_dir)) for path in LAYOUT]
        for path in layout:
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(path), f'{path} is not installed')
        # Each file, known by its name and folder ("man1/hubd5.1"), is installed there or nowhere.
        def key(path):
            return tuple(path.split('/')[-2:])
        installed = {os.path.realpath(path) for path in self.p.installed}
        for path in layout + LAYOUT_WHEN_INSTALLED:
            with self.subTest(path=path):
                places = sorted(p for p in installed if key(p) == key(path))
                self.assertIn(places, ([], [os.path.realpath(path)]))
        with open(ACTIVATION) as f:
            self.assertIn(f'Exec={HELPER}', f.read().splitlines())

    def test_polkit_knows_the_action_with_the_policy_defaults(self):
        # polkitd runs as its own user, as on a booted system.
        self.assertEqual(process_uid(self.p.polkit.pid), pwd.getpwnam('polkitd').pw_uid)
        defaults = xml.dom.minidom.parse(POLICY).getElementsByTagName('defaults')[0]
        expected = {tag: defaults.getElementsByTagName('allow_' + tag)[0].firstChild.data.strip()
                    for tag in ('any', 'inactive', 'active')}
        output = run(['pkaction', '--action-id', ACTION, '--verbose'])
        shown = dict(re.findall(r'^\s*implicit (any|inactive|active):\s*(\S+)', output, re.M))
        self.assertEqual(shown, expected, output)
        self.assertEqual(expected, {'any': 'auth_admin', 'inactive': 'auth_admin', 'active': 'yes'})
        self.assertIn('Read SMART data of storage devices', output)

    def test_root_call_starts_the_installed_helper_for_real_devices(self):
        self.p.stop_helper()
        self.assertFalse(self.p.has_owner(self.p.system, HELPER_NAME))
        for device in (self.p.disk, self.p.loop):
            with self.subTest(device=device):
                status, json_report, text_report = reference(device)
                runs = len(self.p.smartctl_runs())
                error, reply = perform_action(self.p.system, os.path.basename(device))
                self.assertIsNone(error, reply)
                # Started by the bus from the installed activation file: the installed program, as root.
                pid = self.p.owner_pid(HELPER_NAME)
                self.assertEqual(os.readlink(f'/proc/{pid}/exe'), HELPER)
                self.assertEqual(process_uid(pid), 0)
                self.assertEqual(reply['exitCode'], status)
                self.assertEqual(normalised(reply['data']), normalised(json_report))
                # The text report from the one run, as the plain-text run prints it.
                self.assertEqual(without_time(reply['cliData']), without_time(text_report))
                self.assertEqual(self.p.smartctl_runs()[runs:], [f'--all --json=co {device}'])

    def test_polkit_decides_for_a_user_without_session(self):
        disk = self.p.disk
        runs = len(self.p.smartctl_runs())
        error, message = self.call_as_user(os.path.basename(disk))
        self.assertEqual(error, ERROR + 'NotAuthorized', message)
        self.assertEqual(self.p.smartctl_runs()[runs:], [])

        undo = self.allow_user()
        try:
            error, reply = self.call_as_user(os.path.basename(disk))
            self.assertIsNone(error, reply)
            status, json_report, _text = reference(disk)
            self.assertEqual(reply['exitCode'], status)
            self.assertEqual(normalised(reply['data']), normalised(json_report))
            self.assertEqual(self.p.smartctl_runs()[runs:], [f'--all --json=co {disk}'])
        finally:
            undo()
        error, message = self.call_as_user(os.path.basename(disk))
        self.assertEqual(error, ERROR + 'NotAuthorized', message)

    def test_selftest_action_on_the_real_polkit(self):
        defaults = xml.dom.minidom.parse(POLICY).getElementsByTagName('defaults')[1]
        output = run(['pkaction', '--action-id', SELFTEST_ACTION, '--verbose'])
        shown = dict(re.findall(r'^\s*implicit (any|inactive|active):\s*(\S+)', output, re.M))
        self.assertEqual(shown, {'any': 'auth_admin', 'inactive': 'auth_admin', 'active': 'auth_admin_keep'}, output)
        self.assertEqual(shown['active'], defaults.getElementsByTagName('allow_active')[0].firstChild.data.strip())

        disk = self.p.disk
        name = os.path.basename(disk)
        runs = len(self.p.smartctl_runs())
        error, message = self.call_as_user(name, 'selftest')
        self.assertEqual(error, ERROR + 'NotAuthorized', message)
        # A rule that lets the user read does not let them test.
        undo = self.allow_user()
        try:
            error, message = self.call_as_user(name, 'selftest')
            self.assertEqual(error, ERROR + 'NotAuthorized', message)
        finally:
            undo()
        self.assertEqual(self.p.smartctl_runs()[runs:], [])

        # Root is allowed; the machine's disk refuses the test, and the reply is smartctl's own.
        env = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'LC_ALL': 'C'}
        own = subprocess.run([SMARTCTL, '--json=c', '-t', 'short', disk], executable=REAL_SMARTCTL, env=env,
                             capture_output=True, text=True, timeout=120)
        error, reply = perform_action(self.p.system, None, selftest_arguments(name, 'short'), SELFTEST_ACTION)
        self.assertIsNone(error, reply)
        self.assertEqual(reply['exitCode'], own.returncode)
        self.assertEqual(normalised(reply['data']), normalised(own.stdout))
        self.assertEqual(self.p.smartctl_runs()[runs:], [f'--json=c -t short {disk}'])
        for test in ('quick', '', 'short -X'):
            with self.subTest(test=test):
                error, message = perform_action(self.p.system, None, selftest_arguments(name, test), SELFTEST_ACTION)
                self.assertEqual(error, ERROR + 'InvalidArgument', message)
        self.assertEqual(len(self.p.smartctl_runs()), runs + 1)

    def test_bus_reads_the_installed_policy(self):
        # The system bus reads its policies from the system.d folder beside its system.conf, where
        # ours is installed; the helper could not even own its name without it (see the root
        # call). For callers it opens performAction and nothing of the object's properties.
        config = xml.dom.minidom.parse(os.path.join(os.path.dirname(BUS_POLICY), '..', 'system.conf'))
        self.assertIn('system.d', [node.firstChild.data for node in config.getElementsByTagName('includedir')])
        name = os.path.basename(self.p.disk)
        error, message = self.call_as_user(name, 'GetAll')
        self.assertEqual(error, 'org.freedesktop.DBus.Error.AccessDenied', message)
        error, message = self.call_as_user(name)
        self.assertEqual(error, ERROR + 'NotAuthorized', message)

    def test_bad_device_names_are_refused(self):
        runs = len(self.p.smartctl_runs())
        cases = {
            'empty': '',
            'path': self.p.disk,
            'relative path': '..' + self.p.disk,
            'dot dot': '..',
            'option': '-a',
            'long option': '--scan',
            'symbolic link': 'stdin',
            'character device': 'null',
            'folder': 'shm',
            'absent': 'nosuchdisk',
        }
        for case, name in cases.items():
            with self.subTest(case=case, name=name):
                error, message = perform_action(self.p.system, name)
                self.assertEqual(error, ERROR + 'InvalidArgument', message)
        for case, arguments in {'no name': {}, 'not a string': {'deviceName': GLib.Variant('i', 7)}}.items():
            with self.subTest(case=case):
                error, message = perform_action(self.p.system, None, arguments)
                self.assertEqual(error, ERROR + 'InvalidArgument', message)
        self.assertEqual(self.p.smartctl_runs()[runs:], [])

    def start_monitor(self, label):
        """hubd5 as the test's user, on a session bus of its own, with the loop device as udev
        would describe it in a testbed, its output in the log of label; the test's clean-up ends
        them. Returns hubd5 and a connection to its session bus."""
        # The kernel's own entries, and what blkid finds on it (udev's builtin does the same). The
        # testbed names the real node, which the helper opens outside it.
        name = os.path.basename(self.p.loop)
        major, minor = open(f'/sys/block/{name}/dev').read().split(':')
        properties = run(['blkid', '--probe', '--output', 'udev', self.p.loop]).split()
        self.assertIn('ID_PART_TABLE_TYPE=dos', properties)
        description = '\n'.join(
            [f'P: /devices/virtual/block/{name}', f'E: DEVNAME={self.p.loop}', 'E: DEVTYPE=disk', 'E: SUBSYSTEM=block',
             f'E: MAJOR={major}', f'E: MINOR={minor.strip()}']
            + ['E: ' + p for p in properties] + [f'A: size={open(f"/sys/block/{name}/size").read().strip()}', ''])
        testbed = UMockdev.Testbed.new()
        self.p.testbed = testbed
        self.addCleanup(setattr, self.p, 'testbed', None)  # its last reference: umockdev removes it
        self.assertTrue(testbed.add_from_string(description))
        for parent, dirs, files in os.walk(testbed.get_root_dir()):
            for entry in [parent] + [os.path.join(parent, e) for e in dirs + files]:
                os.lchown(entry, self.p.user.pw_uid, self.p.user.pw_gid)

        socket_dir = os.path.join(self.p.user_dir, 'session-bus')
        config = os.path.join(self.p.user_dir, 'session-bus.conf')
        with open(config, 'w') as f:
            f.write(sandbox.bus_config('session', socket_dir, users=['root']))
        bus = self.p._spawn('session-bus', self.p.as_user(['dbus-daemon', '--config-file=' + config, '--nofork',
                                                            '--print-address=1']), self.p.user_env,
                            stdout=subprocess.PIPE)
        self.addCleanup(self.end, bus)
        address = bus.stdout.readline().decode().strip()
        self.assertTrue(address, self.p._log_hint('session-bus'))
        session = self.p._connect(address)
        self.addCleanup(session.close_sync, None)

        env = dict(self.p.user_env, DBUS_SESSION_BUS_ADDRESS=address, UMOCKDEV_DIR=testbed.get_root_dir(),
                   LD_PRELOAD=sandbox.PRELOAD, QT_LOGGING_RULES='org.orvo.quorle.disks.debug=true')
        hubd5 = self.p._spawn(label, self.p.as_user([HUBD5]), env)
        self.addCleanup(self.end, hubd5)
        self.p._wait_for_name(session, HOST_NAME)
        return hubd5, session

    def monitor_dropped_its_report(self, hubd5, label):
        """Whether hubd5 read the loop device and dropped its report; it must still run."""
        self.assertIsNone(hubd5.poll(), self.log(label))
        return f'Invalid SMART data; skipping "{self.p.loop}"' in self.log(label)

    def test_hubd5_reads_a_real_device_and_drops_its_unusable_report(self):
        self.addCleanup(self.allow_user())
        runs = len(self.p.smartctl_runs())
        hubd5, session = self.start_monitor('hubd5')
        deadline = time.monotonic() + 120
        while not self.monitor_dropped_its_report(hubd5, 'hubd5'):
            self.assertLess(time.monotonic(), deadline, f'no dropped report in the log of hubd5:\n{self.log("hubd5")}')
            time.sleep(0.05)
        log = self.log('hubd5')
        # smartctl cannot tell what a loop device is: a command line error, no SMART status.
        self.assertIn('Command line error', log)
        self.assertNotIn('looks like we got no data back', log)
        self.assertEqual(self.p.smartctl_runs()[runs:], [f'--all --json=co {self.p.loop}'])
        objects = session.call_sync(HOST_NAME, '/modules/smart/devices', 'org.freedesktop.DBus.ObjectManager',
                                    'GetManagedObjects', None, GLib.VariantType('(a{oa{sa{sv}}})'),
                                    Gio.DBusCallFlags.NONE, 30000, None).unpack()[0]
        self.assertEqual(objects, {})
        self.assertEqual(self.p._end(hubd5), 0, self.log('hubd5'))

    def start_attacker(self):
        """The attacker's process, holding its checks (test_platform.py attack); the test's clean-up
        ends it."""
        env = dict(self.p.user_env, USER=ATTACKER, LOGNAME=ATTACKER)
        argv = self.p.as_user([sys.executable, os.path.abspath(__file__), 'attack', os.path.basename(self.p.disk)],
                              self.p.attacker)
        attacker = Attacker(self.p._spawn('attacker', argv, env, stdout=subprocess.PIPE))
        self.addCleanup(self.end, attacker.process)
        return attacker

    def test_a_user_holding_checks_keeps_nobody_else_out(self):
        # The test's user (and so its monitor) is let through by a rule; the attacker is asked to
        # authenticate as an administrator, by its own agent, which never answers.
        self.addCleanup(self.allow_user())
        attacker = self.start_attacker()
        all_calls = ATTACK_CALLS * ATTACK_CONNECTIONS
        refused = ERROR + 'LimitsExceeded'
        self.assertTrue(attacker.wait_for(lambda t: t['begun'] == ATTACK_CALLS and t['answers'] == {
            refused: all_calls - ATTACK_CALLS}, 60), attacker.tally)

        started = time.monotonic()
        error, reply = perform_action(self.p.system, os.path.basename(self.p.disk))
        root_seconds = time.monotonic() - started
        self.assertIsNone(error, reply)
        error, reply, user_seconds = self.call_as_user(os.path.basename(self.p.disk), timed=True)
        self.assertIsNone(error, reply)

        # The monitor, started now, reads its drive while the attack goes on, or at the latest
        # within a minute of the attacker leaving.
        runs = len(self.p.smartctl_runs())
        started = time.monotonic()
        hubd5, _session = self.start_monitor('hubd5-under-attack')
        while not self.monitor_dropped_its_report(hubd5, 'hubd5-under-attack') and time.monotonic() < started + 60:
            time.sleep(0.05)
        monitor_seconds = time.monotonic() - started
        during_attack = self.monitor_dropped_its_report(hubd5, 'hubd5-under-attack')
        # The attack went on all the while: its checks still held, nothing more answered.
        self.assertFalse(attacker.wait_for(lambda t: t['begun'] != ATTACK_CALLS or t['cancelled'] or sum(
            t['answers'].values()) != all_calls - ATTACK_CALLS, 0.5), attacker.tally)
        self.p._end(attacker.process)
        left = time.monotonic()
        while not during_attack and not self.monitor_dropped_its_report(hubd5, 'hubd5-under-attack'):
            self.assertLess(time.monotonic(), left + 60, self.log('hubd5-under-attack'))
            time.sleep(0.05)
        after_leaving = time.monotonic() - left
        self.assertIn(f'--all --json=co {self.p.loop}', self.p.smartctl_runs()[runs:])
        print(f'\n  under attack ({ATTACK_CALLS} checks held, {all_calls - ATTACK_CALLS} calls refused): root answered '
              f'in {root_seconds:.3f} s, the second user in {user_seconds:.3f} s; the monitor read its drive '
              + (f'{monitor_seconds:.2f} s after it started, during the attack' if during_attack else
                 f'{after_leaving:.2f} s after the attacker left'), flush=True)
        # Generous bounds: the figures printed are the measure.
        self.assertLess(root_seconds, 10)
        self.assertLess(user_seconds, 10)

    def test_helper_answers_root_after_rounds_of_polkit_time_outs(self):
        # A short time-out for polkit's answers, for the helper the bus starts (in the namespace's
        # activation file only).
        self.p.stop_helper()
        with open(ACTIVATION) as f:
            activation = f.read()

        def restore():
            self.p.stop_helper()
            with open(ACTIVATION, 'w') as f:
                f.write(activation)
        self.addCleanup(restore)
        with open(ACTIVATION, 'w') as f:
            f.write(activation.replace(f'Exec={HELPER}\n', f'Exec={HELPER} --polkit-timeout {POLKIT_ROUND_SECONDS}\n'))

        attacker = self.start_attacker()
        all_calls = ATTACK_CALLS * ATTACK_CONNECTIONS
        failed = ERROR + 'Failed'
        refused = ERROR + 'LimitsExceeded'

        def count(name):
            return attacker.tally['answers'].get(name, 0) if attacker.tally else 0
        # A round: the attacker sends its calls until it has had its share of checks given up.
        # polkit tells the helper and the agent that it let go of a check in no set order: a
        # round may find some of the share not given back yet, and sends again.
        sent = 0
        rounds = []
        for _ in range(POLKIT_ROUNDS):
            started = time.monotonic()
            before = (count(failed), count(refused))
            batches = 0
            while count(failed) < before[0] + ATTACK_CALLS and time.monotonic() < started + 20:
                if batches:
                    time.sleep(0.1)  # polkit's answers on their way to the helper
                if sent:
                    attacker.attack_again()
                sent += all_calls
                batches += 1
                self.assertTrue(attacker.wait_for(lambda t: sum(t['answers'].values()) == sent, 60), attacker.tally)
            rounds.append((count(failed) - before[0], count(refused) - before[1], batches, time.monotonic() - started))
            self.assertGreaterEqual(rounds[-1][0], ATTACK_CALLS, f'the rounds so far: {rounds}')
            if len(rounds) == 1:
                with open(f'/proc/{self.p.owner_pid(HELPER_NAME)}/cmdline') as f:
                    self.assertIn('--polkit-timeout', f.read().split('\0'))
        # polkit let go of every check the helper gave up, and never had more going than the
        # attacker's share.
        self.assertTrue(attacker.wait_for(lambda t: t['cancelled'] == t['begun'], 10), attacker.tally)
        self.assertEqual(attacker.tally['most_going'], ATTACK_CALLS)

        started = time.monotonic()
        error, reply = perform_action(self.p.system, os.path.basename(self.p.disk))
        root_seconds = time.monotonic() - started
        print(f'\n  rounds of polkit time-outs ({POLKIT_ROUND_SECONDS} s): '
              + '; '.join(f'{timed_out} timed out, {refused_now} refused, {batches} sending(s), {seconds:.2f} s'
                          for timed_out, refused_now, batches, seconds in rounds)
              + f'; then root answered in {root_seconds:.3f} s', flush=True)
        self.assertIsNone(error, reply)
        self.assertLess(root_seconds, 10)

    def end(self, process):
        """Stops a process that a test started, unless the test already did."""
        if process in self.p.processes:
            self.p._end(process)

    def log(self, label):
        if self.p.verbose:
            self.skipTest('with --verbose the output goes to the terminal')
        with open(os.path.join(self.p.dir, label + '.log'), errors='replace') as f:
            return f.read()


# ---- running ---------------------------------------------------------------------------------

def inside(options):
    """In the namespace: the platform up, the tests, everything down."""
    platform = Platform(options.build, options.verbose)
    # A signal ends the run through the finally below.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _frame: sys.exit(128 + received))
    started = time.monotonic()
    try:
        platform.start()
        print(f'system test: installed from {platform.installed_from}; set up in '
              f'{time.monotonic() - started:.1f} s', flush=True)
        RealPlatform.platform = platform
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(RealPlatform)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    except SandboxError as error:
        print(f'system test: {error}', file=sys.stderr)
        return 1
    finally:
        platform.stop()
        print(f'system test: {time.monotonic() - started:.1f} s in all', flush=True)


def main(argv):
    if argv[:1] == ['call'] and len(argv) in (2, 3):
        return user_call(*argv[1:])
    if argv[:1] == ['attack'] and len(argv) == 2:
        return user_attack(argv[1])
    parser = argparse.ArgumentParser(prog='test_platform.py', description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'), help='build folder (default: build)')
    parser.add_argument('--verbose', action='store_true', help="the services' output on the terminal")
    parser.add_argument('--inside', action='store_true', help=argparse.SUPPRESS)
    options = parser.parse_args(argv)
    options.build = os.path.abspath(options.build)
    if options.inside:
        return inside(options)

    if os.geteuid() != 0:
        print('system test skipped: it needs root (it mounts overlays and starts the system bus and polkit)')
        return SKIP
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print(f'system test: missing {", ".join(missing)} (scripts/test installs them)', file=sys.stderr)
        return 1
    # Its own mounts and processes: when it ends, however, the mounts go and every process it
    # started is killed with it.
    return subprocess.call(['unshare', '--mount', '--propagation', 'private', '--pid', '--fork', '--kill-child',
                            '--mount-proc', sys.executable, os.path.abspath(__file__), '--inside',
                            '--build', options.build] + (['--verbose'] if options.verbose else []))


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
