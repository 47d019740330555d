#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every test
# in the developer preset, under both sanitizer presets, cross-built for
# Windows under Wine, and the fuzz targets for a bounded time (FUZZ_SECONDS
# each, 60 by default, both at once); then builds the release packages twice
# and checks them (tests/packaging/check.sh).
# Usage: scripts/test.sh [dev|asan|tsan|windows|fuzz|packages ...]
# Root is not needed: without it the Wine step runs in a user namespace, and
# the tests that need root report themselves as skipped (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

presets=(dev asan tsan windows fuzz packages)
[ $# -gt 0 ] && presets=("$@")
for preset in "${presets[@]}"; do
  echo "== $preset"
  if [ "$preset" = packages ]; then
    tests/packaging/check.sh
    continue
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = windows ]; then
    # Wine creates its sockets in the wineserver: it and every test run in a
    # network namespace with only loopback, so no name lookup leaves here.
    # Without root, a user namespace of our own lets us make that one.
    namespace=(unshare -n)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare -rn)
    "${namespace[@]}" sh -c 'ip link set lo up && ctest --preset windows'
  elif [ "$preset" = fuzz ]; then
    ctest --preset fuzz
    scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
  else
    ctest --preset "$preset"
  fi
done
