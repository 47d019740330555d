#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up cost of the program against nc's, in the same run: a refused
# command line (usage text, nothing else), and the peak memory of a short
# console probe that waits for a whole second on the thread it started.
source "$(dirname "$0")/common.sh"
need hyperfine hyperfine
need nc netcat-openbsd
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

echo "== start-up on a refused command line (porvanta) vs nc -z on a closed loopback port"
hyperfine -N -i --warmup 20 --runs 300 --style none --export-markdown "$bench_tmp/t.md" \
  "$porvanta" "nc -z 127.0.0.1 1" >/dev/null 2>&1
cat "$bench_tmp/t.md"

echo
echo "== peak RSS, KB (median of 5)"
echo "refused command line: $(peak_rss "$porvanta")"
echo "console probe, remote udp port 0, 1 s: $(peak_rss "$porvanta" -r udp 0 -t1)"
echo "nc -z 127.0.0.1 1: $(peak_rss nc -z 127.0.0.1 1)"
