#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A TCP probe into silence: SYNs per minute that reach a port whose SYNs are
# dropped, against nc -z with the same time-out, both at once. As root, in a
# network namespace of its own (unshare -n): an nftables counter on the
# loopback input of each port. SECONDS_LONG (60 by default) sets the run.
source "$(dirname "$0")/common.sh"
need nc netcat-openbsd
need nft nftables
need unshare util-linux
[ "$(id -u)" -eq 0 ] || { echo "needs root (a network namespace with nftables)" >&2; exit 2; }
seconds="${SECONDS_LONG:-60}"

# Inside the namespace: both probes side by side, then the counters.
unshare -n bash -s "$porvanta" "$seconds" <<'INSIDE'
set -euo pipefail
porvanta=$1 seconds=$2
ip link set lo up
nft add table inet bench
nft add chain inet bench input '{ type filter hook input priority 0; }'
for port in 5001 5002; do
  nft add rule inet bench input tcp dport $port 'tcp flags & (syn | ack) == syn' counter drop
done
"$porvanta" 127.0.0.1 tcp 5001 "-t$seconds" >/dev/null 2>&1 &
nc -z -w "$seconds" 127.0.0.1 5002 >/dev/null 2>&1 &
wait || true
count() { nft list chain inet bench input | grep "dport $1" | sed -E 's/.*packets ([0-9]+).*/\1/'; }
for pair in "porvanta 5001" "nc -z 5002"; do
  name=${pair% *} port=${pair##* }
  n=$(count "$port")
  echo "$name: $n SYNs in $seconds s, $(awk -v n="$n" -v s="$seconds" 'BEGIN { printf "%.1f a second, %d a minute", n / s, n * 60 / s }')"
done
INSIDE
