#!/usr/bin/env bash
# Runs a test program where Qt's accessibility is live, as it is for a user
# with a screen reader: on the X platform in Xvfb, with a session bus of its
# own and the AT-SPI bus launcher on it. Where those programs are missing the
# test program runs on the offscreen platform, where it skips (or fails, when
# every test must run) and says why.
# Usage: tests/run-with-accessibility-bus.sh program [arguments]
set -u
launcher=/usr/libexec/at-spi-bus-launcher

if [ "${1-}" = --inside-session ]; then
    shift
    "$launcher" --launch-immediately &
    launcher_pid=$!
    for _ in $(seq 100); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true; then
            break
        fi
        sleep 0.1
    done
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 xvfb-run -a "$@"
    status=$?
    kill "$launcher_pid" 2>/dev/null
    wait "$launcher_pid" 2>/dev/null
    exit "$status"
fi

for tool in dbus-run-session dbus-send xvfb-run xauth "$launcher"; do
    if ! command -v "$tool" >/dev/null; then
        echo "run-with-accessibility-bus.sh: $tool is missing, so there is no accessibility bus" >&2
        QT_QPA_PLATFORM=offscreen exec "$@"
    fi
done
exec dbus-run-session -- bash "$0" --inside-session "$@"
