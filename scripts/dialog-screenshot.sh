#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the pictures of the Linux dialog in docs/, each on Xvfb (no window
# manager, so no title bar), cropped to the window:
#   dialog-linux.png       as it opens at scale 1
#   dialog-linux-2x.png    at QT_SCALE_FACTOR=2, as on a high-DPI screen
#   dialog-linux-dark.png  under a dark desktop theme (Adwaita-Dark, package
#                          adwaita-qt6): the dialog takes the theme's palette
if [ -z "${PORVANTA_SCREENSHOT_INSIDE:-}" ]; then
  PORVANTA_SCREENSHOT_INSIDE=1 exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp -noreset" "$0"
fi

source "$(dirname "$0")/../bench/common.sh"  # builds the release program
root=$bench_root
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_SCALE_FACTOR QT_STYLE_OVERRIDE

source "$root/scripts/dialog-screenshot-lib.sh"

# shoot FILE [NAME=VALUE...]: the dialog with those settings, into docs/FILE.
shoot() {
  local file=$1
  shift
  env "$@" "$porvanta" -i fileserver tcp 443 -t10 >/dev/null 2>&1 &
  local dialog=$!
  take_dialog "$file"
  kill "$dialog"
  wait "$dialog" 2>/dev/null || true
}

shoot dialog-linux.png
shoot dialog-linux-2x.png QT_SCALE_FACTOR=2
if [ -e /usr/lib/"$(gcc -print-multiarch)"/qt6/plugins/styles/adwaita.so ]; then
  shoot dialog-linux-dark.png QT_STYLE_OVERRIDE=Adwaita-Dark
else
  echo "dialog-linux-dark.png: needs the Adwaita-Dark style (apt-get install adwaita-qt6)" >&2
fi
