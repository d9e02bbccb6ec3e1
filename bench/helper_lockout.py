#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The root helper while users hold interactive checks at the real polkit: root's read and a
plain read of another user, beside the same reads while nobody holds any.

As root, in the throwaway system of tests/system/realsystem.py (the build installed to /usr in a
namespace of its own, the real dbus-daemon --system and polkit daemon): USERS users without a
session, each with a polkit agent that never answers (it registers with polkit for its own
process and never completes BeginAuthentication), send interactive reads: 8 of them 4 each, 16
of them 1 each; the helper holds what its places take and refuses the rest. Then, ROUNDS times
each, root reads the machine's disk and the test's user, whom a polkit rule lets read, reads it
with a plain call (no interaction allowed). The anchor is the same reads before the users come,
in the same run. Goal: every read under the users answered within 2 s (met when the slowest
is; the medians are printed beside it).

  bench_helper_lockout [--build DIR] [--rounds N]
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), 'tests', 'system'))
import realsystem  # noqa: E402
from realsystem import INTERACTIVE_IN_ALL, INTERACTIVE_PER_USER, Platform, SandboxError, perform_action  # noqa: E402

GOAL_S = 2.0
# (users, interactive calls each)
HOLDERS = [(8, 4), (16, 1)]


def root_read(platform):
    """(seconds root's read took, its error name or None)."""
    started = time.monotonic()
    error, _reply = perform_action(platform.system, os.path.basename(platform.disk))
    return time.monotonic() - started, error


def user_read(platform):
    """(seconds the plain read of the test's user took, timed in its own process around the
    call, its error name or None)."""
    argv = platform.as_user([sys.executable, realsystem.SCRIPT, 'call', os.path.basename(platform.disk)])
    result = subprocess.run(argv, env=platform.user_env, capture_output=True, text=True, timeout=180)
    if result.returncode != 0:
        raise SandboxError(f"the user's read did not run: {result.stderr}")
    error, _reply, seconds = json.loads(result.stdout)
    return seconds, error


def measure(platform, rounds):
    """{read: [seconds]} of root's reads and the user's, one after the other, and the errors of
    those that were not answered with a report."""
    times = {'root': [], 'user': []}
    errors = []
    for _ in range(rounds):
        for read, how in (('root', root_read), ('user', user_read)):
            seconds, error = how(platform)
            times[read].append(seconds)
            if error:
                errors.append(f'{read}: {error}')
    return times, errors


def hold_checks(platform):
    """The holders, each with its calls sent and every one of them held or refused: the
    attackers (realsystem.Attacker), and the checks held in all."""
    attackers = []
    for group, (count, calls) in enumerate(HOLDERS):
        for i in range(count):
            user = platform.add_user(f'diskhealth-holder{group}-{i}')
            attackers.append((platform.start_attacker(user, os.path.basename(platform.disk), calls, 1), calls))
    for attacker, calls in attackers:
        if not attacker.wait_for(lambda t, calls=calls: t['begun'] + sum(t['answers'].values()) == calls, 120):
            raise SandboxError(f'a holder never had its {calls} calls held or refused: {attacker.tally}')
    return [attacker for attacker, _calls in attackers], sum(attacker.tally['begun'] for attacker, _ in attackers)


def inside(options):
    platform = Platform(options.build, verbose=False)
    try:
        platform.start()
        undo = platform.allow_reads([realsystem.USER])
        try:
            root_read(platform)  # the helper started, the disk's pages read once
            anchor, errors = measure(platform, options.rounds)
            if errors:
                raise SandboxError(f'reads failed with no checks held: {errors}')
            attackers, held = hold_checks(platform)
            under, errors = measure(platform, options.rounds)
            # Still held all the while: nobody answered the agents.
            for attacker in attackers:
                if attacker.wait_for(lambda t: t['cancelled'] > 0, 0.05):
                    raise SandboxError(f'polkit gave up a held check during the reads: {attacker.tally}')
            for attacker in attackers:
                platform._end(attacker.process)
        finally:
            undo()
    except SandboxError as error:
        print(f'bench_helper_lockout: {error}', file=sys.stderr)
        return 1
    finally:
        platform.stop()

    users = sum(count for count, _calls in HOLDERS)
    sent = sum(count * calls for count, calls in HOLDERS)
    print(f'{users} users holding interactive checks ({" and ".join(f"{n} x {c}" for n, c in HOLDERS)} sent, '
          f'{held} held by the helper: its {INTERACTIVE_IN_ALL} places, {INTERACTIVE_PER_USER} a user; '
          f'{sent - held} refused)')
    rows = []
    for read, what in (('root', "root's read"), ('user', "another user's plain read")):
        slowest = max(under[read]) * 1000
        median = statistics.median(under[read]) * 1000
        alone = statistics.median(anchor[read]) * 1000
        refused = [error for error in errors if error.startswith(read + ':')]
        met = slowest <= GOAL_S * 1000 and not refused
        print(f'  {what}: median {median:.0f} ms, slowest {slowest:.0f} ms of {options.rounds} (with no checks held: '
              f'median {alone:.0f} ms; goal: answered within {GOAL_S:.0f} s: {"met" if met else "not met"})'
              + (f'; not answered with a report: {", ".join(refused)}' if refused else ''))
        rows.append((f'helper, {what} under {users} holders', f'{slowest:.0f} ms',
                     f'{GOAL_S:.0f} s; {alone:.0f} ms with none', met))
    from hubd5_startup import write_summary  # bench/ is this script's own folder
    write_summary(rows)
    return 0


def main():
    parser = argparse.ArgumentParser(prog='bench_helper_lockout', description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(realsystem.ROOT, 'build'))
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--inside', action='store_true', help=argparse.SUPPRESS)
    options = parser.parse_args()
    options.build = os.path.abspath(options.build)
    if options.inside:
        # A signal ends the run through inside()'s clean-up.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(number, lambda received, _frame: sys.exit(128 + received))
        sys.exit(inside(options))
    status = realsystem.enter_namespace(__file__, ['--build', options.build, '--rounds', str(options.rounds)])
    # Not measured as another user than root: said so, and no failure of scripts/bench.
    sys.exit(0 if status == realsystem.SKIP else status)


if __name__ == '__main__':
    main()
