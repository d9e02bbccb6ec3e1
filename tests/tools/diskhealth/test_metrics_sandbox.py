#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""diskhealth metrics against the sandbox's root helper and simulated drives: promtool passes its
text, a drive that cannot be read or sleeps is reported so (never healthy), and --output replaces
the file whole or, in a folder that cannot be written or must not be (a link on the way, another
user's folder), not at all.

Run inside scripts/lib/sandbox.py --command-sees-drives (tests/tools/diskhealth/CMakeLists.txt);
argv[1] is the diskhealth program.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'e2e'))
from sandboxclient import ctl  # noqa: E402

PROGRAM = None
DRIVES = {'/dev/sda', '/dev/sdb', '/dev/nvme0n1'}


def metrics(*args, **kwargs):
    return subprocess.run([PROGRAM, 'metrics', *args], capture_output=True, text=True, timeout=120, **kwargs)


def samples(text, family):
    """{device: (labels text, value)} of a family's samples."""
    found = {}
    for match in re.finditer(r'^' + family + r'\{device="([^"]*)",([^}]*)\} (\S+)$', text, re.M):
        found[match.group(1)] = (match.group(2), match.group(3))
    return found


def tree(top):
    """Every entry under top, not following links: {path: (mode, owner, content or link target)}."""
    entries = {}
    for folder, names, files in os.walk(top):
        for name in names + files:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            if os.path.islink(path):
                entries[path] = (status.st_mode, status.st_uid, os.readlink(path))
            elif os.path.isfile(path):
                with open(path, 'rb') as f:
                    entries[path] = (status.st_mode, status.st_uid, f.read())
            else:
                entries[path] = (status.st_mode, status.st_uid, None)
    return entries


def promtool_problems(text):
    run = subprocess.run(['promtool', 'check', 'metrics'], input=text, capture_output=True, text=True)
    return '' if run.returncode == 0 else run.stdout + run.stderr


class MetricsTest(unittest.TestCase):
    def test_every_watched_drive_and_promtool(self):
        run = metrics()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(promtool_problems(run.stdout), '')
        self.assertEqual({d: v for d, (_, v) in samples(run.stdout, 'diskhealth_read_ok').items()},
                         dict.fromkeys(DRIVES, '1'))
        passed = {d: v for d, (_, v) in samples(run.stdout, 'diskhealth_smart_passed').items()}
        self.assertEqual(passed, {'/dev/sda': '1', '/dev/sdb': '0', '/dev/nvme0n1': '1'})
        self.assertIn('id="pending-sectors"', run.stdout)
        self.assertTrue(run.stdout.endswith('\n'))

    def test_node_exporter_serves_them(self):
        """The real node exporter, its textfile collector pointed at the output's folder, on a
        free local port: its /metrics carries our families with the sandbox's drives."""
        exporter = shutil.which('prometheus-node-exporter')
        if not exporter:
            self.skipTest('prometheus-node-exporter is not installed')
        import socket
        import time
        import urllib.request
        folder = tempfile.mkdtemp(prefix='diskhealth-textfile-')
        self.addCleanup(shutil.rmtree, folder, True)
        run = metrics('--output', os.path.join(folder, 'diskhealth.prom'))
        self.assertEqual(run.returncode, 0, run.stderr)
        with socket.socket() as probe:
            probe.bind(('127.0.0.1', 0))
            port = probe.getsockname()[1]
        served = subprocess.Popen([exporter, '--web.listen-address=127.0.0.1:%d' % port, '--collector.disable-defaults',
                                   '--collector.textfile', '--collector.textfile.directory=' + folder],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(served.wait)
        self.addCleanup(served.terminate)
        text = None
        for _attempt in range(100):
            try:
                with urllib.request.urlopen('http://127.0.0.1:%d/metrics' % port, timeout=5) as answer:
                    text = answer.read().decode()
                break
            except OSError:
                time.sleep(0.1)
        self.assertIsNotNone(text, 'the node exporter did not answer')
        self.assertIn('node_textfile_scrape_error 0', text)
        self.assertEqual({d: v for d, (_, v) in samples(text, 'diskhealth_smart_passed').items()},
                         {'/dev/sda': '1', '/dev/sdb': '0', '/dev/nvme0n1': '1'})
        self.assertIn('# TYPE diskhealth_warning_value gauge', text)

    def test_unreadable_and_asleep_drives_are_never_healthy(self):
        ctl('hang-smartctl', 'hdd')
        ctl('sleep', 'nvme')
        try:
            run = metrics()
        finally:
            ctl('unhang-smartctl', 'hdd')
            ctl('wake', 'nvme')
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(promtool_problems(run.stdout), '')
        read_ok = {d: v for d, (_, v) in samples(run.stdout, 'diskhealth_read_ok').items()}
        self.assertEqual(read_ok, {'/dev/sda': '1', '/dev/sdb': '0', '/dev/nvme0n1': '0'})
        passed = {d: v for d, (_, v) in samples(run.stdout, 'diskhealth_smart_passed').items()}
        self.assertEqual(passed['/dev/sdb'], '0')
        self.assertEqual(passed['/dev/nvme0n1'], '0')
        asleep = {d: v for d, (_, v) in samples(run.stdout, 'diskhealth_asleep').items()}
        self.assertEqual(asleep, {'/dev/sda': '0', '/dev/sdb': '0', '/dev/nvme0n1': '1'})
        errors = samples(run.stdout, 'diskhealth_read_error_info')
        self.assertEqual(set(errors), {'/dev/sdb', '/dev/nvme0n1'})
        self.assertRegex(errors['/dev/sdb'][0], r',error="[^"]+"$')

    def test_output_is_replaced_whole(self):
        folder = tempfile.mkdtemp(prefix='diskhealth-metrics-')
        try:
            target = os.path.join(folder, 'diskhealth.prom')
            first = metrics('--output', target)
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertEqual(first.stdout, '')
            with open(target) as f:
                whole_lines = f.read().count('\n')
            stop = threading.Event()
            partial = []
            reads = [0]

            def reader():
                while not stop.is_set():
                    with open(target) as f:
                        content = f.read()
                    reads[0] += 1
                    if not content.endswith('\n') or content.count('\n') != whole_lines:
                        partial.append(content)

            thread = threading.Thread(target=reader)
            thread.start()
            try:
                for _ in range(10):
                    run = metrics('--output', target)
                    self.assertEqual(run.returncode, 0, run.stderr)
            finally:
                stop.set()
                thread.join()
            self.assertEqual(partial, [])
            self.assertGreater(reads[0], 10)
            self.assertEqual(sorted(os.listdir(folder)), ['diskhealth.prom'])  # no temporary file left
        finally:
            shutil.rmtree(folder)

    def test_refused_output_keeps_the_old_file(self):
        """Each refusal: status 1, an error naming what was wrong, the folder's tree as it was (the
        old file byte for byte, no temporary file, nothing at a link's target)."""
        root = os.geteuid() == 0
        as_nobody = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']
        cases = [
            # (name, folders with their modes and owners, output folder, runner prefix, words of the error)
            # As root the mode does not stop a write: run as nobody instead.
            ('folder not writable', [('out', 0o555, None)], 'out', as_nobody if root else [], ['{out}']),
            ('link on the way', [('private', 0o700, None), ('out', 0o755, 'private')], 'out', [],
             ['{out}', 'symbolic link']),
        ]
        if root:
            cases.append(('folder of another user', [('out', 0o755, 65534)], 'out', [], ['{out}', 'nobody']))
        for name, folders, output, prefix, words in cases:
            with self.subTest(name):
                top = tempfile.mkdtemp(prefix='diskhealth-metrics-')
                self.addCleanup(shutil.rmtree, top)
                os.chmod(top, 0o755)
                for folder, mode, owner in folders:
                    path = os.path.join(top, folder)
                    if isinstance(owner, str):
                        os.symlink(owner, path)
                        continue
                    os.mkdir(path)
                    with open(os.path.join(path, 'diskhealth.prom'), 'wb') as f:
                        f.write(b'old \xff\n')
                    if owner is not None:
                        os.chown(path, owner, owner)
                    os.chmod(path, mode)
                self.addCleanup(os.chmod, os.path.join(top, output), 0o755)
                before = tree(top)
                target = os.path.join(top, output, 'diskhealth.prom')
                run = subprocess.run(prefix + [PROGRAM, 'metrics', '--output', target], capture_output=True,
                                     text=True, timeout=120)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertTrue(run.stderr.startswith('diskhealth metrics: '), run.stderr)
                for word in words:
                    self.assertIn(word.format(out=os.path.join(top, output)), run.stderr)
                self.assertEqual(tree(top), before)


if __name__ == '__main__':
    PROGRAM = sys.argv.pop(1)
    unittest.main()
