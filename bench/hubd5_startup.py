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
Memory: hubd5 at idle beside smartd watching no devices and a bare Qt D-Bus process
(bench/bare_qtdbus), measured in the same run, each while it runs alone (no other Qt process: a
neighbour sharing Qt's pages would make them count as shared, which flatters the private figure),
on three measures of /proc/PID/smaps_rollup: private (Private_Clean + Private_Dirty), dirty
(Private_Dirty) and proportional (Pss); then where hubd5's private memory goes, mapping by mapping.
"""

import argparse
import collections
import glob
import os
import statistics
import subprocess
import sys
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


# The memory measures: their names, and the smaps fields each one adds up.
MEASURES = {
    'private': ('Private_Clean', 'Private_Dirty'),
    'dirty': ('Private_Dirty',),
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
    heap = {}
    for count in (int(n) for n in options.sizes.split(',')):
        elapsed = []
        for _round in range(options.rounds):
            seconds, box = start_to_published(options.build, count, options.delay)
            try:
                runs = runs_per_read(box, count)
                if _round == options.rounds - 1:
                    time.sleep(1)  # the last replies and deferred deletions
                    pid = box.hubd5.pid
                    heap[count] = (memory_kb(pid)['private'], memory_by_mapping(pid)['private']['[heap]'])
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
    return heap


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
                   ('to system bus Hello (drives found)', system, 'Hello'),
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

def start_smartd(folder):
    """smartd watching no devices."""
    config = os.path.join(folder, 'smartd.conf')
    with open(config, 'w'):
        pass  # no device at all; -q never keeps smartd running with nothing to watch
    return subprocess.Popen([SMARTD, '--no-fork', '--quit=never', '--configfile=' + config,
                             '--savestates=' + os.path.join(folder, 'smartd-state-'),
                             '--attributelog=' + os.path.join(folder, 'smartd-attrs-')],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=sandbox.without_preload(os.environ))


def preload_kb(mappings):
    """{measure: kB} of the testbed's preload library in memory_by_mapping's figures: it is in hubd5
    only here, a desktop does not load it."""
    return {measure: sum(kb for what, kb in mappings[measure].items() if what.startswith('libumockdev'))
            for measure in MEASURES}


def measure_alone(process):
    """(memory_kb, memory_by_mapping, threads) of a settled process, which then ends."""
    try:
        time.sleep(2)  # its start-up settled
        if process.poll() is not None:
            raise sandbox.SandboxError(f'{process.args[0]} exited with status {process.returncode}')
        return memory_kb(process.pid), memory_by_mapping(process.pid), threads(process.pid)
    finally:
        process.terminate()
        process.wait()


def measure_idle_and_memory(options, heap, summary):
    # A library just built is in the page cache unwritten, and its pages would count as dirty.
    os.sync()
    seconds, box = start_to_published(options.build, options.idle_drives, options.delay)
    try:
        pid = box.hubd5.pid
        # The helper is a Qt process too: away, hubd5 is the only one.
        box.stop_helper()
        time.sleep(2)  # let the last replies and deferred deletions settle
        before = context_switches(pid)
        time.sleep(options.idle)
        woke = context_switches(pid) - before
        hubd5, mappings, hubd5_threads = memory_kb(pid), memory_by_mapping(pid), threads(pid)
        box.stop_hubd5()
        bare, bare_mappings, bare_threads = measure_alone(subprocess.Popen(
            [os.path.join(box.build_dir, 'bench', 'bare_qtdbus')], env=box.env, stdin=subprocess.DEVNULL))
        smartd = measure_alone(start_smartd(box.dir))[0]
    finally:
        box.stop()
    print(f'idle with {options.idle_drives} drives: {woke} context switches in {options.idle} s'
          f' over {hubd5_threads} threads (target: 0)')
    summary.append((f'idle wake-ups, {options.idle_drives} drives', f'{woke} in {options.idle} s', '0', woke == 0))

    preload = preload_kb(mappings)
    print(f'memory at idle with {options.idle_drives} drives, each process measured alone (kB):')
    print(f'  {"":<34} {"private":>8} {"dirty":>8} {"pss":>8}')
    rows = [(f'hubd5 ({hubd5_threads} threads)', hubd5), ('  of it the testbed\'s preload library', preload),
            (f'bare Qt ({bare_threads} threads)', bare), ('smartd (no devices)', smartd)]
    for label, figures in rows:
        print(f'  {label:<34} ' + ' '.join(f'{figures[measure]:>8}' for measure in MEASURES))
    for measure in MEASURES:
        own = hubd5[measure] - preload[measure]
        met = own <= smartd[measure]
        print(f'  hubd5 {measure} without the preload library: {own} kB, {own / smartd[measure]:.2f} x smartd\'s'
              f' {smartd[measure]} kB; target at most smartd\'s: {"met" if met else "not met"}')
        summary.append((f'hubd5 {measure} memory, {options.idle_drives} drives idle', f'{own} kB',
                        f'smartd {smartd[measure]} kB', met))

    private, bare_private = mappings['private'], bare_mappings['private']
    print('  where hubd5\'s private memory goes, beside the bare Qt process (kB):')
    rows = sorted(set(private) | set(bare_private), key=lambda what: -(private[what] - bare_private[what]))
    print(f'    {"mapping":<34} {"hubd5":>6} {"bare":>6} {"more":>6}')
    for what in rows:
        if private[what] == bare_private[what] == 0:
            continue
        if abs(private[what] - bare_private[what]) < 8 and private[what] < 32:
            continue
        print(f'    {what:<34} {private[what]:>6} {bare_private[what]:>6} {private[what] - bare_private[what]:>6}')
    if len(heap) >= 2:
        few, many = min(heap), max(heap)
        print(f'  per drive, from {few} to {many} drives (after start-up): private'
              f' {(heap[many][0] - heap[few][0]) / (many - few):.1f} kB, of it heap'
              f' {(heap[many][1] - heap[few][1]) / (many - few):.1f} kB')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--sizes', default='1,16,128')
    parser.add_argument('--rounds', type=int, default=3, help='start-ups per size (default 3)')
    parser.add_argument('--delay', type=int, default=20, help='ms per smartctl run (default 20)')
    parser.add_argument('--split-drives', type=int, default=128, help='drives of the overhead split (0: none)')
    parser.add_argument('--idle', type=int, default=60, help='idle seconds to watch (default 60)')
    parser.add_argument('--idle-drives', type=int, default=16)
    options = parser.parse_args()
    sandbox.ensure_preloaded()

    summary = []
    heap = measure_startup(options, summary)
    if options.split_drives:
        measure_split(options)
    measure_idle_and_memory(options, heap, summary)
    # One line per figure for the summary of scripts/bench, as the other benchmarks write theirs.
    write_summary(summary)


if __name__ == '__main__':
    main()
