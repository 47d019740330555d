#!/bin/sh
# SPDX-License-Identifier: MIT
# Remakes porvanta.ico from the desktop icon, for after the SVG changed.
# The .ico is kept in the tree so a build needs neither tool.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 256; do
    rsvg-convert -w "$size" -h "$size" "$here/../desktop/porvanta.svg" -o "$work/$size.png"
done
# Windows takes the large size as PNG inside the .ico, the small ones as bitmaps.
icotool -c -o "$here/porvanta.ico" "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" \
    -r "$work/256.png"
