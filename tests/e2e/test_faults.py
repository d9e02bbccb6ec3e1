#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The whole monitor when the parts around it fail, run inside scripts/lib/sandbox.py with the
monitor's debug lines on and a helper that kills a smartctl run after 2 s (see
tests/e2e/CMakeLists.txt).

Each case ends with the monitor still serving: drives plugged in afterwards are read and
published. Every read asked for ends exactly once, which the debug lines show: a read that
brought nothing ends with "Received no data for", a second end of the same read would show as
"unexpected pending result for", and a read that never ended would hold up every later one. A
read that failed for a reason that may pass (no helper, the helper gone mid-read or out of time)
does not end yet: it waits for its retry ('reading "<device>" failed with ... - trying again
in'), while the other drives' reads go on.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sandboxclient import Bus, ctl  # noqa: E402

STARTING = {'/dev/sda', '/dev/sdb', '/dev/nvme0n1'}
EXTRA = '/dev/sdg'
HELPER_TIMEOUT_S = 2  # --smartctl-timeout of the sandbox
FIRST_RETRY_S = 30  # the monitor's first retry of a read that failed for a passing reason


class Log:
    """hubd5's output, read from a mark on."""

    def __init__(self):
        self.path = ctl('log').strip()

    def mark(self):
        return os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def lines(self, mark):
        with open(self.path, 'rb') as f:
            f.seek(mark)
            return f.read().decode(errors='replace').splitlines()

    def count(self, text, mark):
        return sum(1 for line in self.lines(mark) if text in line)


def no_data(device):
    return f'Received no data for "{device}"'


def retrying(device):
    return f'reading "{device}" failed with '


def standins_running(device):
    """Stand-in smartctl runs of this sandbox for the device that are still going."""
    standin = os.path.join(os.path.dirname(Log().path), 'smartctl', 'smartctl').encode()
    found = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open(f'/proc/{pid}/cmdline', 'rb') as f:
                argv = f.read().rstrip(b'\0').split(b'\0')
        except OSError:
            continue  # gone meanwhile
        if argv[0] == standin and argv[-1].endswith(b'/' + device.encode()):
            found.append(pid)
    return found


class MonitorUnderFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = Bus()
        cls.log = Log()

    def setUp(self):
        self.wait_for_drives(STARTING, 'the drives at start')
        self.mark = self.log.mark()

    def tearDown(self):
        # Whatever a case did, no later read hangs.
        ctl('unhang-smartctl', 'extra')

    @classmethod
    def tearDownClass(cls):
        # Under the sanitizers a leak or a fault found on the way out makes this non-zero.
        status = ctl('stop-hubd5').strip()
        if status != '0':
            raise AssertionError(f'hubd5 stopped with status {status}')

    def wait_for_drives(self, devices, what, timeout=60):
        return self.bus.wait_for(lambda: set(self.bus.drives_by_device()) == set(devices), what, timeout)

    def wait_for_lines(self, *texts, timeout=60):
        self.bus.wait_for(lambda: all(self.log.count(text, self.mark) for text in texts),
                          ' and '.join(texts), timeout)

    @staticmethod
    def runs_of(run):
        return ctl('smartctl-runs').splitlines().count(run)

    def assert_no_read_ended_twice(self):
        self.assertEqual(self.log.count('unexpected pending result for', self.mark), 0)

    def replug(self, key):
        ctl('unplug', key)
        ctl('plug', key)

    def assert_still_serving(self):
        """Drives plugged in now are read and published."""
        self.replug('nvme')
        ctl('plug', 'extra')
        self.wait_for_drives(STARTING | {EXTRA}, 'the drives plugged in after the fault')
        ctl('unplug', 'extra')
        self.wait_for_drives(STARTING, 'the extra drive gone')

    def hang_a_read_with_one_queued(self):
        """A read of the extra drive that does not end, and one of the NVMe drive waiting behind."""
        ctl('hang-smartctl', 'extra')
        before = self.runs_of('sdg json')
        ctl('plug', 'extra')
        self.bus.wait_for(lambda: self.runs_of('sdg json') > before, 'the read of the extra drive to begin')
        self.replug('nvme')
        self.wait_for_drives(STARTING - {'/dev/nvme0n1'}, 'the NVMe drive to be withdrawn')

    def test_helper_killed_mid_read(self):
        self.hang_a_read_with_one_queued()
        ctl('kill-helper')
        # The bus answers the read in flight for the helper; the queued one finds no helper. Both
        # may pass: the reads wait for their retries.
        self.wait_for_lines(retrying(EXTRA), retrying('/dev/nvme0n1'))
        self.bus.wait_for(lambda: not standins_running('sdg'), 'the hanging run to go with the helper')
        ctl('unplug', 'extra')
        ctl('unhang-smartctl', 'extra')
        ctl('start-helper')  # as bus activation would, at the next call
        # The retry finds the helper back and publishes the NVMe drive, with nobody asking.
        self.wait_for_drives(STARTING, 'the NVMe drive read by its retry', timeout=FIRST_RETRY_S + 60)
        self.assertEqual(self.log.count(no_data('/dev/nvme0n1'), self.mark), 0)
        self.assert_still_serving()

    def test_smartctl_hangs(self):
        self.hang_a_read_with_one_queued()
        started = time.monotonic()
        self.wait_for_lines(retrying(EXTRA))
        # The helper ended the run at its time limit, and the read behind it went on while the
        # hanging one waits for its retry.
        self.assertGreaterEqual(time.monotonic() - started, HELPER_TIMEOUT_S - 1)
        self.wait_for_drives(STARTING, 'the NVMe drive read after the hanging one')
        self.assertEqual(self.log.count(no_data(EXTRA), self.mark), 0)
        self.assert_no_read_ended_twice()
        self.bus.wait_for(lambda: not standins_running('sdg'), 'the hanging run to be ended')
        ctl('unplug', 'extra')
        ctl('unhang-smartctl', 'extra')
        self.assert_still_serving()

    def test_helper_missing(self):
        ctl('stop-helper')
        try:
            ctl('plug', 'extra')
            self.replug('nvme')
            self.wait_for_lines(retrying(EXTRA), retrying('/dev/nvme0n1'))
            for device in (EXTRA, '/dev/nvme0n1'):
                self.assertEqual(self.log.count(no_data(device), self.mark), 0, device)
            self.assertEqual(set(self.bus.drives_by_device()), STARTING - {'/dev/nvme0n1'})
            self.assert_no_read_ended_twice()
            ctl('unplug', 'extra')
        finally:
            ctl('start-helper')
        self.assert_still_serving()

    def test_notification_service_restarts(self):
        def failing_drive_notified():
            return [line for line in ctl('notifications').splitlines() if '/dev/sdb' in line]

        self.bus.wait_for(failing_drive_notified, 'the failing drive notified')
        ctl('restart-notifications')
        # The warning is persistent: it comes back on the restarted service by itself.
        self.bus.wait_for(failing_drive_notified, 'the warning shown again on the restarted service')
        self.assertEqual(set(self.bus.drives_by_device()), STARTING)

        # With no service at all when the drive is found: it is shown once a service starts.
        ctl('stop-notifications')
        try:
            self.replug('hdd')
            self.bus.wait_for(lambda: self.bus.drives_by_device().get('/dev/sdb', (None, {}))[1].get('failed'),
                              'the failing drive published while no notification service runs')
        finally:
            ctl('start-notifications')
        self.bus.wait_for(failing_drive_notified, 'the warning shown once the service is there')
        self.assert_still_serving()

    def test_session_bus_connection_lost(self):
        ctl('stop-hubd5')
        ctl('start-hubd5', 'cuttable')
        self.wait_for_drives(STARTING, 'the drives on the cuttable connection')
        mark = self.log.mark()
        ctl('cut-hubd5-bus')
        # Its name went with the connection: it exits with a failure, to be started again.
        self.assertEqual(ctl('hubd5-exit').strip(), '1')
        self.assertEqual(self.log.count('lost the connection to the session bus; exiting', mark), 1)
        self.assertIsNone(self.bus.owner())
        ctl('start-hubd5')
        self.wait_for_drives(STARTING, 'the drives after the restart')
        self.assert_still_serving()


if __name__ == '__main__':
    unittest.main(verbosity=2)
