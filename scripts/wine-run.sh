#!/bin/sh
# Runs a Windows program under Wine the way the tests do: in the Wine prefix
# of the Windows build (PORVANTA_WINEPREFIX, by default build/windows/wine),
# without Wine's own diagnostics, and without the .NET and HTML engines that
# a new prefix would otherwise offer to install.
# Usage: scripts/wine-run.sh program.exe [arguments...]
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${PORVANTA_WINEPREFIX:-$root/build/windows/wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
