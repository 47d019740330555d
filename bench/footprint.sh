#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The console program's footprint on this system, against nc's: its size
# stripped (the aim is at most 256 KiB), the shared libraries it needs (the
# aim is the C library alone; none for a static program) and the peak
# memory of one probe of an open
# loopback TCP port (the aim is at most nc's). Run it on each release the
# packages are built on; PORVANTA_PROGRAM names a program built elsewhere.
source "$(dirname "$0")/common.sh"
need nc netcat-openbsd
need ss iproute2
need strip binutils
need readelf binutils
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

needed() { readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' '; }

stripped="$bench_tmp/porvanta"
strip -o "$stripped" "$porvanta"
nc_file=$(readlink -f "$(command -v nc)")
(. /etc/os-release && echo "== $PRETTY_NAME")

echo "== size in bytes, stripped"
echo "porvanta: $(stat -c %s "$stripped") (256 KiB is 262144)"
echo "nc ($nc_file): $(stat -c %s "$nc_file")"

echo
echo "== shared libraries needed"
echo "porvanta: $(needed "$stripped")"
echo "nc: $(needed "$nc_file")"

echo
echo "== peak RSS, KB (median of 5, /usr/bin/time -f %M), one probe of an open TCP port"
serve_open_tcp_port
echo "porvanta 127.0.0.1 tcp $port -t5: $(peak_rss "$stripped" 127.0.0.1 tcp "$port" -t5)"
echo "nc -z 127.0.0.1 $port: $(peak_rss nc -z 127.0.0.1 "$port")"
