#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The bash completion of diskhealth, sourced into this shell and asked as bash would ask it.
#   test_completion.sh COMPLETION_FILE
# The drive cases run in a mount namespace of their own with a /dev of the test's own (as root;
# they are skipped otherwise).
set -u
completion=$1
. "$completion" || exit 1
failures=0

# check "EXPECTED WORDS" WORD... : completes the last WORD of the command line WORD...
check()
{
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _diskhealth
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '${COMP_WORDS[*]}' completes to '$got', not '$expected'"
        failures=$((failures + 1))
    fi
}

if [[ ${2:-} == --devices ]]; then
    mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 || exit 1
    mknod /dev/sda b 8 0 && mknod /dev/sda1 b 8 1 && mknod /dev/sdb b 8 16 &&
        mknod /dev/nvme0n1 b 259 0 && mknod /dev/nvme0n1p1 b 259 1 && mknod /dev/mmcblk0 b 179 0 &&
        mknod /dev/mmcblk0p1 b 179 1 && mknod /dev/loop0 b 7 0 && mknod /dev/sr0 b 11 0 || exit 1
    : >/dev/sdz # not a device
    mkdir -p /dev/disk/by-id && ln -s ../../sda /dev/disk/by-id/ata-Disk_1 && ln -s ../../sdb /dev/disk/by-id/ata-Disk_2
    check "/dev/mmcblk0 /dev/nvme0n1 /dev/sda /dev/sdb" diskhealth show ""
    check "/dev/mmcblk0 /dev/nvme0n1 /dev/sda /dev/sdb" diskhealth ignore /dev/
    check "/dev/sda /dev/sdb" diskhealth unignore /dev/s
    check "/dev/nvme0n1" diskhealth acknowledge /dev/n
    check "/dev/mmcblk0" diskhealth refresh /dev/m
    check "/dev/sda /dev/sdb" diskhealth selftest --type long /dev/s
    check "/dev/nvme0n1" diskhealth show -- /dev/n
    check "" diskhealth show /dev/sda /dev/
    check "/dev/sda /dev/sdb" diskhealth history --json /dev/s
    check "/dev/disk/by-id/ata-Disk_1 /dev/disk/by-id/ata-Disk_2" diskhealth show /dev/disk/by-id/
    exit $((failures > 0))
fi

check "acknowledge help history ignore judge list metrics refresh scan selftest show unignore" diskhealth ""
check "metrics" diskhealth m
check "--help --output -h" diskhealth metrics -
check "" diskhealth metrics ""
check "scan selftest show" diskhealth s
check "--help --version -h -v" diskhealth -
check "list" diskhealth --help li
check "--json" diskhealth judge --j
check "--help --json -h" diskhealth list -
check "--help --json -h" diskhealth scan -
check "--help -h" diskhealth show -
check "--help -h" diskhealth refresh -
check "--help --json -h" diskhealth history /dev/sda -
check "ata-10 ata-187 ata-188 ata-196 ata-197 ata-198 ata-199 ata-5" diskhealth history /dev/sda a
check "temperature-max temperature-min" diskhealth history --json /dev/sda te
check "" diskhealth history /dev/sda seen ""
check "--abort --help --type --wait -h" diskhealth selftest -
check "conveyance extended long short" diskhealth selftest /dev/sda --type ""
check "extended" diskhealth selftest --type e
check "" diskhealth selftest /dev/sda --type short ""
check "" diskhealth scan ""
check "" diskhealth list --json ""
check "" diskhealth help ""
check "" diskhealth bogus ""

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
: >"$reports/smart-a.json"
: >"$reports/smart-b.json"
: >"$reports/--json-like"
check "$reports/smart-a.json $reports/smart-b.json" diskhealth judge --json "$reports/sm"
check "$reports/smart-b.json" diskhealth judge "$reports/smart-a.json" "$reports/smart-b"
check "$reports/--json-like" diskhealth judge -- "$reports/--j"
check "$reports/smart-a.json $reports/smart-b.json" diskhealth metrics --output "$reports/sm"
(cd "$reports" && check "--json-like" diskhealth judge -- --j && exit $((failures > 0))) || failures=$((failures + 1))

if [[ $(id -u) == 0 ]] && command -v unshare >/dev/null; then
    unshare -m --propagation private bash "$0" "$completion" --devices || failures=$((failures + 1))
else
    echo "SKIP: the drive cases need root (a /dev of their own in a mount namespace)"
fi
exit $((failures > 0))
