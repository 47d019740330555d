# SPDX-License-Identifier: MIT
# Sourced by the benchmark scripts: builds the release program once and
# names it. The figures only mean something for a release build.
set -euo pipefail
bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# PORVANTA_PROGRAM names a program built elsewhere (another release's
# root, an older build) to measure instead.
porvanta="${PORVANTA_PROGRAM:-$bench_root/build/release/src/porvanta}"
if [ ! -x "$porvanta" ]; then
  cmake --preset release -S "$bench_root" >/dev/null
  cmake --build --preset release >/dev/null
fi
bench_tmp=$(mktemp -d)
trap 'rm -rf "$bench_tmp"' EXIT
need() {
  command -v "$1" >/dev/null || { echo "needs $1 (apt-get install $2)" >&2; exit 2; }
}
# Peak resident set size in KB of a command, the median of five runs.
peak_rss() {
  local values=()
  for _ in 1 2 3 4 5; do
    /usr/bin/time -o "$bench_tmp/rss" -f '%M' "$@" >/dev/null 2>&1 || true
    values+=("$(tail -1 "$bench_tmp/rss")")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n 3p
}

# CPU of a command in ms: perf stat's task-clock, which counts every thread
# and child, the median of three runs.
cpu_ms() {
  local values=()
  for _ in 1 2 3; do
    perf stat -x, -e task-clock -o "$bench_tmp/cpu" "$@" >/dev/null 2>&1 || true
    values+=("$(grep task-clock "$bench_tmp/cpu" | cut -d, -f1)")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n 2p
}

# A loopback port that no socket of the protocol (t or u) uses right now.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$(( (RANDOM % 20000) + 30000 ))
    if ! ss -H -n -a "-$1" "sport = :$port" | grep -q .; then
      echo "$port"
      return
    fi
  done
  echo "no free port" >&2
  exit 2
}

# An open loopback TCP port in $port, which nc serves until the script ends
# (it needs nc and ss).
serve_open_tcp_port() {
  port=$(free_port t)
  # -k: the server stays for every probe; -d: it never waits on its input.
  nc -l -k -d 127.0.0.1 "$port" >/dev/null 2>&1 &
  local server=$!
  trap "kill $server 2>/dev/null || true; rm -rf '$bench_tmp'" EXIT
  for _ in $(seq 1 50); do
    ss -H -n -l -t "sport = :$port" | grep -q . && break
    sleep 0.1
  done
}
