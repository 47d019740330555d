#!/bin/sh
# Sets up and tears down the Wine that the Windows tests run in.
#   wine_fixture.sh start PREFIX   a new prefix and a persistent wineserver
#   wine_fixture.sh stop PREFIX    stops that wineserver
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
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
