#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every test
# in the developer preset, under both sanitizer presets, and cross-built for
# Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

presets=(dev asan tsan windows)
[ $# -gt 0 ] && presets=("$@")
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = windows ]; then
    # Wine creates its sockets in the wineserver: it and every test run in a
    # network namespace with only loopback, so no name lookup leaves here.
    unshare -n sh -c 'ip link set lo up && ctest --preset windows'
  else
    ctest --preset "$preset"
  fi
done
