#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""hubd5 with the monitor in the sandbox: start-up to published, idle wake-ups, memory.

Start to published: N simulated drives and a stand-in smartctl that takes DELAY ms per run. The
monitor reads one drive at a time, so no schedule can publish the last drive before
N x runs per read x DELAY ms; the target is 1.15 x N x one run (one smartctl run per read). The
runs per read are counted from the stand-in's log of its runs.

Overhead split: one more start-up with dbus-monitor on both private buses and the helper's
debug lines of its runs (org.orvo.hubd.smart.runs) on. Each read is cut into its steps from
the monitor's call to the helper to the monitor's next call (medians over the drives).

Idle: after start-up has settled, the context switches of all of hubd5's threads (voluntary and
not, from /proc/PID/task/*/status) over the idle period; zero means it never woke up.

Memory, in interleaved rounds, one process at a time, each settled: hubd5 with the monitor module
(16 and 512 drives), hubd5 without modules (same 16 drives), a bare Qt D-Bus process
(bench/bare_qtdbus), smartd watching no devices and udisksd on the sandbox's system bus with the same
drives (root only; in a mount namespace with the machine read-only). The main figures are dirty
pages (Private_Dirty + Shared_Dirty of /proc/PID/smaps_rollup), which no neighbour changes, and the
module's marginal cost (hubd5 with it minus hubd5 without it). Private (Private_Clean +
Private_Dirty) and proportional (Pss) figures count only what nobody else maps, so every process
runs against private copies of its libraries (LD_LIBRARY_PATH to a folder of the run); only the
dynamic loader stays shared, and the lines say which libraries did.
"""

import argparse
import collections
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'scripts', 'lib'))
import sandbox  # noqa: E402

from gi.repository import GLib  # noqa: E402

SMARTD = '/usr/sbin/smartd'
TARGET_RATIO = 1.15
RUN_TIMES_RULE = 'org.orvo.hubd.smart.runs.debug=true'


def context_switches(pid):
    total = 0
    for status in glob.glob(f'/proc/{pid}/task/*/status'):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(('voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches')):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


# The memory measures: their names, and the smaps fields each one adds up. Dirty pages are the
# process's own whoever else maps the same files (a page it wrote is never shared with a neighbour
# that did not write it); private and proportional are only true when nobody shares its
# libraries, so the benchmark measures them with private copies (PrivateLibraries).
MEASURES = {
    'dirty': ('Private_Dirty', 'Shared_Dirty'),
    'private': ('Private_Clean', 'Private_Dirty'),
    'pss': ('Pss',),
}


def memory_kb(pid):
    """{measure: kB} of the whole process."""
    fields = {}
    with open(f'/proc/{pid}/smaps_rollup') as f:
        for line in f:
            name, _, rest = line.partition(':')
            if rest.strip().endswith('kB'):
                fields[name] = int(rest.split()[0])
    return {measure: sum(fields.get(name, 0) for name in names) for measure, names in MEASURES.items()}


def memory_by_mapping(pid):
    """{measure: {what: kB}} from /proc/PID/smaps: a file's mappings together under its name,
    [heap], [stack], and the anonymous mappings, which hold the other threads' stacks and the
    malloc arenas of the threads but the main one."""
    mappings = {measure: collections.Counter() for measure in MEASURES}
    what = None
    with open(f'/proc/{pid}/smaps') as f:
        for line in f:
            fields = line.split()
            if '-' in fields[0] and not fields[0].endswith(':'):
                what = os.path.basename(fields[5]) if len(fields) > 5 else '[anonymous]'
                continue
            for measure, names in MEASURES.items():
                if fields[0].rstrip(':') in names:
                    mappings[measure][what] += int(fields[1])
    return mappings


def mapped_files(pid):
    """The paths of the shared objects the process maps."""
    paths = set()
    with open(f'/proc/{pid}/maps') as f:
        for line in f:
            fields = line.split()
            if len(fields) > 5 and '.so' in os.path.basename(fields[5]):
                paths.add(fields[5])
    return paths


def threads(pid):
    return len(os.listdir(f'/proc/{pid}/task'))


def median(values):
    return statistics.median(values)


class Published:
    """Counts InterfacesAdded of the monitor's object manager, with the time each one came."""

    def __init__(self, box):
        self.times = []
        box.session.signal_subscribe(sandbox.HOST_NAME, 'org.freedesktop.DBus.ObjectManager', 'InterfacesAdded',
                                     '/modules/smart/devices', None, 0, lambda *_: self.times.append(time.monotonic()))

    def wait_for(self, count, timeout):
        context = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while len(self.times) < count:
            if not context.iteration(False):
                time.sleep(0.001)
            if time.monotonic() > deadline:
                raise sandbox.SandboxError(f'only {len(self.times)} of {count} drives published in time')


def start_to_published(build, count, delay_ms, before_hubd5=None):
    """(seconds from hubd5's start to its last InterfacesAdded, the running sandbox)."""
    box = sandbox.Sandbox(build, drives=f'sata:{count}', smartctl_delay_ms=delay_ms, start_host=False)
    box.start()
    try:
        published = Published(box)
        if before_hubd5:
            before_hubd5(box)
        box.start_hubd5()
        published.wait_for(count, 60 + count * 2 * delay_ms / 1000 * 3)
        return published.times[-1] - box.hubd5_started, box
    except BaseException:
        box.stop()
        raise


def runs_per_read(box, count):
    return len(box.smartctl_runs()) / count


# ---- start to published ----------------------------------------------------------------------

def measure_startup(options, summary):
    print(f'start to published (stand-in smartctl {options.delay} ms per run, {options.rounds} rounds,'
          f' target at most {TARGET_RATIO} x N x one run)')
    print(f'{"N":>5} {"runs/read":>9} {"min":>9} {"median":>9} {"N x run":>9} {"target":>9} {"ratio":>7}'
          f' {"overhead/drive":>15}  met')
    for count in (int(n) for n in options.sizes.split(',')):
        elapsed = []
        for _round in range(options.rounds):
            seconds, box = start_to_published(options.build, count, options.delay)
            try:
                runs = runs_per_read(box, count)
            finally:
                box.stop()
            elapsed.append(seconds * 1000)
        one_run = count * options.delay
        target = TARGET_RATIO * one_run
        best, middle = min(elapsed), median(elapsed)
        met = middle <= target
        print(f'{count:>5} {runs:>9.2f} {best:>6.0f} ms {middle:>6.0f} ms {one_run:>6.0f} ms {target:>6.0f} ms'
              f' {middle / one_run:>7.3f} {(middle - runs * one_run) / count:>12.2f} ms  {"yes" if met else "no"}')
        summary.append((f'start to last published, N = {count}', f'{middle:.0f} ms',
                        f'{TARGET_RATIO} x N x run = {target:.0f} ms', met))
    print('  (ratio: median / (N x one run); overhead/drive: beyond the runs actually made)')


# ---- the split of one read -------------------------------------------------------------------

def read_monitor(path):
    """[(kind, time, serial, sender, destination, reply serial or member)] from dbus-monitor --profile."""
    messages = []
    with open(path) as f:
        for line in f:
            fields = line.rstrip('\n').split('\t')
            if line.startswith('#') or len(fields) < 5:
                continue
            kind, stamp, serial, sender, destination = fields[:5]
            rest = fields[5:]
            if kind in ('mr', 'err'):
                messages.append((kind, float(stamp), serial, sender, destination, rest[0] if rest else ''))
            elif kind in ('mc', 'sig'):
                messages.append((kind, float(stamp), serial, sender, destination, rest[-1] if rest else ''))
    return messages


def read_run_times(path):
    """[(spawn began, spawn ended, exit seen, reaped)] in seconds of the wall clock."""
    runs = []
    with open(path, errors='replace') as f:
        for line in f:
            if ' spawn ' in line and ' reaped ' in line:
                words = line.split()
                at = words.index('spawn')
                runs.append(tuple(int(words[at + i]) / 1e6 for i in (1, 2, 4, 6)))
    return runs


def split_reads(system, session, runs):
    """Per read, {step: seconds}; steps in the order they happen."""
    calls = [m for m in system if m[0] == 'mc' and m[5] == 'performAction']
    checks = [m for m in system if m[0] == 'mc' and m[5] == 'CheckAuthorization']
    replies = {(m[4], m[5]): m for m in system if m[0] in ('mr', 'err')}
    added = [m[1] for m in session if m[0] == 'sig' and m[5] == 'InterfacesAdded']
    reads = []
    for index, call in enumerate(calls):
        reply = replies.get((call[3], call[2]))
        check = next((c for c in checks if c[1] >= call[1]), None)
        if reply is None or check is None:
            continue
        granted = replies.get((check[3], check[2]))
        mine = [r for r in runs if call[1] <= r[0] <= reply[1]]
        if granted is None or not mine:
            continue
        steps = collections.OrderedDict()
        steps['helper: call in, polkit check out'] = check[1] - call[1]
        steps['polkit round trip'] = granted[1] - check[1]
        steps['helper: granted to spawn'] = mine[0][0] - granted[1]
        previous_end = None
        for run in mine:
            if previous_end is not None:
                steps['helper: between runs'] = steps.get('helper: between runs', 0) + run[0] - previous_end
            steps['spawn (posix_spawn)'] = steps.get('spawn (posix_spawn)', 0) + run[1] - run[0]
            steps['run, stand-in included'] = steps.get('run, stand-in included', 0) + run[2] - run[1]
            steps['reap and read output'] = steps.get('reap and read output', 0) + run[3] - run[2]
            previous_end = run[3]
        steps['helper: reply built and sent'] = reply[1] - previous_end
        following = calls[index + 1][1] if index + 1 < len(calls) else None
        if following is not None:
            steps['monitor: reply in, next call out'] = following - reply[1]
        published = next((a for a in added if a >= reply[1]), None)
        if published is not None:
            steps['(beside) monitor: reply in, published'] = published - reply[1]
        steps['runs'] = len(mine)
        reads.append(steps)
    return reads


def measure_split(options):
    count = options.split_drives
    monitors = []

    def watch_buses(box):
        for label, address in (('system', box.system_address), ('session', box.session_address)):
            path = os.path.join(box.dir, f'monitor-{label}.log')
            out = open(path, 'w')
            process = subprocess.Popen(['dbus-monitor', '--address', address, '--profile'], stdout=out,
                                       stderr=subprocess.DEVNULL, env=sandbox.without_preload(os.environ))
            out.close()
            monitors.append((process, path))
        # dbus-monitor prints its header once it has become a monitor.
        deadline = time.monotonic() + 10
        while any(os.path.getsize(path) == 0 for _process, path in monitors) and time.monotonic() < deadline:
            time.sleep(0.01)

    os.environ['QT_LOGGING_RULES'] = RUN_TIMES_RULE  # the helper's run times; hubd5 has no such category
    try:
        elapsed, box = start_to_published(options.build, count, options.delay, watch_buses)
    finally:
        del os.environ['QT_LOGGING_RULES']
    wall_clock_offset = time.time() - time.monotonic()  # dbus-monitor stamps by the wall clock
    try:
        time.sleep(0.5)  # the monitors have written the last messages
        for process, _path in monitors:
            process.terminate()
            process.wait()
        system, session = (read_monitor(path) for _process, path in monitors)
        reads = split_reads(system, session, read_run_times(box.log_path('helper')))
        started = box.hubd5_started + wall_clock_offset
        # Nobody else connects or claims a name while hubd5 starts: the first of each is its own.
        startup = [('started to session bus Hello', session, 'Hello'),
                   ('to RequestName (module loaded and built)', session, 'RequestName'),
                   ('to system bus Hello (first drive found)', system, 'Hello'),
                   ('to first performAction call', system, 'performAction')]
        marks = [started]
        for _label, bus, member in startup:
            times = [m[1] for m in bus if m[0] == 'mc' and m[5] == member and m[1] >= marks[-1]]
            marks.append(times[0] if times else float('nan'))
    finally:
        box.stop()
    if not reads:
        print('overhead split: no complete read found in the bus traffic')
        return
    runs = median(read['runs'] for read in reads)
    print(f'one read split into its steps, N = {count} (dbus-monitor on both buses, helper run times),'
          f' over {len(reads)} reads, {runs:g} run(s) per read:')
    print(f'  {"step":<40} {"median":>9} {"mean":>9}')
    totals = [0.0, 0.0]
    for step in reads[0]:
        if step == 'runs':
            continue
        values = [read[step] * 1000 for read in reads if step in read]
        figures = (median(values), statistics.mean(values))
        if not step.startswith('(beside)'):
            totals = [total + figure for total, figure in zip(totals, figures)]
        print(f'  {step:<40} {figures[0]:>6.2f} ms {figures[1]:>6.2f} ms')
    print(f'  {"one read, call to next call":<40} {totals[0]:>6.2f} ms {totals[1]:>6.2f} ms')
    print(f'  {"  of which beyond the runs":<40} {totals[0] - runs * options.delay:>6.2f} ms'
          f' {totals[1] - runs * options.delay:>6.2f} ms  (each run {options.delay} ms in the stand-in)')
    print(f'  once, from the start of hubd5 to its first call ({(marks[-1] - marks[0]) * 1000:.1f} ms):')
    for index, (label, _bus, _member) in enumerate(startup):
        print(f'    {label:<44} {(marks[index + 1] - marks[index]) * 1000:>6.2f} ms')
    print(f'  start to last published in this run: {elapsed * 1000:.0f} ms')
    print('  (each step ends where the next begins; bus times are dbus-monitor\'s, so a step that ends on'
          ' the bus includes one bus hop)')


def write_summary(rows):
    """(figure, value, anchor, met) rows for the summary of scripts/bench, when it asks for them;
    the other benchmarks written in Python write theirs through this too. met is None for a
    figure without a goal."""
    if os.environ.get('DISKHEALTH_BENCH_SUMMARY'):
        with open(os.environ['DISKHEALTH_BENCH_SUMMARY'], 'a') as f:
            for figure, value, anchor, met in rows:
                verdict = 'no goal' if met is None else 'met' if met else 'not met'
                f.write(f'{figure}\t{value}\t{anchor}\t{verdict}\n')


# ---- memory ----------------------------------------------------------------------------------

UDISKSD = '/usr/libexec/udisks2/udisksd'
# What udisksd needs beyond this project's packages, unpacked into the build where the machine has
# no udisks2: never installed, so no package script runs and no system folder changes.
UDISKS_PACKAGES = ['udisks2', 'libudisks2-0', 'libblockdev2', 'libblockdev-utils2', 'libblockdev-part2',
                   'libblockdev-part-err2', 'libblockdev-fs2', 'libblockdev-loop2', 'libblockdev-swap2',
                   'libblockdev-crypto2', 'libatasmart4', 'libparted2', 'libparted-fs-resize0', 'libvolume-key1',
                   'libgpgme11', 'libntfs-3g89']
# udisksd runs as root and keeps state under /run and /var: in a mount namespace of its own, every
# mount of the machine read-only and its own empty /run and /var.
ISOLATED = """set -e
mount --make-rprivate /
for point in $(awk '{ print $5 }' /proc/self/mountinfo | sort -u); do
    mount -o remount,bind,ro "$point" 2>/dev/null || true
done
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /var
exec "$@"
"""
PER_DRIVE_GOAL_KB = 25


class PrivateLibraries:
    """Copies of the shared libraries some programs link, in one folder, for LD_LIBRARY_PATH: a
    process started with it shares no library page with the rest of the machine (but the dynamic
    loader's, the program's interpreter), so its private and proportional figures are its own as
    long as no two such processes run at once."""

    def __init__(self, folder, programs):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        for program, search in programs:
            if '.so' in os.path.basename(program) and not program.startswith(tuple(filter(None, [search]))):
                self._copy(os.path.basename(program), program)
            env = dict(os.environ, LD_LIBRARY_PATH=search) if search else os.environ
            listing = subprocess.run(['ldd', program], env=sandbox.without_preload(env), capture_output=True,
                                     text=True, check=True).stdout
            for line in listing.splitlines():
                name, arrow, rest = line.strip().partition(' => ')
                path = rest.split(' (')[0] if arrow else ''
                if path.startswith('/') and not (search and path.startswith(search + '/')):
                    self._copy(name, path)
        # A file just written is in the page cache unwritten, and its pages would count as dirty.
        os.sync()

    def _copy(self, name, path):
        if not os.path.exists(os.path.join(self.folder, name)):
            shutil.copyfile(path, os.path.join(self.folder, name))

    def env(self, environment, *more):
        return dict(environment, LD_LIBRARY_PATH=':'.join([self.folder, *more]))

    def shared(self, pid, own):
        """The libraries the process maps from outside the copies and the folders in own."""
        return sorted(os.path.basename(path) for path in mapped_files(pid)
                      if not path.startswith((self.folder + '/', *own)))


def find_udisksd(build):
    """(udisksd, the folder of its own libraries or None), or (None, why it cannot run)."""
    if os.getuid() != 0:
        return None, 'it runs as root and this benchmark does not'
    if os.path.exists(UDISKSD):
        return UDISKSD, None
    folder = os.path.join(os.path.abspath(build), 'bench', 'udisks2')
    program = os.path.join(folder, 'root', UDISKSD.lstrip('/'))
    if not os.path.exists(program):
        debs = os.path.join(folder, 'debs')
        os.makedirs(debs, exist_ok=True)
        run = subprocess.run(['apt-get', 'download', *UDISKS_PACKAGES], cwd=debs, capture_output=True, text=True)
        if run.returncode != 0:
            return None, 'udisks2 is not installed and apt-get download failed: ' + run.stderr.strip()[-200:]
        for deb in glob.glob(os.path.join(debs, '*.deb')):
            subprocess.run(['dpkg-deb', '-x', deb, os.path.join(folder, 'root')], check=True)
    libraries = glob.glob(os.path.join(folder, 'root', 'usr', 'lib', '*-linux-gnu'))
    return program, libraries[0] if libraries else None


def start_smartd(folder, env):
    """smartd watching no devices."""
    config = os.path.join(folder, 'smartd.conf')
    with open(config, 'w'):
        pass  # no device at all; -q never keeps smartd running with nothing to watch
    return subprocess.Popen([SMARTD, '--no-fork', '--quit=never', '--configfile=' + config,
                             '--savestates=' + os.path.join(folder, 'smartd-state-'),
                             '--attributelog=' + os.path.join(folder, 'smartd-attrs-')],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def preload_kb(mappings):
    """{measure: kB} of the testbed's preload library in memory_by_mapping's figures: it is in hubd5
    only here, a desktop does not load it."""
    return {measure: sum(kb for what, kb in mappings[measure].items() if what.startswith('libumockdev'))
            for measure in MEASURES}


class Figures:
    """What one settled process measured: memory_kb, memory_by_mapping, threads, and the libraries
    it still shared with the machine."""

    def __init__(self, pid, libraries, own=()):
        time.sleep(2)  # its start-up settled, the last replies and deferred deletions done
        self.memory, self.mappings = memory_kb(pid), memory_by_mapping(pid)
        self.threads = threads(pid)
        self.shared = libraries.shared(pid, own)


def measure_alone(process, libraries, own=()):
    """The Figures of a process that then ends."""
    try:
        time.sleep(0.5)
        if process.poll() is not None:
            raise sandbox.SandboxError(f'{process.args[0]} exited with status {process.returncode}')
        return Figures(process.pid, libraries, own)
    finally:
        process.terminate()
        process.wait()


def hubd5_figures(box, libraries, module_dir, drives):
    box.module_dir = module_dir
    published = Published(box)
    box.start_hubd5()
    if drives:
        published.wait_for(drives, 60 + drives)
    figures = Figures(box.hubd5.pid, libraries, (box.build_dir + '/',))
    box.stop_hubd5()
    return figures


def udisksd_figures(box, libraries, udisksd):
    program, own = udisksd
    own = tuple(filter(None, [own]))
    log_path = os.path.join(box.dir, 'udisksd.log')
    with open(log_path, 'wb') as log:
        process = subprocess.Popen(['unshare', '--mount', '--propagation', 'private', 'sh', '-c', ISOLATED, 'sh',
                                    program, '--no-debug'], env=libraries.env(box.device_env, *own),
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + 20
        while not box.has_owner(box.system, 'org.freedesktop.UDisks2'):
            if process.poll() is not None or time.monotonic() > deadline:
                with open(log_path, errors='replace') as f:
                    raise sandbox.SandboxError('udisksd did not own its name: ' + f.read()[-300:].strip())
            time.sleep(0.05)
        return Figures(process.pid, libraries, own)
    finally:
        process.terminate()
        process.wait()


def measure_memory(options, summary):
    """Interleaved rounds of every process, one at a time, against private copies of its libraries."""
    udisksd = find_udisksd(options.build)
    folder = tempfile.mkdtemp(prefix='diskhealth-bench-memory-')
    try:
        programs = [(os.path.join(options.build, 'host', 'hubd5'), None),
                    (os.path.join(options.build, 'modules', 'diskhealth_monitor.so'), None),
                    (os.path.join(options.build, 'bench', 'bare_qtdbus'), None), (SMARTD, None)]
        cache = subprocess.run(['ldconfig', '-p'], capture_output=True, text=True, check=True).stdout
        # the testbed's preload library, which hubd5 and udisksd load by name
        preload = [line.split(' => ')[1].strip() for line in cache.splitlines() if sandbox.PRELOAD in line]
        programs += [(path, None) for path in preload[:1]]
        if udisksd[0]:
            # and the plug-ins its libraries open by name
            programs += [(udisksd[0], udisksd[1])] + [(path, udisksd[1]) for path in
                                                      glob.glob(os.path.join(udisksd[1] or '/nonexistent', '*.so*'))]
        libraries = PrivateLibraries(os.path.join(folder, 'lib'), programs)
        no_modules = os.path.join(folder, 'no-modules')
        os.makedirs(no_modules)
        rounds = collections.defaultdict(list)
        for _round in range(options.memory_rounds):
            box = sandbox.Sandbox(options.build, drives=f'sata:{options.idle_drives}', start_host=False)
            box.start()
            try:
                box.device_env = libraries.env(box.device_env)
                rounds['module'].append(hubd5_figures(box, libraries, box.module_dir, options.idle_drives))
                rounds['host'].append(hubd5_figures(box, libraries, no_modules, 0))
                rounds['bare'].append(measure_alone(subprocess.Popen(
                    [os.path.join(box.build_dir, 'bench', 'bare_qtdbus')], env=libraries.env(box.env),
                    stdin=subprocess.DEVNULL), libraries, (box.build_dir + '/',)))
                rounds['smartd'].append(measure_alone(start_smartd(box.dir, libraries.env(box.env)), libraries))
                if udisksd[0]:
                    try:
                        rounds['udisksd'].append(udisksd_figures(box, libraries, udisksd))
                    except sandbox.SandboxError as error:
                        udisksd = (None, str(error))
            finally:
                box.stop()
            box = sandbox.Sandbox(options.build, drives=f'sata:{options.many_drives}', start_host=False)
            box.start()
            try:
                box.device_env = libraries.env(box.device_env)
                rounds['many'].append(hubd5_figures(box, libraries, box.module_dir, options.many_drives))
            finally:
                box.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    report_memory(options, summary, rounds, udisksd)


def report_memory(options, summary, rounds, udisksd):
    def middle(key, measure):
        return median(figures.memory[measure] for figures in rounds[key])

    few, many = options.idle_drives, options.many_drives
    preload = {measure: median(preload_kb(figures.mappings)[measure] for figures in rounds['module'])
               for measure in MEASURES}
    print(f'memory at idle, medians of {options.memory_rounds} interleaved rounds, one process at a time (kB):')
    print('  dirty: Private_Dirty + Shared_Dirty of smaps_rollup, the process\'s own whoever shares its libraries;')
    print('  private (Private_Clean + Private_Dirty) and pss: each process run against private copies of its')
    print('  libraries (LD_LIBRARY_PATH to copies in the benchmark\'s folder), so that nothing else maps them')
    print(f'  {"":<44} {"dirty":>8} {"private":>8} {"pss":>8}')
    labels = [('module', f'hubd5 + module, {few} drives'), ('many', f'hubd5 + module, {many} drives'),
              ('host', f'hubd5 without modules, {few} drives'), ('bare', 'bare Qt D-Bus process'),
              ('smartd', 'smartd, no devices'), ('udisksd', f'udisksd, {few} drives')]
    for key, label in labels:
        if rounds[key]:
            print(f'  {label:<44} ' + ' '.join(f'{middle(key, measure):>8.0f}' for measure in MEASURES))
    marginal = {measure: middle('module', measure) - middle('host', measure) for measure in MEASURES}
    for label, figures in ((f'the module\'s marginal cost, {few} drives', marginal),
                           ('of hubd5 + module the testbed\'s preload', preload)):
        print(f'  {label:<44} ' + ' '.join(f'{figures[measure]:>8.0f}' for measure in MEASURES))
    shared = sorted(set().union(*(figures.shared for key in ('module', 'many', 'host', 'bare', 'smartd', 'udisksd')
                                  for figures in rounds[key])))
    print(f'  libraries still shared with the machine: {", ".join(shared) or "none"}')
    if not rounds['udisksd']:
        print(f'  udisksd not measured: {udisksd[1]}')

    smartd_dirty = middle('smartd', 'dirty')
    met = marginal['dirty'] <= smartd_dirty
    print(f'  the module\'s marginal dirty memory at {few} drives: {marginal["dirty"]:.0f} kB,'
          f' {marginal["dirty"] / smartd_dirty:.2f} x smartd\'s {smartd_dirty:.0f} kB;'
          f' goal at most smartd\'s: {"met" if met else "not met"}')
    summary.append((f'module marginal dirty memory, {few} drives', f'{marginal["dirty"]:.0f} kB',
                    f'smartd dirty {smartd_dirty:.0f} kB', met))
    slope = {measure: (middle('many', measure) - middle('module', measure)) / (many - few) for measure in MEASURES}
    met = slope['dirty'] <= PER_DRIVE_GOAL_KB
    print(f'  per drive, {few} to {many} drives: dirty {slope["dirty"]:.1f} kB, private {slope["private"]:.1f} kB,'
          f' pss {slope["pss"]:.1f} kB; goal dirty at most {PER_DRIVE_GOAL_KB} kB: {"met" if met else "not met"}')
    summary.append((f'per-drive dirty memory, {few} to {many} drives', f'{slope["dirty"]:.1f} kB',
                    f'goal {PER_DRIVE_GOAL_KB} kB', met))
    hubd5_dirty = middle('module', 'dirty')
    if rounds['udisksd']:
        udisks_dirty = middle('udisksd', 'dirty')
        print(f'  hubd5 + module dirty at {few} drives: {hubd5_dirty:.0f} kB, {hubd5_dirty / udisks_dirty:.2f} x'
              f' udisksd\'s {udisks_dirty:.0f} kB (both under the testbed\'s preload library, same drives)')
        summary.append((f'hubd5 + module dirty memory, {few} drives', f'{hubd5_dirty:.0f} kB',
                        f'udisksd dirty {udisks_dirty:.0f} kB', None))
    host_dirty, bare_dirty = middle('host', 'dirty'), middle('bare', 'dirty')
    print(f'  hubd5 without modules dirty: {host_dirty:.0f} kB, {host_dirty / bare_dirty:.2f} x the bare Qt'
          f' D-Bus process\'s {bare_dirty:.0f} kB (hubd5 with the preload library)')
    summary.append(('hubd5 without modules dirty memory', f'{host_dirty:.0f} kB', f'bare Qt D-Bus {bare_dirty:.0f} kB',
                    None))
    for measure in MEASURES:
        own = middle('module', measure) - preload[measure]
        smartd = middle('smartd', measure)
        met = own <= smartd
        print(f'  hubd5 + module {measure} without the preload library: {own:.0f} kB, {own / smartd:.2f} x'
              f' smartd\'s {smartd:.0f} kB; goal at most smartd\'s: {"met" if met else "not met"}')
        summary.append((f'hubd5 {measure} memory, {few} drives idle', f'{own:.0f} kB', f'smartd {smartd:.0f} kB', met))

    # Where the module's dirty pages are: hubd5 with it beside hubd5 without it, mapping by mapping.
    with_module, without = rounds['module'][-1].mappings['dirty'], rounds['host'][-1].mappings['dirty']
    print('  where the module\'s dirty memory goes, last round (kB):')
    print(f'    {"mapping":<34} {"+module":>8} {"without":>8} {"more":>6}')
    for what in sorted(set(with_module) | set(without), key=lambda what: -(with_module[what] - without[what])):
        if abs(with_module[what] - without[what]) >= 8:
            print(f'    {what:<34} {with_module[what]:>8} {without[what]:>8} {with_module[what] - without[what]:>6}')


def measure_idle(options, summary):
    seconds, box = start_to_published(options.build, options.idle_drives, options.delay)
    try:
        pid = box.hubd5.pid
        box.stop_helper()
        time.sleep(2)  # let the last replies and deferred deletions settle
        before = context_switches(pid)
        time.sleep(options.idle)
        woke = context_switches(pid) - before
        hubd5_threads = threads(pid)
    finally:
        box.stop()
    print(f'idle with {options.idle_drives} drives: {woke} context switches in {options.idle} s'
          f' over {hubd5_threads} threads (target: 0)')
    summary.append((f'idle wake-ups, {options.idle_drives} drives', f'{woke} in {options.idle} s', '0', woke == 0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--sizes', default='16,128,1024')
    parser.add_argument('--rounds', type=int, default=3, help='start-ups per size (default 3)')
    parser.add_argument('--delay', type=int, default=20, help='ms per smartctl run (default 20)')
    parser.add_argument('--split-drives', type=int, default=128, help='drives of the overhead split (0: none)')
    parser.add_argument('--idle', type=int, default=60, help='idle seconds to watch (default 60)')
    parser.add_argument('--idle-drives', type=int, default=16, help='drives at idle and of the memory figures')
    parser.add_argument('--many-drives', type=int, default=512, help='drives of the per-drive memory slope')
    parser.add_argument('--memory-rounds', type=int, default=3, help='interleaved rounds of the memory figures (0: none)')
    options = parser.parse_args()
    sandbox.ensure_preloaded()

    summary = []
    measure_startup(options, summary)
    if options.split_drives:
        measure_split(options)
    measure_idle(options, summary)
    if options.memory_rounds:
        measure_memory(options, summary)
    # One line per figure for the summary of scripts/bench, as the other benchmarks write theirs.
    write_summary(summary)


if __name__ == '__main__':
    main()
