#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""hubd5 with the monitor idle in the sandbox: how often it wakes up, beside a bare Qt D-Bus process.

Three sandboxes side by side, each hubd5 idle once its drives are published and its reads have
settled, watched over the same window (60 s by default) together with bench/bare_qtdbus:
  - the sandbox's normal drives (ssd, hdd, nvme, empty), helper running;
  - 16 generated SATA drives whose report says a self-test is in progress (10 % left of a
    1,479-minute test, started by some other tool), helper stopped;
  - the ssd alone with an extended self-test started through its health object (StartSelfTest),
    which its reports show running (sandbox ctl selftest-plan), helper running.
A wake-up here is a context switch of any of the process's threads (voluntary and not, from
/proc/PID/task/*/status, as bench_hubd5 counts them): an idle event loop makes none until a timer
or a message wakes it. Goals: 0 for the first two, at most 2
for the running test.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'scripts', 'lib'))
import sandbox  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402
from hubd5_startup import Published, context_switches, write_summary  # noqa: E402

HEALTH_PATH = '/modules/smart/health'


def started(build, drives, published):
    """A running sandbox whose hubd5 published that many drives."""
    box = sandbox.Sandbox(build, drives=drives, start_host=False)
    box.start()
    try:
        watch = Published(box)
        box.start_hubd5()
        watch.wait_for(published, 60)
        return box
    except BaseException:
        box.stop()
        raise


def start_extended_test(box):
    """Starts the extended self-test of the sandbox's only drive through its health object."""
    reply = box.session.call_sync(sandbox.HOST_NAME, HEALTH_PATH, 'org.freedesktop.DBus.ObjectManager',
                                  'GetManagedObjects', None, GLib.VariantType('(a{oa{sa{sv}}})'),
                                  Gio.DBusCallFlags.NONE, 30000, None)
    (path,) = reply.unpack()[0].keys()
    box.session.call_sync(sandbox.HOST_NAME, path, 'org.orvo.hubd.smart.Health', 'StartSelfTest',
                          GLib.Variant('(s)', ('extended',)), None, Gio.DBusCallFlags.NONE, 30000, None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--idle', type=int, default=60, help='idle seconds to watch (default 60)')
    options = parser.parse_args()
    sandbox.ensure_preloaded()

    boxes = []
    bare = None
    try:
        normal = started(options.build, sandbox.DEFAULT_DRIVES, 3)
        boxes.append(normal)
        running_elsewhere = started(options.build, 'sata:16', 16)
        boxes.append(running_elsewhere)
        running_elsewhere.stop_helper()
        testing = started(options.build, 'ssd', 1)
        boxes.append(testing)
        # Runs for more reads than the window can make, so it is still running at its end.
        testing.plan_selftest('ssd:1000:passed')
        start_extended_test(testing)
        bare = subprocess.Popen([os.path.join(normal.build_dir, 'bench', 'bare_qtdbus')], env=normal.env,
                                stdin=subprocess.DEVNULL)
        time.sleep(3)  # the last replies, the read a started test asks for, deferred deletions
        if bare.poll() is not None:
            raise sandbox.SandboxError(f'bare_qtdbus exited with status {bare.returncode}')
        watched = [('normal drives, helper running', normal.hubd5.pid, 0),
                   ('16 drives reporting a test started elsewhere, helper stopped', running_elsewhere.hubd5.pid, 0),
                   ('one drive running an extended test started here', testing.hubd5.pid, 2),
                   ('bare Qt D-Bus process (anchor)', bare.pid, None)]
        before = [context_switches(pid) for _, pid, _ in watched]
        time.sleep(options.idle)
        woke = [context_switches(pid) - start for (_, pid, _), start in zip(watched, before)]
    finally:
        if bare is not None:
            bare.terminate()
            bare.wait()
        for box in reversed(boxes):
            box.stop()

    anchor = woke[-1]
    print(f'idle wake-ups (context switches, all threads) over the same {options.idle} s:')
    summary = []
    for (label, _, goal), count in zip(watched, woke):
        verdict = '' if goal is None else f'  goal at most {goal}: {"met" if count <= goal else "not met"}'
        print(f'  {label:<64} {count:>5}{verdict}')
        if goal is not None:
            summary.append((f'idle wake-ups, {label}', f'{count} in {options.idle} s',
                            f'bare Qt {anchor}; goal {goal}', count <= goal))
    write_summary(summary)


if __name__ == '__main__':
    main()
