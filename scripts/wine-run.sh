#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine the way the tests do: in the Wine prefix
# of the Windows build (PORVANTA_WINEPREFIX, by default build/windows/wine),
# without Wine's own diagnostics, and without the .NET and HTML engines that
# a new prefix would otherwise offer to install. See tests/windows/wine_fixture.sh
# for the prefix, the wineserver and the display it sets up.
# Usage: scripts/wine-run.sh program.exe [arguments...]
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${PORVANTA_WINEPREFIX:-$root/build/windows/wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The test run's own X display, when its fixture started one.
if [ -s "$WINEPREFIX/porvanta-display" ]; then
    DISPLAY="$(cat "$WINEPREFIX/porvanta-display")"
    export DISPLAY
fi
exec wine "$@"
