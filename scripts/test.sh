#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every test
# in the developer preset and under both sanitizer presets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

presets=(dev asan tsan)
[ $# -gt 0 ] && presets=("$@")
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
