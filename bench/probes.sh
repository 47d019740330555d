#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The probes at work on loopback, against nc in the same run: how long a
# verdict on an open port takes, the CPU spent waiting on a closed port for
# ten seconds, peak memory, and how evenly the retries are spaced.
source "$(dirname "$0")/common.sh"
need hyperfine hyperfine
need nc netcat-openbsd
need socat socat
need perf linux-perf
need strace strace
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

servers=()
stop_servers() { for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap 'stop_servers; rm -rf "$bench_tmp"' EXIT

open_tcp=$(free_port t)
socat "TCP4-LISTEN:$open_tcp,bind=127.0.0.1,reuseaddr,fork" SYSTEM:true &
servers+=($!)
open_udp=$(free_port u)
socat "UDP4-RECVFROM:$open_udp,bind=127.0.0.1,fork" PIPE &
servers+=($!)
closed_tcp=$(free_port t)
closed_udp=$(free_port u)
sleep 0.5

echo "== verdict on an open loopback port (hyperfine, 10 runs)"
hyperfine -N --runs 10 --style none --export-markdown "$bench_tmp/open.md" \
  "$porvanta 127.0.0.1 tcp $open_tcp -t5" \
  "nc -z 127.0.0.1 $open_tcp" \
  "$porvanta 127.0.0.1 udp $open_udp -t5" \
  "nc -u -z -w1 127.0.0.1 $open_udp" >/dev/null 2>&1
cat "$bench_tmp/open.md"

echo
echo "== CPU over 10 s, ms (perf stat task-clock, median of 3)"
idle_udp=$(free_port u)
echo "porvanta, remote on a port nobody sends to (start, ten polls and exit; one idle socket): $(cpu_ms "$porvanta" -r udp "$idle_udp" -t10)"
echo "porvanta tcp, closed port: $(cpu_ms "$porvanta" 127.0.0.1 tcp "$closed_tcp" -t10)"
echo "porvanta udp, closed port: $(cpu_ms "$porvanta" 127.0.0.1 udp "$closed_udp" -t10)"
echo "nc -z every 0.5 s (sh loop of 20): $(cpu_ms sh -c "for i in \$(seq 20); do nc -z 127.0.0.1 $closed_tcp; sleep 0.5; done")"
echo "nc -u -z every 0.5 s (sh loop of 20): $(cpu_ms sh -c "for i in \$(seq 20); do nc -u -z 127.0.0.1 $closed_udp; sleep 0.5; done")"

echo
echo "== peak RSS, KB (median of 5, /usr/bin/time -f %M)"
echo "porvanta tcp, open port: $(peak_rss "$porvanta" 127.0.0.1 tcp "$open_tcp" -t5)"
echo "porvanta udp, open port: $(peak_rss "$porvanta" 127.0.0.1 udp "$open_udp" -t5)"
echo "porvanta udp, closed port, -t2: $(peak_rss "$porvanta" 127.0.0.1 udp "$closed_udp" -t2)"
echo "porvanta -r tcp, unanswered, -t1: $(peak_rss "$porvanta" -r tcp "$closed_tcp" -t1)"
echo "nc -z, open port: $(peak_rss nc -z 127.0.0.1 "$open_tcp")"

# Gaps between successive attempts, from strace's timestamps of each call.
spacing() {
  local call=$1
  shift
  strace -f -ttt -e trace="$call" -o "$bench_tmp/trace" "$@" >/dev/null 2>&1 || true
  grep -E "$call\(" "$bench_tmp/trace" | awk '{ print $2 }' |
    awk 'NR > 1 { gap = ($1 - last) * 1000; n++; sum += gap;
                  if (n == 1 || gap < min) min = gap; if (gap > max) max = gap }
         { last = $1 }
         END { if (n) printf "%d gaps: mean %.1f ms, min %.1f ms, max %.1f ms\n", n, sum / n, min, max }'
}
echo
echo "== retry spacing on a closed port, -t5 (strace -ttt)"
echo "tcp connect: $(spacing connect "$porvanta" 127.0.0.1 tcp "$closed_tcp" -t5)"
echo "udp sendto: $(spacing sendto "$porvanta" 127.0.0.1 udp "$closed_udp" -t5)"
