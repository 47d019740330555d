#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A UDP probe into silence: a loopback port that a socket holds and never
# answers, so no datagram comes back and no unreachable report either. How
# many datagrams go out in 10 s, and the CPU that costs per second of
# waiting. BEFORE=path/to/an/older/porvanta measures that build in the same
# run, for a before-and-after table.
source "$(dirname "$0")/common.sh"
need socat socat
need perf linux-perf
need strace strace

port=$(( (RANDOM % 20000) + 30000 ))
idle=$(( port + 1 ))
socat -u "UDP4-RECV:$port,bind=127.0.0.1" /dev/null &
sink=$!
trap 'kill $sink 2>/dev/null || true; rm -rf "$bench_tmp"' EXIT
sleep 0.5

# Datagrams sent by one -t10 run, from strace's record of its sendto calls.
datagrams() {
  strace -f -e trace=sendto -o "$bench_tmp/trace" "$1" 127.0.0.1 udp "$port" -t10 >/dev/null 2>&1 || true
  grep -c 'sendto(' "$bench_tmp/trace"
}
report() {
  local name=$1 program=$2 bare silent
  # A remote run on a port nobody sends to: the start, the polls and the
  # end, with one socket that never wakes (port 0, which used to stand for
  # this, is refused now).
  bare=$(cpu_ms "$program" -r udp "$idle" -t10)
  silent=$(cpu_ms "$program" 127.0.0.1 udp "$port" -t10)
  echo "$name: $(datagrams "$program") datagrams in 10 s;" \
    "CPU $silent ms in all, $bare ms idle (remote, nobody sending);" \
    "$(awk -v s="$silent" -v b="$bare" 'BEGIN { printf "%.2f ms per second of waiting in all, %.2f ms for the probe itself", s / 10, (s - b) / 10 }')"
}
echo "== UDP probe into silence, -t10 (strace for datagrams, perf stat task-clock median of 3)"
[ -n "${BEFORE:-}" ] && report before "$BEFORE"
report after "$porvanta"
