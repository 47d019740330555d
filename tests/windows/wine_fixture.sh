#!/bin/sh
# SPDX-License-Identifier: MIT
# Sets up and tears down the Wine that the Windows tests run in.
#   wine_fixture.sh start PREFIX   a new prefix, a display, a persistent wineserver
#   wine_fixture.sh stop PREFIX    stops that wineserver and the display
# The wineserver is started once, before any test, with its output sent to
# /dev/null: started by the first test program instead, it would inherit that
# test's pipes and hold them open long after the test has ended.
set -eu
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

case "$action" in
start)
    # Wine creates its sockets in the wineserver, and a name that is not in
    # /etc/hosts would be looked up with the configured DNS server; the
    # tests must see only loopback.
    if ip -o link show | grep -qv ': lo:'; then
        echo "the Windows tests run in a network namespace with only loopback:" >&2
        echo "  unshare -n sh -c 'ip link set lo up; ctest --preset windows'" >&2
        exit 1
    fi
    "$0" stop "$WINEPREFIX"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # An X display of the run's own. Wine's desktop takes the display it
    # finds when the prefix boots and keeps it, so it is there from the
    # start; scripts/wine-run.sh hands it to every program it runs.
    for number in $(seq 60 99); do
        [ -e "/tmp/.X$number-lock" ] && continue
        Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
        echo $! >"$WINEPREFIX/porvanta-xvfb.pid"
        for _ in $(seq 1 50); do
            [ -S "/tmp/.X11-unix/X$number" ] && break
            sleep 0.1
        done
        if [ -S "/tmp/.X11-unix/X$number" ] && kill -0 "$(cat "$WINEPREFIX/porvanta-xvfb.pid")"; then
            echo ":$number" >"$WINEPREFIX/porvanta-display"
            break
        fi
    done
    [ -s "$WINEPREFIX/porvanta-display" ] || { echo "no X display for Wine" >&2; exit 1; }
    export DISPLAY="$(cat "$WINEPREFIX/porvanta-display")"
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    if [ -s "$WINEPREFIX/porvanta-xvfb.pid" ]; then
        kill "$(cat "$WINEPREFIX/porvanta-xvfb.pid")" 2>/dev/null || true
        rm -f "$WINEPREFIX/porvanta-xvfb.pid" "$WINEPREFIX/porvanta-display"
    fi
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
