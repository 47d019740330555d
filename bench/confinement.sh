#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the confinement after set-up costs, in one run beside nc: the shared
# libraries the program needs (the aim is the C library alone), the peak
# memory of one confined probe of an open loopback TCP port against
# nc -z's (the aim is at most 0.9 times), and the CPU it adds to a run
# against PORVANTA_NO_CONFINE=1 (the aim is at most 0.2 ms): perf's
# task-clock of the whole process, ROUNDS (30) of each, taken in turn so
# that both meet the same load, and the medians compared.
source "$(dirname "$0")/common.sh"
need nc netcat-openbsd
need ss iproute2
need perf linux-perf
need ldd libc-bin
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
rounds=${ROUNDS:-30}

serve_open_tcp_port

echo "== shared libraries (ldd)"
ldd "$porvanta" | awk '{ print "  " $1 }'

echo
echo "== peak RSS, KB (median of 5), one probe of an open TCP port"
confined=$(peak_rss "$porvanta" 127.0.0.1 tcp "$port" -t5)
unconfined=$(PORVANTA_NO_CONFINE=1 peak_rss "$porvanta" 127.0.0.1 tcp "$port" -t5)
nc_rss=$(peak_rss nc -z 127.0.0.1 "$port")
echo "porvanta, confined: $confined ($(awk -v a="$confined" -v b="$nc_rss" 'BEGIN { printf "%.3f", a / b }')x nc)"
echo "porvanta, PORVANTA_NO_CONFINE=1: $unconfined"
echo "nc -z: $nc_rss"

echo
echo "== CPU, ms (perf task-clock, median of $rounds each, taken in turn)"
task_clock() {
  perf stat -x, -e task-clock -o "$bench_tmp/cpu" "$@" >/dev/null 2>&1 || true
  grep task-clock "$bench_tmp/cpu" | cut -d, -f1
}
: >"$bench_tmp/on"
: >"$bench_tmp/off"
for _ in $(seq 1 "$rounds"); do
  task_clock "$porvanta" 127.0.0.1 tcp "$port" -t5 >>"$bench_tmp/on"
  PORVANTA_NO_CONFINE=1 task_clock "$porvanta" 127.0.0.1 tcp "$port" -t5 >>"$bench_tmp/off"
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
on=$(median "$bench_tmp/on")
off=$(median "$bench_tmp/off")
echo "confined: $on"
echo "PORVANTA_NO_CONFINE=1: $off"
echo "added by the confinement: $(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", a - b }')"
