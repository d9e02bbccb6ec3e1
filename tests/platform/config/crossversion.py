#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A configuration file written by the build on one Qt reads the same in the build on the other,
also after the other has rewritten it: configprobe of this build against configprobe of the
other. Skips (exit 77) when the other build has not been built."""
import filecmp
import os
import subprocess
import sys
import tempfile


def run(probe, command, folder):
    result = subprocess.run([probe, command, folder], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{probe} {command}: exit {result.returncode}\n{result.stderr}")


def main():
    ours, other = sys.argv[1], sys.argv[2]
    if not os.access(other, os.X_OK):
        print(f"skipped: {other} is not built (build the other Qt's tree first)")
        return 77
    with tempfile.TemporaryDirectory() as root:
        folders = {}
        for name, writer, reader in (("ours", ours, other), ("other", other, ours)):
            folder = os.path.join(root, name)
            os.mkdir(folder)
            run(writer, "write", folder)
            run(reader, "check", folder)
            # The reader rewrites the whole file; the writer must still read its own entries.
            run(reader, "touch", folder)
            run(writer, "check", folder)
            folders[name] = os.path.join(folder, "probe")
        # Both write the same bytes, so neither leaves the other a file of another form.
        if not filecmp.cmp(folders["ours"], folders["other"], shallow=False):
            with open(folders["ours"], "rb") as a, open(folders["other"], "rb") as b:
                sys.exit(f"the files differ:\n--- {ours}\n{a.read()!r}\n--- {other}\n{b.read()!r}")
    print("both builds read what the other wrote")
    return 0


if __name__ == "__main__":
    sys.exit(main())
