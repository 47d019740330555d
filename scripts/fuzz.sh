#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every libFuzzer target of the fuzz preset for SECONDS each (default
# 60), side by side, starting from the seed corpus in tests/fuzz/corpus.
# What the fuzzer finds on the way stays in build/fuzz/corpus, not in the
# tree; a crash leaves its input in build/fuzz/crashes and fails the run.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
[ -f "$build/CMakeCache.txt" ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

targets=(command_line_fuzz dialog_checks_fuzz)
mkdir -p "$build/crashes"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
    "$build/corpus/$target" "tests/fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    failed=1
    tail -40 "$build/$target.log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
  corpus=$(find "$build/corpus/$target" -type f | wc -l)
  echo "$target: ${runs:-?} executions in ${seconds} s, corpus of $corpus inputs"
done
exit $failed
