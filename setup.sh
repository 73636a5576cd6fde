#!/usr/bin/env bash
# Installs the Debian 12 packages that Orvo IDE needs, quiet and quick when
# everything is there already.
# Usage: setup.sh [run|package|test]
#   run      (the default) what building and running the program need
#   package  that, and what building its Debian package needs
#   test     all of that, and what the tests, fuzzing and sanitizers need
# Waits up to ORVO_APT_LOCK_TIMEOUT seconds (default 600) for another apt or
# dpkg, such as a fresh machine's automatic updates, to finish.
set -euo pipefail

run_packages=(
    # build
    cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libxcb1-dev libgl-dev
    # Unicode's emoji properties, from the ICU that Qt uses
    libicu-dev
    # run: Qt's X11 and offscreen platforms, the editor's fonts
    qt6-qpa-plugins libqt6widgets6 fonts-liberation fonts-dejavu-core
)
package_packages=(
    dpkg-dev file
)
test_packages=(
    ccache
    # end-to-end tests: an X server, a window manager, a session bus, and
    # libdbus's autolaunch of one as most desktops have it; key presses, screenshots
    xvfb openbox dbus-daemon dbus-x11 xdotool x11-utils imagemagick python3 python3-pil
    # a second X client that reads the selections as other programs do
    xclip
    # a real input method: ibus with its m17n engines (Hindi, Chinese)
    ibus ibus-m17n m17n-db
    # screen reader events: the accessibility bus beside a session bus
    at-spi2-core dbus-bin xauth
    # file-system fault tests and locks
    util-linux strace
    # the fallback fonts of the writing-system tests: Indic, CJK, emoji
    fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
    # fuzzing and sanitizers
    clang libclang-rt-14-dev
    # packaging checks
    desktop-file-utils appstream
)

case "${1:-run}" in
run) packages=("${run_packages[@]}") ;;
package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: $0 [run|package|test]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

lock_timeout=${ORVO_APT_LOCK_TIMEOUT:-600}
deadline=$((SECONDS + lock_timeout))

# The process that holds one of the package system's locks, as "name (pid N)".
lock_holder() {
    local lock inode pid
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
        /var/cache/apt/archives/lock; do
        [ -e "$lock" ] || continue
        inode=$(stat -c %i "$lock")
        pid=$(awk -v inode="$inode" '{ n = split($6, id, ":") } id[n] == inode { print $5; exit }' \
            /proc/locks)
        if [ -n "$pid" ]; then
            echo "$(cat "/proc/$pid/comm" 2>/dev/null || echo "a process") (pid $pid)"
            return
        fi
    done
}

wait_for_package_system() {
    local holder said=""
    while holder=$(lock_holder) && [ -n "$holder" ]; do
        if [ $SECONDS -ge $deadline ]; then
            echo "setup.sh: $holder still holds the package system's lock after" \
                "$lock_timeout s; run this again when it has finished." >&2
            exit 1
        fi
        if [ -z "$said" ]; then
            echo "Waiting for $holder to finish with the package system" \
                "(up to $lock_timeout s)..." >&2
            said=1
        fi
        sleep 2
    done
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs one step of the installation; on failure shows its output and names it.
step() {
    local what=$1
    shift
    wait_for_package_system
    local wait_left=$((deadline - SECONDS))
    [ $wait_left -gt 0 ] || wait_left=1
    if ! $sudo apt-get -o DPkg::Lock::Timeout=$wait_left "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "setup.sh: $what failed (apt-get $*)." >&2
        exit 1
    fi
}

echo "Installing: ${missing[*]}"
step "updating the package lists" update -qq
step "installing the packages" install -y -qq --no-install-recommends "${missing[@]}"
