#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Orvo IDE
# needs. Quiet and quick when everything is there already.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config ccache qt6-base-dev qt6-base-dev-tools libxcb1-dev libgl-dev
    # run: Qt's X11 and offscreen platforms, the editor's fonts
    qt6-qpa-plugins libqt6widgets6 fonts-liberation fonts-dejavu-core
    # end-to-end tests: an X server, a window manager, key presses, screenshots
    xvfb openbox xdotool x11-utils imagemagick python3 python3-pil
    # file-system fault tests and locks
    util-linux strace
    # fuzzing and sanitizers
    clang libclang-rt-14-dev
    # packaging checks
    desktop-file-utils appstream dpkg-dev file
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
rm -f "$log"
