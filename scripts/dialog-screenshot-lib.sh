# SPDX-License-Identifier: MIT
# Sourced by the dialog-screenshot scripts: waits for the window titled
# "Porvanta" to show and crops it out of the X display.
# take_dialog FILE [WINDOW]: the dialog, cropped from WINDOW (by default the
# root window), into docs/FILE.
take_dialog() {
  local file=$1 window=${2:-root}
  for _ in $(seq 1 100); do
    xwininfo -name Porvanta 2>/dev/null | grep -q 'Map State: IsViewable' && break
    sleep 0.1
  done
  sleep 1  # let it paint
  local info corner x y w h
  info=$(xwininfo -name Porvanta)
  # Its place within the window it is cropped from.
  corner=Absolute
  [ "$window" = root ] || corner=Relative
  x=$(awk "/$corner upper-left X/ {print \$4}" <<<"$info")
  y=$(awk "/$corner upper-left Y/ {print \$4}" <<<"$info")
  w=$(awk '/Width:/ {print $2}' <<<"$info")
  h=$(awk '/Height:/ {print $2}' <<<"$info")
  if [ "$window" = root ]; then
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$root/docs/$file"
  else
    import -window "$window" -crop "${w}x${h}+${x}+${y}" +repage "$root/docs/$file"
  fi
  echo "docs/$file: ${w}x${h}"
}
