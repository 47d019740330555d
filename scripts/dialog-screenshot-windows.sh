#!/usr/bin/env bash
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
for _ in $(seq 1 100); do
  xwininfo -name Porvanta 2>/dev/null | grep -q 'Map State: IsViewable' && break
  sleep 0.1
done
sleep 1  # let it paint
desktop=$(xwininfo -root -tree | awk '/"porvanta - Wine desktop"/ {print $1; exit}')
info=$(xwininfo -name Porvanta)
x=$(awk '/Relative upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Relative upper-left Y/ {print $4}' <<<"$info")
w=$(awk '/Width:/ {print $2}' <<<"$info")
h=$(awk '/Height:/ {print $2}' <<<"$info")
import -window "$desktop" -crop "${w}x${h}+${x}+${y}" +repage "$root/docs/dialog-windows.png"
echo "docs/dialog-windows.png: ${w}x${h}"
