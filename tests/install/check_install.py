#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Installs every component into a DESTDIR and checks that the tree is complete and consistent.

The tree is scanned, not compared with a list: whatever desktop entry, bus activation file, unit,
policy, catalogue, manual page or completion a change installs is checked as it lands. Before
that, an install into another prefix than the configured one must be refused with nothing copied.
"""

import argparse
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

# Folders are found by how their paths end, wherever they are in the tree: a file installed under
# another prefix than the rest is checked all the same, and what it names is looked for.
SYSTEM_UNIT_DIRS = ("systemd/system",)
USER_UNIT_DIRS = ("systemd/user",)
UNIT_SUFFIXES = (".service", ".socket", ".timer", ".path", ".target", ".slice", ".mount")
EXEC_KEYS = ("ExecCondition", "ExecStartPre", "ExecStart", "ExecStartPost", "ExecReload", "ExecStop",
             "ExecStopPost")
PROGRAM_DIRS = ("bin", "sbin", "libexec")
MAN_DIRS = tuple(f"man/man{section}" for section in "123456789")
POLKIT_DTD = "/usr/share/polkit-1/policyconfig-1.dtd"
AUTOSTART_GENERATOR = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator"
MO_MAGIC = (b"\xde\x12\x04\x95", b"\x95\x04\x12\xde")

errors = []


def error(text):
    errors.append(text)
    print("FAIL: " + text, flush=True)


def run(args, env=None, **kwargs):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def files_under(root, dir_endings, suffixes=None):
    """(path inside the tree, real path) of every file directly in a folder of the tree whose
    path ends with one of dir_endings ("." for every folder)."""
    found = []
    for folder, _, names in os.walk(root):
        relative = "/" + os.path.relpath(folder, root)
        if "." not in dir_endings and not relative.endswith(tuple("/" + e for e in dir_endings)):
            continue
        for name in names:
            if suffixes is None or name.endswith(suffixes):
                real = os.path.join(folder, name)
                found.append(("/" + os.path.relpath(real, root), real))
    return sorted(found)


def key_file(path):
    """[(section, key, value)] of a desktop entry, bus activation file or unit, repeats kept."""
    entries = []
    section = None
    pending = ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if pending:
                line = pending + line
                pending = ""
            stripped = line.strip()
            if not stripped or stripped[0] in "#;":
                continue
            if stripped.endswith("\\") and path.endswith(UNIT_SUFFIXES):
                pending = stripped[:-1] + " "
                continue
            if stripped.startswith("[") and stripped.endswith("]"):
                section = stripped[1:-1]
            elif "=" in stripped:
                key, value = stripped.split("=", 1)
                entries.append((section, key.strip(), value.strip()))
    return entries


def values(entries, section, key):
    return [v for s, k, v in entries if s == section and k == key]


def program_of(command, unit=False):
    """The program a command line starts (units allow the prefixes @ - : + ! before it)."""
    if unit:
        command = command.lstrip("@-:+!")
    words = shlex.split(command)
    return words[0] if words else ""


def check_program(root, program, where):
    """The program must be installed in the tree, at the very path named, and executable."""
    if not os.path.isabs(program):
        error(f"{where}: names '{program}', not an absolute path")
        return
    real = root + program
    if not os.path.isfile(real):
        error(f"{where}: names {program}, which is not installed")
    elif not os.stat(real).st_mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH):
        error(f"{where}: names {program}, which is not executable")


def check_refusal(build, work, prefix):
    other = "/opt/elsewhere" if prefix != "/opt/elsewhere" else "/srv/elsewhere"
    for component in (None, "helper", "tools", "session"):
        destdir = os.path.join(work, "refused")
        shutil.rmtree(destdir, ignore_errors=True)
        args = ["cmake", "--install", build, "--prefix", other]
        if component:
            args += ["--component", component]
        result = run(args, env=dict(os.environ, DESTDIR=destdir))
        what = " ".join(args[1:])
        copied = files_under(destdir, (".",))
        if result.returncode == 0:
            error(f"'{what}' into a prefix the build is not configured for succeeded")
        elif f"configured for the prefix {prefix}" not in " ".join(result.stdout.split()):
            error(f"'{what}' failed without saying why:\n{result.stdout}")
        if copied:
            error(f"'{what}' copied files before it was refused: {[p for p, _ in copied]}")


def check_desktop_entries(root):
    entries = files_under(root, (".",), (".desktop",))
    if not entries:
        error("no desktop entry installed")
    for path, real in entries:
        result = run(["desktop-file-validate", real])
        if result.returncode != 0 or result.stdout:
            error(f"desktop-file-validate {path}:\n{result.stdout}")
        keys = key_file(real)
        for key in ("Exec", "TryExec"):
            for command in values(keys, "Desktop Entry", key):
                check_program(root, program_of(command), f"{path}: {key}")


def units_of(root, dirs):
    return files_under(root, dirs, UNIT_SUFFIXES)


def unit_names(units):
    return {os.path.basename(path) for path, _ in units}


def check_bus_activation(root, system_units, user_units):
    for folder, units, scope in (("dbus-1/system-services", system_units, "system"),
                                 ("dbus-1/services", user_units, "user")):
        for path, real in files_under(root, (folder,), (".service",)):
            keys = key_file(real)
            names = values(keys, "D-BUS Service", "Name")
            if names != [os.path.basename(path)[:-len(".service")]]:
                error(f"{path}: Name= {names} is not the file's own name")
            for command in values(keys, "D-BUS Service", "Exec"):
                check_program(root, program_of(command), f"{path}: Exec")
            if scope == "system" and not values(keys, "D-BUS Service", "User"):
                error(f"{path}: no User= (the system bus refuses to activate it)")
            for unit in values(keys, "D-BUS Service", "SystemdService"):
                matches = [real for p, real in units if os.path.basename(p) == unit]
                if not matches:
                    error(f"{path}: SystemdService={unit} names no {scope} unit in the tree")
                    continue
                unit_keys = key_file(matches[0])
                if values(unit_keys, "Service", "Type") == ["dbus"] and \
                        values(unit_keys, "Service", "BusName") != names:
                    error(f"{path}: {unit} waits for the bus name {values(unit_keys, 'Service', 'BusName')}, not {names}")


def check_units(root, units, user, work):
    """Each program a unit starts is in the tree; systemd-analyze verify finds nothing to say.

    verify takes no --root for user units and, with --root, looks for every unit the checked one
    needs (sysinit.target, dbus.socket) inside the tree too. So it checks a copy of the units whose
    programs point into the tree, against this system's own units."""
    if not units:
        return
    copies = tempfile.mkdtemp(dir=work, prefix="user-units." if user else "system-units.")
    for path, real in units:
        lines = []
        with open(real, encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.partition("=")
                if sep and key.strip() in EXEC_KEYS:
                    program = program_of(value.strip(), unit=True)
                    check_program(root, program, f"{path}: {key.strip()}")
                    if os.path.isabs(program):
                        line = line.replace(program, root + program, 1)
                lines.append(line)
        with open(os.path.join(copies, os.path.basename(path)), "w", encoding="utf-8") as f:
            f.writelines(lines)
    runtime = tempfile.mkdtemp(dir=work, prefix="runtime.")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, SYSTEMD_LOG_LEVEL="warning")
    args = ["systemd-analyze"] + (["--user"] if user else []) + ["verify", "--man=no"]
    args += [os.path.join(copies, os.path.basename(path)) for path, _ in units]
    result = run(args, env=env)
    if result.returncode != 0 or result.stdout:
        error(f"{' '.join(args[:-len(units)])} {[p for p, _ in units]}:\n{result.stdout}")


def check_autostart(root, user_units, work):
    """An autostart entry that starts what a user unit starts must be skipped by systemd's
    autostart generator, or a systemd-managed session starts the program twice."""
    unit_of = {}  # program: (unit path, its keys)
    for path, real in user_units:
        keys = key_file(real)
        for command in values(keys, "Service", "ExecStart"):
            unit_of[program_of(command, unit=True)] = (path, keys)
    started_by_units = set(unit_of)
    for path, real in files_under(root, ("xdg/autostart",), (".desktop",)):
        programs = {program_of(c) for c in values(key_file(real), "Desktop Entry", "Exec")}
        if not programs & started_by_units:
            continue
        for program in programs & started_by_units:
            # In place of the entry, the unit must start the program with the session.
            unit, keys = unit_of[program]
            if "graphical-session.target" not in " ".join(values(keys, "Install", "WantedBy")).split():
                error(f"{unit}: not wanted by graphical-session.target, so nothing starts {program} with "
                      f"a systemd-managed session in place of {path}")
        if not os.access(AUTOSTART_GENERATOR, os.X_OK):
            print(f"SKIP: {path}: no {AUTOSTART_GENERATOR} to ask")
            continue
        # The generator also skips an entry whose program is missing on this system; an
        # existing one in its place leaves only the entry's own keys to decide.
        config = tempfile.mkdtemp(dir=work, prefix="xdg.")
        os.makedirs(os.path.join(config, "autostart"))
        with open(real, encoding="utf-8") as f, \
                open(os.path.join(config, "autostart", os.path.basename(path)), "w", encoding="utf-8") as copy:
            for line in f:
                copy.write("Exec=/bin/true\n" if line.startswith("Exec=") else line)
        out = [tempfile.mkdtemp(dir=work, prefix="generated.") for _ in range(3)]
        env = {"PATH": "/usr/bin:/bin", "XDG_CONFIG_DIRS": config, "XDG_CONFIG_HOME": os.path.join(config, "home")}
        result = run([AUTOSTART_GENERATOR] + out, env=env)
        generated = [name for folder in out for name in os.listdir(folder)]
        if result.returncode != 0 or generated:
            error(f"{path}: systemd's autostart generator makes {generated} of it, beside the user unit "
                  f"that starts {sorted(programs & started_by_units)}\n{result.stdout}")


def check_xml(root):
    policies = files_under(root, ("polkit-1/actions",), (".policy",))
    if not policies:
        error("no polkit action installed")
    for path, real in policies:
        if not os.path.isfile(POLKIT_DTD):
            error(f"{POLKIT_DTD} is missing (package polkitd): cannot validate {path}")
            break
        result = run(["xmllint", "--noout", "--nonet", "--dtdvalid", POLKIT_DTD, real])
        if result.returncode != 0 or result.stdout:
            error(f"{path} is not valid against {POLKIT_DTD}:\n{result.stdout}")
    # Debian ships no DTD of the bus configuration: well-formed, with the right root element.
    for path, real in files_under(root, ("dbus-1/system.d", "dbus-1/session.d"), (".conf",)):
        result = run(["xmllint", "--noout", "--nonet", "--xpath", "name(/*)", real])
        if result.returncode != 0 or result.stdout.strip() != "busconfig":
            error(f"{path} is not a well-formed bus configuration: {result.stdout}")


def component_tree(build, work, component):
    """component installed alone into a DESTDIR of its own; None when the install failed."""
    tree = os.path.join(work, component)
    result = run(["cmake", "--install", build, "--component", component], env=dict(os.environ, DESTDIR=tree))
    if result.returncode != 0:
        error(f"cmake --install --component {component} failed:\n{result.stdout}")
        return None
    return tree


def check_components(build, work, root, datadir):
    """What a server installs alone: the tools component holds the command, its manual page and
    completion, the translations, the metrics units and their alert rules; the helper component
    holds its own unit and none of those. No timer is enabled by the install."""
    helper_root = component_tree(build, work, "helper")
    tools_root = component_tree(build, work, "tools")
    if not helper_root or not tools_root:
        return
    units = {tree: unit_names(units_of(tree, SYSTEM_UNIT_DIRS)) for tree in (helper_root, tools_root)}
    metrics_units = {"diskhealth-metrics.service", "diskhealth-metrics.timer"}
    if units[helper_root] != {"diskhealth-helper.service"}:
        error(f"the helper component has the units {sorted(units[helper_root])}, not its own alone")
    if not metrics_units <= units[tools_root]:
        error(f"the tools component lacks {sorted(metrics_units - units[tools_root])}")
    rules = f"{datadir}/diskhealth/prometheus/diskhealth.rules.yml"
    tools_files = {path for path, _ in files_under(tools_root, (".",))}
    for wanted in ("bin/diskhealth", "man/man1/diskhealth.1", "bash-completion/completions/diskhealth",
                   "LC_MESSAGES/", "diskhealth/prometheus/diskhealth.rules.yml"):
        if not any(wanted in path for path in tools_files):
            error(f"the tools component has no {wanted} (it has {sorted(tools_files)})")
    for path in tools_files:
        if path.endswith(("bin/hubd5", "bin/diskhealth-settings", "libexec/diskhealth-helper")):
            error(f"the tools component installs {path}, which a server without a desktop does not want")
    for tree in (root, tools_root):
        if not os.path.isfile(tree + rules):
            error(f"{rules} is not installed into {tree}")
    promtool = shutil.which("promtool")
    if promtool and os.path.isfile(root + rules):
        result = run([promtool, "check", "rules", root + rules])
        if result.returncode != 0:
            error(f"promtool check rules {rules}:\n{result.stdout}")
    # Enabling is left to the administrator: nothing links a unit into a .wants folder.
    for folder, _, names in os.walk(root):
        if folder.endswith((".wants", ".requires")) and names:
            error(f"the install enables {names} in {folder}")


def check_catalogues(root, source, localedir, domain):
    with open(os.path.join(source, "po", "LINGUAS"), encoding="utf-8") as f:
        languages = [word for line in f if not line.lstrip().startswith("#") for word in line.split()]
    if not languages:
        error("po/LINGUAS names no language")
    for language in languages:
        path = f"{localedir}/{language}/LC_MESSAGES/{domain}.mo"
        try:
            with open(root + path, "rb") as f:
                if f.read(4) not in MO_MAGIC:
                    error(f"{path} is no message catalogue")
        except OSError as e:
            error(f"the {language} catalogue is not installed: {e}")


def check_manuals(root, version):
    pages = files_under(root, MAN_DIRS)
    named = {os.path.basename(path).rsplit(".", 1)[0] for path, _ in pages}
    for path, _ in files_under(root, PROGRAM_DIRS):
        if os.path.basename(path) not in named:
            error(f"{path} has no manual page")
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    for path, real in pages:
        result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", real], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0 or result.stderr or not result.stdout:
            error(f"man --warnings -l {path}:\n{result.stderr}")
        with open(real, encoding="utf-8") as f:
            th = [line for line in f if line.startswith(".TH ")]
        if len(th) != 1 or version not in th[0]:
            error(f"{path}: its .TH line {th} does not carry the version {version}")


def check_completions(root):
    programs = {os.path.basename(path) for path, _ in files_under(root, PROGRAM_DIRS)}
    for path, real in files_under(root, ("bash-completion/completions",)):
        # bash-completion loads a completion by the name of the command being completed.
        if os.path.basename(path) not in programs:
            error(f"{path} completes no installed program")
        result = run(["bash", "-n", real])
        if result.returncode != 0:
            error(f"{path} is not valid bash:\n{result.stdout}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True, help="a folder of the test's own, emptied first")
    parser.add_argument("--prefix", required=True, help="the configured install prefix")
    parser.add_argument("--localedir", required=True)
    parser.add_argument("--datadir", required=True, help="the configured data folder (share)")
    parser.add_argument("--domain", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    check_refusal(args.build, args.work, args.prefix)

    root = os.path.join(args.work, "root")
    result = run(["cmake", "--install", args.build], env=dict(os.environ, DESTDIR=root))
    if result.returncode != 0:
        error(f"cmake --install with DESTDIR failed:\n{result.stdout}")
        return 1
    system_units = units_of(root, SYSTEM_UNIT_DIRS)
    user_units = units_of(root, USER_UNIT_DIRS)
    check_desktop_entries(root)
    check_bus_activation(root, system_units, user_units)
    check_units(root, system_units, False, args.work)
    check_units(root, user_units, True, args.work)
    check_autostart(root, user_units, args.work)
    check_xml(root)
    check_components(args.build, args.work, root, args.datadir)
    check_catalogues(root, args.source, args.localedir, args.domain)
    check_manuals(root, args.version)
    check_completions(root)
    if errors:
        print(f"{len(errors)} problem(s) in the tree installed under {root}")
        return 1
    print(f"checked the tree installed under {root}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
