#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program if needed and runs it with the given arguments. With no
# arguments, shows both modes at work on this machine's loopback: a remote
# side takes a free port and a local side probes it, over TCP and over UDP.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$root/build/release/src/porvanta"

"$root/scripts/deps.sh" build
if [ ! -x "$program" ] || [ -n "$(find "$root/src" "$root/CMakeLists.txt" -newer "$program" -print -quit)" ]; then
  cmake --preset release -S "$root" >/dev/null
  cmake --build --preset release >/dev/null
fi

if [ $# -gt 0 ]; then
  exec "$program" "$@"
fi

# A port that no socket of the protocol (t or u) uses right now.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$(( (RANDOM % 20000) + 30000 ))
    if ! ss -H -n -a "-$1" "sport = :$port" 2>/dev/null | grep -q .; then
      echo "$port"
      return
    fi
  done
  echo 40000
}

demo() {
  local protocol=$1 port
  port=$(free_port "${protocol:0:1}")
  echo "== $protocol port $port"
  echo "\$ porvanta -r $protocol $port -t10 &"
  "$program" -r "$protocol" "$port" -t10 > "$log" &
  local remote=$!
  echo "\$ porvanta 127.0.0.1 $protocol $port -t10"
  local status=0
  "$program" 127.0.0.1 "$protocol" "$port" -t10 || status=$?
  echo "   local side ended with status $status"
  wait "$remote" && status=0 || status=$?
  printf 'remote side printed: %s' "$(cat "$log")"
  echo
  echo "   remote side ended with status $status"
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
demo tcp
demo udp
