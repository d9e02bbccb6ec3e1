#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the installed helper unit under a real systemd and shows that smartctl reaches the drives.
#
#   unit_under_systemd.sh BUILD_DIR WORK_DIR
#
# As root: boots systemd as PID 1 of new PID, mount, cgroup, UTS, IPC and network namespaces,
# on a read-only view of this machine with throwaway overlays over /usr, /etc and /var, its own
# /run, /tmp and /dev (holding the machine's first disk and a loop device) and a cgroup2
# hierarchy of its own, so nothing of it lasts. Into that system it installs the helper component
# of BUILD_DIR, and shows:
#   - a call through the real system bus starts the helper through its unit, and polkit lets
#     root through; smartctl's report for the disk says what it says outside the unit (the
#     device, its status, its messages; a virtual disk's "Unable to detect device type" too);
#   - smartctl in the unit's sandbox (the unit's own settings, the program replaced) reaches a
#     block device and returns what it returns outside: the device's own error, not the sandbox's;
#   - the unit's device policy refuses a block device it does not admit.
# Exits 77 (a skip) with a line saying why where the machine cannot do this.
set -euo pipefail

build=${1:?usage: unit_under_systemd.sh BUILD_DIR WORK_DIR}
work=${2:?usage: unit_under_systemd.sh BUILD_DIR WORK_DIR}
unit=diskhealth-helper.service

skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (namespaces, mounts and a systemd of its own)"
for program in unshare nsenter losetup findmnt /lib/systemd/systemd systemctl busctl smartctl \
        /usr/lib/polkit-1/polkitd; do
    command -v "$program" >/dev/null || skip "$program is not installed"
done
cgroup2=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)
[ -n "$cgroup2" ] || skip "no cgroup2 hierarchy on this machine"
[ -w "$cgroup2" ] || skip "the cgroup2 hierarchy $cgroup2 is read-only"

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
DESTDIR=$work/root cmake --install "$build" --component helper >/dev/null

# The loop device: a file of zeros, nothing to read but a real block device.
truncate -s 8M "$work/loop.img"
loop=$(losetup --find --show --read-only "$work/loop.img")
loop_name=${loop##*/}
# The machine's first disk with hardware behind it, which loop, RAM and zram devices lack.
disk=$loop_name
for block in /sys/block/*; do
    if [ -e "$block/device" ]; then
        disk=${block##*/}
        break
    fi
done
cgroup=$cgroup2/diskhealth-unit-test-$$
pid1=
unshare_pid=
cleanup() {
    if [ -n "$pid1" ] && kill -0 "$pid1" 2>/dev/null; then
        inside systemctl poweroff --no-block >/dev/null 2>&1 || true
        for _ in $(seq 50); do
            kill -0 "$pid1" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid1" 2>/dev/null || true
    fi
    [ -z "$unshare_pid" ] || wait "$unshare_pid" 2>/dev/null || true
    [ ! -d "$cgroup" ] || find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
}
trap cleanup EXIT

inside() {
    nsenter --target "$pid1" --mount --pid --uts --ipc --net -- "$@"
}

# The sealed system; its first process becomes systemd.
mkdir "$cgroup" "$work/namespace"
: >"$work/console.log"
nodes="$disk:$(stat -c '%t:%T' "/dev/$disk") $loop_name:$(stat -c '%t:%T' "$loop")"
(
    echo "$BASHPID" >"$cgroup/cgroup.procs"
    # shellcheck disable=SC2016 # expanded by the shell inside
    exec unshare --pid --fork --kill-child --mount --cgroup --uts --ipc --net \
        env WORK="$work" NODES="$nodes" /bin/bash -c '
        set -euo pipefail
        mount --make-rprivate /
        # Every mount of the machine read-only but two of ours: where the overlays keep what is
        # written (removed with WORK) and the file systemd logs to. The rest goes to tmpfs.
        scratch=$WORK/namespace
        mount --bind "$scratch" "$scratch"
        touch "$scratch/console"
        mount --bind "$WORK/console.log" "$scratch/console"
        findmnt --raw --noheadings --output TARGET | while read -r target; do
            case $target in "$scratch" | "$scratch"/*) continue ;; esac
            mount -o remount,bind,ro "$target" 2>/dev/null || true
        done
        mount -t proc proc /proc
        mount --bind /proc/sys /proc/sys
        mount -o remount,bind,ro /proc/sys
        for dir in usr etc var; do
            mkdir "$scratch/$dir" "$scratch/$dir-work"
            mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$scratch/$dir,workdir=$scratch/$dir-work" "/$dir"
        done
        for dir in /tmp /run /root; do
            mount -t tmpfs -o mode=755 tmpfs "$dir"
        done
        chmod 1777 /tmp
        mount -t tmpfs -o mode=755 tmpfs /dev
        for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
            IFS=: read -r name major minor <<<"$node"
            mknod -m 666 "/dev/$name" c "$major" "$minor"
        done
        for node in $NODES; do
            IFS=: read -r name major minor <<<"$node"
            [ -e "/dev/$name" ] || mknod -m 660 "/dev/$name" b "0x$major" "0x$minor"
        done
        mkdir /dev/pts /dev/shm
        mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
        ln -s pts/ptmx /dev/ptmx
        touch /dev/console
        mount --bind "$scratch/console" /dev/console
        umount -R /sys/fs/cgroup
        mount -t cgroup2 cgroup2 /sys/fs/cgroup
        for dir in "$WORK"/root/*; do # /lib may be a link to usr/lib
            cp -a "$dir/." "$(readlink -f "/${dir##*/}")/"
        done
        # A target of its own: the bus and what the system needs to start, no more; nothing
        # that reaches past the namespaces into the running kernel (modules, binfmt, sysctl,
        # debug and trace file systems, udev).
        mkdir -p /run/systemd/system
        for masked in systemd-modules-load.service modprobe@.service systemd-binfmt.service \
                proc-sys-fs-binfmt_misc.automount proc-sys-fs-binfmt_misc.mount systemd-sysctl.service \
                sys-kernel-debug.mount sys-kernel-tracing.mount sys-kernel-config.mount \
                sys-fs-fuse-connections.mount systemd-udevd.service systemd-udev-trigger.service \
                systemd-journald-audit.socket; do
            ln -s /dev/null "/run/systemd/system/$masked"
        done
        printf "[Unit]\nDescription=Bus only\nRequires=dbus.socket\nAfter=dbus.socket\n" \
            >/run/systemd/system/diskhealth-test.target
        exec env -i container=diskhealth-unit-test /lib/systemd/systemd --unit=diskhealth-test.target \
            </dev/null >/dev/console 2>&1
    '
) >"$work/unshare.log" 2>&1 &
unshare_pid=$!
for _ in $(seq 100); do
    pid1=$(ps -o pid= --ppid "$unshare_pid" | tr -d ' ' || true)
    [ -z "$pid1" ] || [ "$(ps -o comm= -p "$pid1")" != systemd ] || break
    pid1=
    kill -0 "$unshare_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$pid1" ]; then
    cat "$work/unshare.log" "$work/console.log" >&2
    skip "systemd did not start in a namespace here"
fi
for _ in $(seq 100); do
    ! inside test -S /run/systemd/private || break
    sleep 0.1
done
timeout 60 nsenter --target "$pid1" --mount --pid -- systemctl is-system-running --wait >/dev/null || true
echo "systemd $(inside systemctl --version | awk 'NR==1 { print $2 }') runs as PID 1 of a sealed namespace"
echo "$pid1" >"$work/pid1"
if [ -n "${HOLD:-}" ]; then # for a look inside: nsenter -t "$(cat WORK_DIR/pid1)" -m -p
    while [ ! -e "$work/release" ]; do sleep 1; done
fi

failures=0
check() { # check WHAT COMMAND...: prints WHAT with ok or FAIL
    if "${@:2}"; then
        echo "ok: $1"
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

# 1. The real unit, started by the real bus for a call from root.
reply=$(inside busctl --json=short --timeout=120 call org.orvo.hubd.smart / org.orvo.hubd.smart performAction \
    'sa{sv}a{sv}' org.orvo.hubd.smart.smartctl 1 deviceName s "$disk" 0) || reply='{"data": [{}]}'
helper_pid=$(inside systemctl show --value -p MainPID $unit)
helper_caps=$(inside grep '^CapEff:' "/proc/$helper_pid/status" 2>/dev/null || true)
outside=$(inside smartctl --all --json=c "/dev/$disk" || true)
# What smartctl said about the device and the run; the values it reads may change between two runs.
comparison=$(/usr/bin/python3 -c '
import json, sys
reply = json.loads(sys.argv[1])["data"][0]
def gist(report):
    return {key: value for key, value in [("device", report.get("device")),
            ("messages", report["smartctl"].get("messages")), ("status", report["smartctl"]["exit_status"])]}
outside = gist(json.loads(sys.argv[2]))
print("outside the unit:", json.dumps(outside))
if "data" in reply:
    inside = gist(json.loads(bytes(reply["data"]["data"])))
    inside_status = reply["exitCode"]["data"]
    print("same" if inside == outside and inside_status == outside["status"] and reply.get("cliData") else
          "the helper said: %s (status %s)" % (json.dumps(inside), inside_status))
else:
    print("the helper gave no report")' "$reply" "$outside")
echo "smartctl --all /dev/$disk ${comparison%$'\n'*}"
check "a call from root started $unit through the bus (main pid $helper_pid)" \
    test "$(inside systemctl show --value -p ActiveState $unit)" = active
check "the helper holds CAP_SYS_RAWIO and CAP_SYS_ADMIN, and no other capability" \
    test "$helper_caps" = $'CapEff:\t0000000000220000'
check "the helper's reply for /dev/$disk: smartctl's report and status as outside the unit" \
    test "${comparison##*$'\n'}" = same
[ "${comparison##*$'\n'}" = same ] || echo "  ${comparison##*$'\n'}"

# 2. smartctl in the unit's sandbox: the unit's [Service] settings, another program.
properties=()
while IFS= read -r line; do
    properties+=(-p "$line")
done < <(sed -n '/^\[Service\]/,/^\[/{/^[A-Z]/p}' "$(find "$work/root" -name "$unit" -type f)" \
             | grep -v -E '^(Type|BusName|ExecStart)=')
sandboxed() { # sandboxed [-p PROPERTY]... -- COMMAND...: its output, then its status
    local extra=()
    while [ "$1" != -- ]; do extra+=("$1"); shift; done
    shift
    inside systemd-run --quiet --wait --pipe --collect "${properties[@]}" "${extra[@]}" -- "$@" 2>&1 && echo "status 0" \
        || echo "status $?"
}
plain() {
    inside "$@" 2>&1 && echo "status 0" || echo "status $?"
}
refused=$(sandboxed -- smartctl -d scsi --all "/dev/$loop_name")
check "the unit's device policy keeps smartctl from /dev/$loop_name (a block device it does not admit)" \
    grep -q "Operation not permitted" <<<"$refused"
for type in scsi sat nvme; do
    outside=$(plain smartctl -d "$type" --all "/dev/$loop_name")
    sandbox=$(sandboxed -p "DeviceAllow=block-loop r" -- smartctl -d "$type" --all "/dev/$loop_name")
    echo "smartctl -d $type /dev/$loop_name outside: $(grep -m1 -i -E 'failed|error' <<<"$outside" || true)"
    check "in the sandbox, with loop devices admitted, smartctl -d $type reaches /dev/$loop_name as outside" \
        test "$sandbox" = "$outside"
done
caps=$(sandboxed -- grep '^CapEff:' /proc/self/status)
check "smartctl in the sandbox would hold CAP_SYS_RAWIO and CAP_SYS_ADMIN, and no other capability" \
    test "$caps" = $'CapEff:\t0000000000220000\nstatus 0'

[ "$failures" -eq 0 ] || exit 1
