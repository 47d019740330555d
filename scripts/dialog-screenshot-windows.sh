#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes docs/dialog-windows.png: porvanta.exe -i under Wine, on an Xvfb of
# its own, inside a Wine virtual desktop (which draws the window frame that
# no window manager would), cropped to the dialog. Runs in a network
# namespace with only loopback, like the Windows tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${PORVANTA_SCREENSHOT_INSIDE:-}" ]; then
  cmake --preset windows -S "$root" >/dev/null
  cmake --build --preset windows --target porvanta >/dev/null
  PORVANTA_SCREENSHOT_INSIDE=1 exec unshare -n "$0"
fi
ip link set lo up

fixture="$root/tests/windows/wine_fixture.sh"
export PORVANTA_WINEPREFIX="$root/build/windows/wine-screenshot"
"$fixture" start "$PORVANTA_WINEPREFIX"
trap '"$fixture" stop "$PORVANTA_WINEPREFIX"' EXIT
DISPLAY="$(cat "$PORVANTA_WINEPREFIX/porvanta-display")"
export DISPLAY

"$root/scripts/wine-run.sh" explorer /desktop=porvanta,420x330 \
  "$root/build/windows/src/porvanta.exe" -i fileserver tcp 443 -t10 >/dev/null 2>&1 &
desktop=""
for _ in $(seq 1 100); do
  desktop=$(xwininfo -root -tree | awk '/"porvanta - Wine desktop"/ {print $1; exit}')
  [ -n "$desktop" ] && break
  sleep 0.1
done
source "$root/scripts/dialog-screenshot-lib.sh"
take_dialog dialog-windows.png "$desktop"
