#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build and the tests need, then builds and runs every test
# in the developer preset, the program's own tests under both sanitizer
# presets (CMakePresets.json leaves the docs and integrations out), cross-built for
# Windows under Wine, and the fuzz targets for a bounded time (FUZZ_SECONDS
# each, 60 by default, both at once); then builds the release packages twice
# and checks them (tests/packaging/check.sh); cross-built for arm64 Linux
# under qemu-user; and, as root, from source in fresh roots of each
# supported Debian release (scripts/roots.sh).
# Usage: scripts/test.sh [dev|asan|tsan|windows|fuzz|packages|arm64|roots ...]
#        scripts/test.sh soak   (the suite again and again under load:
#                                scripts/soak.sh; never part of a run above)
# Root is not needed: without it the Wine and arm64 steps run in a user
# namespace, and the tests that need root report themselves as skipped (see
# docs/development.md); PORVANTA_REQUIRE_ALL=1 (.ci/run) makes those skips failures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

if [ "${1:-}" = soak ]; then
  exec scripts/soak.sh
fi

presets=(dev asan tsan windows fuzz packages arm64 roots)
# Making roots takes root: without it the whole run leaves that step out,
# and the step asked for by name fails, saying why.
if [ "$(id -u)" -ne 0 ]; then
  presets=(dev asan tsan windows fuzz packages arm64)
  [ $# -gt 0 ] || echo "(the roots step needs root; left out)"
fi
[ $# -gt 0 ] && presets=("$@")
# The Wine and arm64 tests run in a network namespace with only loopback, so
# no name lookup leaves here. Without root, a user namespace of our own lets
# us make that one.
namespace=(unshare -n)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -rn)
# Making a clean root that is not kept yet is mostly downloading and
# unpacking, minutes of it: it starts now, at the lowest priority so that
# no timed test feels it, and the roots step finds it made.
ahead=""
if [[ " ${presets[*]} " == *" roots "* ]] && [ "${presets[0]}" != roots ]; then
  mkdir -p build
  nice -n 19 ionice -c 3 scripts/roots.sh --base-only >build/roots-ahead.log 2>&1 &
  ahead=$!
fi
for preset in "${presets[@]}"; do
  echo "== $preset"
  if [ "$preset" = packages ]; then
    tests/packaging/check.sh
    continue
  fi
  if [ "$preset" = roots ]; then
    if [ -n "$ahead" ]; then
      wait "$ahead" || echo "(making the roots ahead failed; this step makes them)"
      cat build/roots-ahead.log
    fi
    scripts/roots.sh
    continue
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = windows ] || [ "$preset" = arm64 ]; then
    # Wine creates its sockets in the wineserver, and qemu-user runs arm64
    # programs on this kernel: both run every test in the namespace.
    "${namespace[@]}" sh -c "ip link set lo up && ctest --preset $preset"
  elif [ "$preset" = fuzz ]; then
    ctest --preset fuzz
    scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
  else
    ctest --preset "$preset"
  fi
done
