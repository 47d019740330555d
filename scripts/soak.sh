#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suite under load, to hunt the tests that fail one run in many: the dev
# preset's whole suite SOAK_ROUNDS times in a row (5 by default), then the
# asan preset's network tests SOAK_ASAN_ROUNDS times (3), all beside two
# busy processes that take both cores of a small machine. Prints each run's
# failures and ends non-zero when any run failed. Run by
# `scripts/test.sh soak`, never by CI. Logs: build/soak/.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${SOAK_ROUNDS:-5}"
asan_rounds="${SOAK_ASAN_ROUNDS:-3}"
for preset in dev asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
mkdir -p build/soak
hogs=()
# The hog ends with the soak, however it ends.
trap 'kill "${hogs[@]}" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in 1 2; do
  sh -c 'while :; do :; done' &
  hogs+=($!)
done
failed=0
# One run: its failures, or that it had none.
soak_run() {
  local name=$1 log=$2
  shift 2
  echo "== soak: $name"
  if "$@" >"$log" 2>&1; then
    echo "   passed ($(grep -Eo 'tests passed.*' "$log" | head -1 || true))"
  else
    failed=1
    echo "   FAILED, see $log:"
    sed -n '/The following tests FAILED/,$p' "$log" | grep -v 'Errors while running' | sed 's/^/   /'
  fi
}
for n in $(seq 1 "$rounds"); do
  soak_run "dev, run $n of $rounds" "build/soak/dev-$n.log" ctest --preset dev
done
for n in $(seq 1 "$asan_rounds"); do
  soak_run "asan network tests, run $n of $asan_rounds" "build/soak/asan-$n.log" \
    ctest --preset asan -L network
done
[ "$failed" -eq 0 ] && echo "== soak: every run passed" || echo "== soak: some runs failed"
exit "$failed"
