#!/usr/bin/env bash
# Takes docs/dialog-linux.png: the dialog on Xvfb (no window manager, so
# no title bar), cropped to the window.
if [ -z "${PORVANTA_SCREENSHOT_INSIDE:-}" ]; then
  PORVANTA_SCREENSHOT_INSIDE=1 exec xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp -noreset" "$0"
fi

source "$(dirname "$0")/../bench/common.sh"  # builds the release program
root=$bench_root
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
"$porvanta" -i fileserver tcp 443 -t10 >/dev/null 2>&1 &
dialog=$!
trap 'kill $dialog 2>/dev/null; rm -rf "$bench_tmp"' EXIT
for _ in $(seq 1 100); do
  xwininfo -name Porvanta 2>/dev/null | grep -q 'Map State: IsViewable' && break
  sleep 0.05
done
sleep 0.5  # let it paint
info=$(xwininfo -name Porvanta)
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
w=$(awk '/Width:/ {print $2}' <<<"$info")
h=$(awk '/Height:/ {print $2}' <<<"$info")
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$root/docs/dialog-linux.png"
echo "docs/dialog-linux.png: ${w}x${h}"
