# SPDX-License-Identifier: GPL-2.0-or-later
# Shared by the scripts: the Debian packages the project needs, and installing the missing ones.

DISKHEALTH_PACKAGES=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-dev-tools
    qtdeclarative5-dev qml-module-qtquick2 qml-module-qttest
    qtquickcontrols2-5-dev qml-module-qtquick-controls2 qml-module-qtquick-templates2
    qml-module-qtquick-layouts qml-module-qtquick-window2 qml-module-qtqml
    qml-module-qtquick-dialogs qml-module-qtquick-controls qml-module-qtquick-shapes
    qt5-gtk-platformtheme libqt5svg5
    xvfb x11-apps x11-utils imagemagick desktop-file-utils
    libudev-dev umockdev libumockdev-dev gir1.2-umockdev-1.0
    libglib2.0-dev libglib2.0-bin gettext
    dbus python3-dbusmock python3-gi gir1.2-glib-2.0 at-spi2-core python3-pyatspi
    smartmontools mount
    systemd polkitd libxml2-utils man-db groff-base
    prometheus prometheus-node-exporter
)

# What the build on Qt 6 (--qt6 of scripts/test, demo, fuzz, package and bench) needs besides:
# Qt 6's development packages and the QML modules the window and its tests import (Qt 6 splits
# them finer than Qt 5; the file dialog needs the folder list model, which its package does not
# pull in; the charts Qt Quick Shapes), its X11 platform plug-in, its SVG image plug-in (the
# window's icons) and its GTK theme, as the Qt 5 list has them.
DISKHEALTH_QT6_PACKAGES=(
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-qpa-plugins qt6-gtk-platformtheme
    qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qtcore
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
    qml6-module-qt-labs-folderlistmodel qml6-module-qtquick-shapes libqt6svg6
    qml6-module-qttest
)

# What scripts/test --system needs besides: the real polkit daemon and pkaction (polkitd), unshare,
# setpriv and blkid (util-linux), useradd (passwd). (losetup, which the helper's test needs too,
# comes with mount above.)
DISKHEALTH_SYSTEM_PACKAGES=(polkitd util-linux passwd)

# What scripts/fuzz needs besides: clang and its libFuzzer and sanitizer runtimes.
DISKHEALTH_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# What scripts/package needs besides: the Debian packaging tools (the build dependencies of
# debian/control are in DISKHEALTH_PACKAGES).
DISKHEALTH_PACKAGING_PACKAGES=(debhelper lintian)

# Installs the missing packages of DISKHEALTH_PACKAGES and of the arguments as root; as another
# user, prints the command and fails.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "${DISKHEALTH_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    # apt's own progress would fill the first screen: one line per step, its output in a log
    # that is shown only when a step fails.
    local log
    log=$(mktemp --tmpdir diskhealth-apt.XXXXXX.log)
    echo "Installing ${#missing[@]} missing packages: ${missing[*]}" | fold -s -w 80
    quiet_step "$log" "Updating the package lists" apt-get -q update || return 1
    quiet_step "$log" "Installing the packages (this takes a while)" \
        env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 install "${missing[@]}" || return 1
    rm -f "$log"
}

# Prints "$2...", runs the rest with its output appended to the file $1, and ends the line with
# "done"; when the command fails, prints the end of the file and where the file is.
quiet_step() {
    local log=$1 label=$2
    shift 2
    printf '%s... ' "$label"
    if "$@" >>"$log" 2>&1 </dev/null; then
        echo done
        return 0
    fi
    local status=$?
    echo failed
    tail -n 30 "$log" | sed 's/^/    /' >&2
    echo "The whole output is in $log." >&2
    return "$status"
}

# Sets build_suffix and qt_args for the Qt of major version $1 (5 or 6): the build folders of Qt 6
# are those of Qt 5 with "-qt6" added (build-qt6/, build-fuzz-qt6/), and it installs Qt 6's
# packages. Every script that takes --qt6 goes through here.
choose_qt() {
    case "$1" in
        5) build_suffix=""
           qt_args=() ;;
        6) build_suffix=-qt6
           qt_args=(-DDISKHEALTH_QT_MAJOR=6)
           DISKHEALTH_PACKAGES+=("${DISKHEALTH_QT6_PACKAGES[@]}") ;;
        *) echo "choose_qt: no Qt $1" >&2; return 2 ;;
    esac
}

# Configures and builds into $1 with the extra CMake arguments that follow.
# Debug information is line tables only (-g1): enough for the stack of a failing test or of a
# sanitizer report, and a fifth quicker to compile than the full information (CI builds the tree
# three times over); a debugger wants a build of its own.
build_project() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DDISKHEALTH_WERROR=ON \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" "$@" || return
    cmake --build "$dir" -j"$(nproc)"
}

# build_project with its output in $1/build.log, for the scripts whose reader wants the result
# rather than the compiler's lines: on a terminal one line that counts up the build's percent,
# otherwise one line; a failure prints the log's end (and its errors) and where the log is.
build_project_quietly() {
    local dir=$1 log=$1/build.log
    mkdir -p "$dir"
    : >"$log"
    local status=0
    if [ -t 1 ]; then
        # The callers' pipefail makes this the build's status.
        build_project "$@" 2>&1 | tee -a "$log" | show_build_progress "$dir" || status=$?
    else
        echo "Building in $dir (its output goes to $log)..."
        build_project "$@" >>"$log" 2>&1 || status=$?
    fi
    if [ "$status" -ne 0 ]; then
        echo "The build failed; its errors and the end of its output:" >&2
        { grep -E '(error|Error)[: ]' "$log" || true; } | head -n 20 | sed 's/^/    /' >&2
        echo "    ..." >&2
        tail -n 20 "$log" | sed 's/^/    /' >&2
        echo "The whole output is in $log." >&2
        return "$status"
    fi
    [ -t 1 ] && echo "Built in $dir."
    return 0
}

# Reads a build's output and keeps one line up to date with its progress: Make prints
# "[ 42%] ...", Ninja "[12/340] ..."; the last one seen is the progress. Clears the line at the end.
show_build_progress() {
    local line shown=configuring now
    printf 'Building in %s: %s' "$1" "$shown"
    while IFS= read -r line; do
        if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
            now="${BASH_REMATCH[1]}%"
        elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
            now="$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))%"
        else
            continue
        fi
        [ "$now" = "$shown" ] && continue
        shown=$now
        printf '\rBuilding in %s: %-12s' "$1" "$shown"
    done
    printf '\r\033[K'
}

# Prints a fingerprint of the working tree's files as the packages are built from them (tracked
# and new, not ignored): packages are of this tree when they were built from that fingerprint.
source_fingerprint() {
    git ls-files -z --cached --others --exclude-standard | sort -z |
        while IFS= read -r -d '' file; do
            if [ -f "$file" ]; then printf '%s\0' "$file"; cat -- "$file"; fi
        done | sha256sum | cut -d' ' -f1
}
