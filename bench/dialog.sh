#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dialog's cost on a real X server (Xvfb, no window manager): the time
# from the program's start to its window being mapped (the X server's
# MapNotify), against the toolkit's floor, a minimal Qt dialog with the same
# widgets (bench/floor_dialog.cpp), in one interleaved run so that both
# meet the same load; and the peak memory with the dialog open.
# RUNS rounds (12 by default); BEFORE= names another build's program to
# measure in the same rounds.
source "$(dirname "$0")/common.sh"
need Xvfb xvfb
runs=${RUNS:-12}
cmake --build --preset release -j 2 --target bench_map_time bench_floor_dialog >/dev/null
helpers="$bench_root/build/release/bench"
[ -x "$helpers/bench_map_time" ] ||
  { echo "the helpers need Qt 6 Widgets and libxcb's headers (apt-get install qt6-base-dev libxcb1-dev)" >&2; exit 2; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$bench_tmp/display" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$bench_tmp"' EXIT
for _ in $(seq 1 100); do [ -s "$bench_tmp/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$bench_tmp/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# No session bus, as in the tests (tests/support/session_bus.h): otherwise
# the figures depend on whether dbus-launch is there to start one.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus

contenders=(porvanta floor)
declare -A command=([porvanta]="$porvanta -i" [floor]="$helpers/bench_floor_dialog")
if [ -n "${BEFORE:-}" ]; then
  contenders+=(before)
  command[before]="$BEFORE -i"
fi
declare -A shown peak
for _ in $(seq 1 "$runs"); do
  for who in "${contenders[@]}"; do
    # Mapped, then one second open for the peak memory.
    read -r ms kb < <($helpers/bench_map_time -k 1000 ${command[$who]} 2>"$bench_tmp/err") ||
      { echo "$who did not map its window:" >&2; cat "$bench_tmp/err" >&2; exit 1; }
    shown[$who]+="$ms "
    peak[$who]+="$kb "
  done
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
range() { printf '%s\n' "$@" | sort -n | sed -n '1p;$p' | paste -sd-; }
floor=$(median ${shown[floor]})
echo "== start to window mapped, $runs interleaved rounds on Xvfb: median (min-max), against the floor"
for who in "${contenders[@]}"; do
  # shellcheck disable=SC2086
  m=$(median ${shown[$who]})
  awk -v who="$who" -v m="$m" -v r="$(range ${shown[$who]})" -v f="$floor" -v kb="$(median ${peak[$who]})" \
    'BEGIN { printf "%-9s %7s ms (%s ms)  %.2fx the floor  peak RSS %s KB\n", who, m, r, m / f, kb }' 
done
