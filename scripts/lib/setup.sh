# SPDX-License-Identifier: GPL-2.0-or-later
# Shared by the scripts: the Debian packages the project needs, and installing the missing ones.

DISKHEALTH_PACKAGES=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-dev-tools
    qtdeclarative5-dev qml-module-qtquick2 qml-module-qttest
    qtquickcontrols2-5-dev qml-module-qtquick-controls2 qml-module-qtquick-templates2
    qml-module-qtquick-layouts qml-module-qtquick-window2 qml-module-qtqml
    qml-module-qtquick-dialogs qml-module-qtquick-controls qt5-gtk-platformtheme
    xvfb x11-apps x11-utils imagemagick desktop-file-utils
    libudev-dev umockdev libumockdev-dev gir1.2-umockdev-1.0
    libglib2.0-dev libglib2.0-bin gettext
    dbus python3-dbusmock python3-gi gir1.2-glib-2.0
    smartmontools mount
    systemd polkitd libxml2-utils man-db groff-base
    prometheus prometheus-node-exporter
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
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# Configures and builds into $1 with the extra CMake arguments that follow.
build_project() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DDISKHEALTH_WERROR=ON "$@"
    cmake --build "$dir" -j"$(nproc)"
}

# Prints a fingerprint of the working tree's files as the packages are built from them (tracked
# and new, not ignored): packages are of this tree when they were built from that fingerprint.
source_fingerprint() {
    git ls-files -z --cached --others --exclude-standard | sort -z |
        while IFS= read -r -d '' file; do
            if [ -f "$file" ]; then printf '%s\0' "$file"; cat -- "$file"; fi
        done | sha256sum | cut -d' ' -f1
}
