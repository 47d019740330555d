#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dialog's cost on a real X server (Xvfb): time from the program's start
# to its window being mapped, and peak memory while the dialog is open.
# Each run starts the program afresh; the median of the runs is reported.
source "$(dirname "$0")/common.sh"
need Xvfb xvfb
need xwininfo x11-utils
runs=${RUNS:-15}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$bench_tmp/display" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$bench_tmp"' EXIT
for _ in $(seq 1 100); do [ -s "$bench_tmp/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$bench_tmp/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# No session bus, as in the tests (tests/support/session_bus.h): otherwise
# the figures depend on whether dbus-launch is there to start one.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

shown=() peaks=()
for _ in $(seq 1 "$runs"); do
  start=$(now_ms)
  "$porvanta" -i >/dev/null 2>"$bench_tmp/err" &
  pid=$!
  # Polling costs a few milliseconds per look, so the figures are an upper bound.
  for _ in $(seq 1 2000); do
    if xwininfo -name Porvanta 2>/dev/null | grep -q 'Map State: IsViewable'; then break; fi
    kill -0 "$pid" 2>/dev/null || { echo "porvanta -i ended early:" >&2; cat "$bench_tmp/err" >&2; exit 1; }
  done
  shown+=($(( $(now_ms) - start )))
  sleep 1
  peaks+=("$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")")
  kill "$pid"; wait "$pid" 2>/dev/null || true
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
echo "== porvanta -i on Xvfb, $runs runs (median, min-max)"
echo "start to window mapped: $(median "${shown[@]}") ms ($(printf '%s\n' "${shown[@]}" | sort -n | head -1)-$(printf '%s\n' "${shown[@]}" | sort -n | tail -1) ms)"
echo "peak RSS with the dialog open: $(median "${peaks[@]}") KB"
