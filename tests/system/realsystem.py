#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The throwaway system of the system test and the helper's benchmark: the installed project on
the real system bus, polkit daemon and smartctl, and the users that call it.

As root, in a private mount and process namespace (enter_namespace(): unshare) whose /usr, /etc
and /var are overlays and whose /run is a fresh tmpfs, so that nothing of it lasts: Platform
installs the project to /usr (from the packages in build-deb/, or build-deb-qt6/ for a build on
Qt 6, when they are of this tree's version, a server's diskhealth-helper and diskhealth-tools
first and alone; else from the build folder), starts the real system
bus (dbus-daemon --system) and the real polkit daemon, and adds users without a session.
Run as a program, as one of those users, it is that user's side:

  realsystem.py call NAME [MEMBER]          one call to the helper, its outcome as JSON
  realsystem.py attack NAME CALLS CONNECTIONS
                                            a polkit agent that never answers, and CALLS
                                            interactive calls on each of CONNECTIONS
"""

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
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'scripts', 'lib'))
import sandbox  # noqa: E402
from sandbox import HELPER_NAME, ACTION, Processes, SandboxError  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402  (versions chosen by sandbox)

SCRIPT = os.path.abspath(__file__)
SKIP = 77
SCRATCH = '/run/diskhealth-system-test'  # on the namespace's own /run
SYSTEM_BUS = 'unix:path=/run/dbus/system_bus_socket'
POLKIT_NAME = 'org.freedesktop.PolicyKit1'
HELPER = '/usr/libexec/diskhealth-helper'
SMARTCTL = '/usr/sbin/smartctl'
REAL_SMARTCTL = SMARTCTL + '.real'
ACTIVATION = '/usr/share/dbus-1/system-services/org.orvo.hubd.smart.service'
RULES = '/etc/polkit-1/rules.d/50-diskhealth-system-test.rules'
SELFTEST_ACTION = 'org.orvo.hubd.smart.selftest'
USER = 'diskhealth-test'
AGENT_PATH = '/org/orvo/diskhealth/SilentAgent'
AGENT_INTERFACE = 'org.freedesktop.PolicyKit1.AuthenticationAgent'
# The helper's own numbers (helper/smartctlhelper.h): the checks a user may have waiting for
# interactive authorisation, and all users together.
INTERACTIVE_PER_USER = 2
INTERACTIVE_IN_ALL = 16
ERROR = HELPER_NAME + '.Error.'
# What a server without a desktop installs for the metrics: the command line and the helper.
SERVER_PACKAGES = ['diskhealth-helper', 'diskhealth-tools']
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


def package_name(deb):
    return subprocess.run(['dpkg-deb', '--field', deb, 'Package'], capture_output=True, text=True,
                          check=True).stdout.strip()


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
    """The system bus, polkit, a user without a session (USER, with folders of its own; more by
    add_user()), a loop device and the installed project, inside the namespace; stop() ends and
    removes them all, also after a failure half-way."""

    def __init__(self, build_dir, verbose):
        super().__init__(verbose)
        self.build_dir = build_dir
        self.dir = SCRATCH
        self.system = None
        self.polkit = None
        self.loop = None
        self.loop_fd = None
        self.user = None
        self.testbed = None
        self.installed_from = None
        self.debs = {}  # package name: .deb file, when installed from packages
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
        self.debs = {package_name(deb): deb for deb in debs}
        log = self._log('install')
        if debs:
            self.installed_from = 'packages ' + ' '.join(os.path.basename(deb) for deb in debs)
            # A server's packages first and alone, as on a machine without a desktop; then the rest.
            server = [self.debs[name] for name in SERVER_PACKAGES if name in self.debs]
            steps = [server, debs] if server else [debs]
            steps = [['apt-get', 'install', '-y', '-q', '--no-install-recommends'] + step for step in steps]
        else:
            prefix = cached(self.build_dir, 'CMAKE_INSTALL_PREFIX:PATH')
            if prefix != '/usr':
                raise SandboxError(f'{self.build_dir} is configured for the prefix {prefix}: configure it with '
                                   '-DCMAKE_INSTALL_PREFIX=/usr (scripts/test does)')
            self.installed_from = f'cmake --install {self.build_dir}'
            steps = [['cmake', '--install', self.build_dir]]
        for argv in steps:
            status = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    env=dict(os.environ, DEBIAN_FRONTEND='noninteractive')).returncode
            if status != 0:
                break
        if log:
            log.close()
        if status != 0:
            raise SandboxError(f'{" ".join(argv[:3])} of {self.installed_from} failed with status {status}'
                               f'{self._log_hint("install")}')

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

    @staticmethod
    def add_user(name):
        """A user of the namespace's /etc, without a session: its pwd entry."""
        run(['useradd', '--no-create-home', '--home-dir', '/nonexistent', '--shell', '/usr/sbin/nologin', name])
        return pwd.getpwnam(name)

    def _add_user(self):
        """The test's user, with folders of its own."""
        self.user = self.add_user(USER)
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

    def allow_reads(self, names):
        """A polkit rule that lets the users of names read SMART data; polkitd restarted to read
        it. Returns what undoes both."""
        with open(RULES, 'w') as f:
            f.write('// Written by the system test, in its throwaway /etc.\n'
                    'polkit.addRule(function(action, subject) {\n'
                    f'    if (action.id == "{ACTION}" && {json.dumps(list(names))}.indexOf(subject.user) >= 0)\n'
                    '        return polkit.Result.YES;\n'
                    '});\n')
        self.restart_polkit()

        def undo():
            os.unlink(RULES)
            self.restart_polkit()
        return undo

    def start_attacker(self, user, device_name, calls, connections):
        """user's process (a pwd entry) holding its checks (realsystem.py attack), labelled by its
        name: an Attacker."""
        env = dict(self.user_env, USER=user.pw_name, LOGNAME=user.pw_name)
        argv = self.as_user([sys.executable, SCRIPT, 'attack', device_name, str(calls), str(connections)], user)
        return Attacker(self._spawn(user.pw_name, argv, env, stdout=subprocess.PIPE))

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
    """`realsystem.py call NAME [MEMBER]`, run as the test's user: the outcome as JSON, with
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


def user_attack(device_name, calls, connections):
    """`realsystem.py attack NAME CALLS CONNECTIONS`, run as an attacker: registers a polkit agent
    for this process that never answers (polkit asks it to authenticate each check of its user and
    waits), then sends CALLS interactive calls for NAME on each of CONNECTIONS connections, and as
    many again on each SIGUSR1. After every event it prints its tallies as a line of JSON:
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

    connections = [Processes._connect(SYSTEM_BUS) for _ in range(connections)]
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
            for _ in range(calls):
                connection.call(HELPER_NAME, '/', HELPER_NAME, 'performAction', arguments, GLib.VariantType('(a{sv})'),
                                Gio.DBusCallFlags.ALLOW_INTERACTIVE_AUTHORIZATION, 600000, None, answered)
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, attack)
    report()
    attack()
    loop.run()
    return 0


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



# ---- entering and running -------------------------------------------------------------------

def enter_namespace(script, argv):
    """Runs script with argv (and --inside) in a namespace of its own mounts and processes: when
    it ends, however, the mounts go and every process it started is killed with it. As another
    user than root it says so and returns SKIP; else the script's exit status."""
    if os.geteuid() != 0:
        print(f'{os.path.basename(script)} skipped: it needs root (it mounts overlays and starts the system bus '
              'and polkit)')
        return SKIP
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print(f'{os.path.basename(script)}: missing {", ".join(missing)} (scripts/test installs them)', file=sys.stderr)
        return 1
    return subprocess.call(['unshare', '--mount', '--propagation', 'private', '--pid', '--fork', '--kill-child',
                            '--mount-proc', sys.executable, os.path.abspath(script), '--inside'] + argv)


def main(argv):
    if argv[:1] == ['call'] and len(argv) in (2, 3):
        return user_call(*argv[1:])
    if argv[:1] == ['attack'] and len(argv) == 4:
        return user_attack(argv[1], int(argv[2]), int(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
