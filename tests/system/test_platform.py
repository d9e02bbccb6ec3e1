#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The installed project on the real platform services: the system bus, polkit and smartctl.

As root, in the throwaway system of realsystem.py (the project installed to /usr in a namespace of
its own, the real system bus and polkit daemon), shows that every file is where the system looks
for it and that they work together: polkit knows the action, the bus starts the installed helper
for root, which returns the real smartctl's report; a user without a session is refused unless a
polkit rule lets them through; bad device names are refused; hubd5, on a session bus of the
user's, reads a real block device and drops its unusable report; and a group of other users
without a session, whose polkit agents never answer, holding all the checks the helper lets them
have on many connections, keeps neither root, nor the first user, nor their monitor out, also
after rounds of polkit time-outs (the figures measured are printed). A server's packages
(diskhealth-helper and diskhealth-tools, installed alone first) need no Qt GUI, Qt Quick or X11
package or library, and their diskhealth metrics, as root, reads the drives through the real
helper into a file the node exporter serves.
Elsewhere than as root it says so and exits with 77, which CTest counts as skipped.

  test_platform.py [--build DIR] [--verbose]
"""
import argparse
import json
import os
import pwd
import re
import signal
import subprocess
import sys
import sysconfig
import time
import unittest
import xml.dom.minidom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realsystem  # noqa: E402
from realsystem import (  # noqa: E402
    ACTION, ACTIVATION, ERROR, HELPER, HELPER_NAME, INTERACTIVE_PER_USER, REAL_SMARTCTL, SELFTEST_ACTION,
    SERVER_PACKAGES, SMARTCTL, USER, Platform, SandboxError, perform_action, process_uid, qt_major, run, sandbox, selftest_arguments)
from sandbox import HOST_NAME  # noqa: E402
from gi.repository import Gio, GLib, UMockdev  # noqa: E402  (versions chosen by sandbox)

HUBD5 = '/usr/bin/hubd5'
POLICY = '/usr/share/polkit-1/actions/org.orvo.hubd.smart.policy'
BUS_POLICY = '/usr/share/dbus-1/system.d/org.orvo.hubd.smart.conf'
# Users without a session whose polkit agents never answer, calls on each of an attacker's
# connections, and its connections.
ATTACKERS = 3
ATTACK_CALLS = 4
ATTACK_CONNECTIONS = 2
# Rounds of polkit time-outs, each this short (the helper's --polkit-timeout).
POLKIT_ROUNDS = 6
POLKIT_ROUND_SECONDS = 1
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

# Packages and libraries of a desktop, which a server's packages must not pull in.
DESKTOP_PACKAGE = re.compile(r'^(libqt[56](gui|widgets|quick|qml|opengl|svg|xcb|wayland)|qml6?-module-|qt6-qpa-plugins|'
                             r'libx11|libxcb|libxkbcommon-x11|libgl1|libglx|libegl|libwayland|libgtk|libxext)')
DESKTOP_LIBRARY = re.compile(r'\blib(?:Qt[56](?:Gui|Widgets|Quick|Qml|OpenGL|Svg|XcbQpa|Wayland)\w*|X11|xcb|GL|GLX|EGL|'
                             r'OpenGL|wayland-\w+)\.so')


def deb_fields(deb):
    output = run(['dpkg-deb', '--field', deb, 'Package', 'Depends', 'Pre-Depends'])
    return dict(line.split(': ', 1) for line in output.splitlines() if ': ' in line)


def dependency_groups(field):
    """A Depends field as lists of alternatives' package names (versions and :any left out)."""
    return [[re.match(r'\s*([^\s(:]+)', alternative).group(1) for alternative in group.split('|')]
            for group in field.split(',') if group.strip()]


def dependency_names(field):
    return [name for group in dependency_groups(field) for name in group]


def installed_packages():
    """{name: (Depends and Pre-Depends, [what it provides])} of the packages dpkg has installed."""
    output = run(['dpkg-query', '-W', '-f', '${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n'])
    installed = {}
    for line in output.splitlines():
        name, status, depends, provides = line.split('\t')
        if status.startswith('ii'):
            installed[name] = (depends, dependency_names(provides))
    return installed


def dependency_closure(packages, installed):
    """(every package that packages ({name: fields}) need, through Depends and Pre-Depends, each
    group of alternatives resolved to the first that is installed or provided; the groups that
    nothing installed satisfies)."""
    provider = {}
    for name, (_depends, provides) in installed.items():
        provider.setdefault(name, name)
        for virtual in provides:
            provider.setdefault(virtual, name)
    fields = {name: f'{f.get("Depends", "")}, {f.get("Pre-Depends", "")}' for name, f in packages.items()}
    needed, unresolved, queue = set(), [], list(packages)
    while queue:
        name = queue.pop()
        if name in needed:
            continue
        needed.add(name)
        depends = fields[name] if name in fields else installed[name][0]
        for group in dependency_groups(depends):
            chosen = next((provider[alternative] for alternative in group if alternative in provider), None)
            if chosen is None:
                unresolved.append(' | '.join(group))
            else:
                queue.append(chosen)
    return needed - set(packages), unresolved


NODE_EXPORTER = '/usr/bin/prometheus-node-exporter'
# In a network namespace of its own: the port is that namespace's, never the machine's.
NODE_EXPORTER_SCRAPE = r"""
ip link set lo up
"$0" --web.listen-address=127.0.0.1:9100 --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$1" 2>/dev/null &
for _ in $(seq 100); do
    if curl --silent --fail http://127.0.0.1:9100/metrics; then kill $!; exit 0; fi
    sleep 0.1
done
kill $!
exit 1
"""


def node_exporter_metrics(folder):
    """What the node exporter serves with its textfile collector on folder."""
    if not os.access(NODE_EXPORTER, os.X_OK):
        raise unittest.SkipTest(f'{NODE_EXPORTER} is not installed')
    return run(['unshare', '--net', 'bash', '-c', NODE_EXPORTER_SCRAPE, NODE_EXPORTER, folder])


def samples(text):
    """{(family, sorted labels): value} of a text in the Prometheus format, which the node exporter
    writes anew (labels sorted, numbers in its own form)."""
    found = {}
    for line in text.splitlines():
        match = re.match(r'^(\w+)(?:\{(.*)\})? (\S+)$', line)
        if match:
            labels = tuple(sorted(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', match.group(2) or '')))
            found[match.group(1), labels] = float(match.group(3))
    return found


def is_elf_program(path):
    if not os.path.isfile(path) or os.path.islink(path) or not os.access(path, os.X_OK):
        return False
    with open(path, 'rb') as f:
        return f.read(4) == b'\x7fELF'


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


class RealPlatform(unittest.TestCase):
    platform = None  # set by main()

    @classmethod
    def setUpClass(cls):
        cls.p = cls.platform
        cls.attackers = [cls.p.add_user(f'diskhealth-attacker{i}') for i in range(ATTACKERS)]

    def call_as_user(self, device_name, member=None, timed=False):
        """(error name or None, reply) of the user's call, and with timed the seconds it took."""
        call = [sys.executable, realsystem.SCRIPT, 'call', device_name] + ([member] if member else [])
        argv = self.p.as_user(call)
        result = subprocess.run(argv, env=self.p.user_env, capture_output=True, text=True, timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)
        outcome = tuple(json.loads(result.stdout))
        return outcome if timed or len(outcome) == 2 else outcome[:2]

    def allow_user(self):
        """A polkit rule that lets the test's user read SMART data. Returns what undoes it."""
        return self.p.allow_reads([USER])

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

    def loop_testbed(self, owner=None):
        """A umockdev testbed with the loop device as udev would describe it, owned by owner (a
        passwd entry; root when None); the test's clean-up removes it."""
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
        if owner:
            for parent, dirs, files in os.walk(testbed.get_root_dir()):
                for entry in [parent] + [os.path.join(parent, e) for e in dirs + files]:
                    os.lchown(entry, owner.pw_uid, owner.pw_gid)
        return testbed

    def start_monitor(self, label):
        """hubd5 as the test's user, on a session bus of its own, with the loop device as udev
        would describe it in a testbed, its output in the log of label; the test's clean-up ends
        them. Returns hubd5 and a connection to its session bus."""
        testbed = self.loop_testbed(self.p.user)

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

    def server_packages(self):
        """{name: fields} of the server's .deb files; skips the test when the install was not
        from packages."""
        if not all(name in self.p.debs for name in SERVER_PACKAGES):
            self.skipTest(f'installed from {self.p.installed_from}, not from packages (scripts/package)')
        return {name: deb_fields(self.p.debs[name]) for name in SERVER_PACKAGES}

    def test_server_packages_need_no_desktop(self):
        # They installed alone first (realsystem.Platform._install); here, everything they depend
        # on, resolved against what dpkg has installed, as apt would choose on this machine.
        packages = self.server_packages()
        installed = installed_packages()
        needed, unresolved = dependency_closure(packages, installed)
        self.assertEqual(unresolved, [])
        qt = qt_major(self.p.build_dir)
        self.assertEqual(sorted(name for name in needed if DESKTOP_PACKAGE.match(name)), [],
                         'pulled in by ' + ', '.join(sorted(packages)))
        # Of Qt, they name Core and D-Bus alone, of the build's Qt.
        direct = {name for fields in packages.values() for name in dependency_names(fields.get('Depends', ''))}
        qt_direct = {re.sub(r'^libqt\d(\D+)\d.*$', r'\1', name) for name in direct if name.startswith('libqt')}
        self.assertEqual(qt_direct, {'core', 'dbus'}, sorted(direct))
        for part in ('core', 'dbus'):
            self.assertTrue([name for name in needed if re.match(rf'libqt{qt}{part}\d', name)], sorted(needed))
        # Every program they install, as the dynamic linker resolves it.
        programs = [path for name in SERVER_PACKAGES for path in run(['dpkg', '-L', name]).splitlines()
                    if is_elf_program(path)]
        self.assertIn('/usr/bin/diskhealth', programs)
        self.assertIn(HELPER, programs)
        for program in programs:
            with self.subTest(program=program):
                libraries = run(['ldd', program])
                self.assertNotIn('not found', libraries)
                self.assertEqual(DESKTOP_LIBRARY.findall(libraries), [], libraries)
                self.assertIn(f'libQt{qt}Core.so', libraries)

    def test_metrics_read_the_drives_through_the_real_helper(self):
        # As the metrics unit runs it: root, no session, the system bus; the drive is the loop
        # device with its partition table, which udev's records (the testbed) describe.
        self.p.stop_helper()
        testbed = self.loop_testbed()
        runs = len(self.p.smartctl_runs())
        env = dict(sandbox.without_preload(os.environ), UMOCKDEV_DIR=testbed.get_root_dir(), LD_PRELOAD=sandbox.PRELOAD,
                   LC_ALL='C.UTF-8')
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        env.pop('DBUS_SYSTEM_BUS_ADDRESS', None)
        # Into a folder of root's, as the node exporter's is.
        folder = os.path.join(self.p.dir, 'node-exporter')
        os.makedirs(folder, mode=0o755, exist_ok=True)
        output = os.path.join(folder, 'diskhealth.prom')
        result = subprocess.run(['/usr/bin/diskhealth', 'metrics', '--output', output], env=env, capture_output=True,
                                text=True, timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output) as f:
            text = f.read()
        # The bus started the helper, the one that runs smartctl, on the drive.
        self.assertTrue(any(run_.endswith(' ' + self.p.loop) for run_ in self.p.smartctl_runs()[runs:]),
                        self.p.smartctl_runs()[runs:])
        # smartctl cannot tell what a loop device is: read, but no usable report, and why.
        labels = f'device="{self.p.loop}"'
        lines = text.splitlines()
        self.assertTrue([line for line in lines if line.startswith('diskhealth_read_ok{' + labels)
                         and line.endswith(' 0')], text)
        self.assertTrue([line for line in lines if line.startswith('diskhealth_read_error_info{' + labels)], text)
        self.assertNotIn('diskhealth_warning_above_baseline', text)
        # And the node exporter serves them, on a loopback of its own.
        served = node_exporter_metrics(folder)
        self.assertIn('node_textfile_scrape_error 0', served)
        ours = samples(text)
        self.assertTrue(ours)
        self.assertEqual({key: value for key, value in samples(served).items() if key[0].startswith('diskhealth_')},
                         ours)

    def start_attacker(self, user):
        """user's process, holding its checks (realsystem.py attack); the test's clean-up ends it."""
        attacker = self.p.start_attacker(user, os.path.basename(self.p.disk), ATTACK_CALLS, ATTACK_CONNECTIONS)
        self.addCleanup(self.end, attacker.process)
        return attacker

    def test_a_group_of_users_holding_checks_keeps_nobody_else_out(self):
        # The test's user (and so its monitor) is let through by a rule; the attackers are asked
        # to authenticate as an administrator, each by its own agent, which never answers.
        self.addCleanup(self.allow_user())
        attackers = [self.start_attacker(user) for user in self.attackers]
        all_calls = ATTACK_CALLS * ATTACK_CONNECTIONS
        refused = ERROR + 'LimitsExceeded'

        def holding(tally):
            return tally['begun'] == INTERACTIVE_PER_USER and tally['answers'] == {refused: all_calls - INTERACTIVE_PER_USER}
        for attacker in attackers:
            self.assertTrue(attacker.wait_for(holding, 60), attacker.tally)

        started = time.monotonic()
        error, reply = perform_action(self.p.system, os.path.basename(self.p.disk))
        root_seconds = time.monotonic() - started
        self.assertIsNone(error, reply)
        error, reply, user_seconds = self.call_as_user(os.path.basename(self.p.disk), timed=True)
        self.assertIsNone(error, reply)

        # The monitor, started now, reads its drive while the attack goes on, or at the latest
        # within a minute of the attackers leaving.
        runs = len(self.p.smartctl_runs())
        started = time.monotonic()
        hubd5, _session = self.start_monitor('hubd5-under-attack')
        while not self.monitor_dropped_its_report(hubd5, 'hubd5-under-attack') and time.monotonic() < started + 60:
            time.sleep(0.05)
        monitor_seconds = time.monotonic() - started
        during_attack = self.monitor_dropped_its_report(hubd5, 'hubd5-under-attack')
        # The attack went on all the while: its checks still held, nothing more answered.
        for attacker in attackers:
            self.assertFalse(attacker.wait_for(lambda t: not holding(t) or t['cancelled'], 0.2), attacker.tally)
        for attacker in attackers:
            self.p._end(attacker.process)
        left = time.monotonic()
        while not during_attack and not self.monitor_dropped_its_report(hubd5, 'hubd5-under-attack'):
            self.assertLess(time.monotonic(), left + 60, self.log('hubd5-under-attack'))
            time.sleep(0.05)
        after_leaving = time.monotonic() - left
        self.assertIn(f'--all --json=co {self.p.loop}', self.p.smartctl_runs()[runs:])
        held = INTERACTIVE_PER_USER * len(attackers)
        print(f'\n  under attack ({len(attackers)} users, {held} checks held, {all_calls * len(attackers) - held} '
              f'calls refused): root answered in {root_seconds:.3f} s, the test\'s user in {user_seconds:.3f} s; '
              'the monitor read its drive '
              + (f'{monitor_seconds:.2f} s after it started, during the attack' if during_attack else
                 f'{after_leaving:.2f} s after the attackers left'), flush=True)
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

        attacker = self.start_attacker(self.attackers[0])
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
            while count(failed) < before[0] + INTERACTIVE_PER_USER and time.monotonic() < started + 20:
                if batches:
                    time.sleep(0.1)  # polkit's answers on their way to the helper
                if sent:
                    attacker.attack_again()
                sent += all_calls
                batches += 1
                self.assertTrue(attacker.wait_for(lambda t: sum(t['answers'].values()) == sent, 60), attacker.tally)
            rounds.append((count(failed) - before[0], count(refused) - before[1], batches, time.monotonic() - started))
            self.assertGreaterEqual(rounds[-1][0], INTERACTIVE_PER_USER, f'the rounds so far: {rounds}')
            if len(rounds) == 1:
                with open(f'/proc/{self.p.owner_pid(HELPER_NAME)}/cmdline') as f:
                    self.assertIn('--polkit-timeout', f.read().split('\0'))
        # polkit let go of every check the helper gave up, and never had more going than the
        # attacker's share.
        self.assertTrue(attacker.wait_for(lambda t: t['cancelled'] == t['begun'], 10), attacker.tally)
        self.assertEqual(attacker.tally['most_going'], INTERACTIVE_PER_USER)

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
    parser = argparse.ArgumentParser(prog='test_platform.py', description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(realsystem.ROOT, 'build'), help='build folder (default: build)')
    parser.add_argument('--verbose', action='store_true', help="the services' output on the terminal")
    parser.add_argument('--inside', action='store_true', help=argparse.SUPPRESS)
    options = parser.parse_args(argv)
    options.build = os.path.abspath(options.build)
    if options.inside:
        return inside(options)
    return realsystem.enter_namespace(__file__, ['--build', options.build] + (['--verbose'] if options.verbose else []))


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
