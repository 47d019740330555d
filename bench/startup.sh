#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up cost of the program against nc's, in the same run: a refused
# command line (usage text, nothing else), and the peak memory of a short
# console probe that waits for a whole second on the thread it started,
# with and without the confinement that follows its set-up.
source "$(dirname "$0")/common.sh"
need hyperfine hyperfine
need nc netcat-openbsd
need ss iproute2
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

echo "== start-up on a refused command line (porvanta) vs nc -z on a closed loopback port"
hyperfine -N -i --warmup 20 --runs 300 --style none --export-markdown "$bench_tmp/t.md" \
  "$porvanta" "nc -z 127.0.0.1 1" >/dev/null 2>&1
cat "$bench_tmp/t.md"

echo
echo "== peak RSS, KB (median of 5)"
echo "refused command line: $(peak_rss "$porvanta")"
port=$(free_port u)
echo "console probe, remote udp port $port, 1 s, unconfined: $(peak_rss env PORVANTA_NO_CONFINE=1 "$porvanta" -r udp "$port" -t1)"
# Confined once bound.
echo "console probe, remote udp port $port, 1 s, confined: $(peak_rss "$porvanta" -r udp "$port" -t1)"
echo "the same, PORVANTA_NO_CONFINE=1: $(peak_rss env PORVANTA_NO_CONFINE=1 "$porvanta" -r udp "$port" -t1)"
echo "nc -z 127.0.0.1 1: $(peak_rss nc -z 127.0.0.1 1)"
