#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every test
# in the developer preset, under both sanitizer presets, and cross-built for
# Windows under Wine; then builds the release packages twice and checks them
# (tests/packaging/check.sh); and cross-built for arm64 Linux under qemu-user.
# Usage: scripts/test.sh [dev|asan|tsan|windows|packages|arm64 ...]
# Root is not needed: without it the Wine step runs in a user namespace, and
# the tests that need root report themselves as skipped (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

presets=(dev asan tsan windows packages)
presets+=(arm64)  # cross-built, tests under qemu-user
[ $# -gt 0 ] && presets=("$@")
# The Wine and arm64 tests run in a network namespace with only loopback, so
# no name lookup leaves here. Without root, a user namespace of our own lets
# us make that one.
namespace=(unshare -n)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -rn)
for preset in "${presets[@]}"; do
  echo "== $preset"
  if [ "$preset" = packages ]; then
    tests/packaging/check.sh
    continue
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = windows ]; then
    # Wine creates its sockets in the wineserver: it and every test run in
    # the namespace.
    "${namespace[@]}" sh -c 'ip link set lo up && ctest --preset windows'
  elif [ "$preset" = arm64 ]; then
    # arm64 programs under qemu-user, in the namespace too.
    "${namespace[@]}" sh -c 'ip link set lo up && ctest --preset arm64'
  else
    ctest --preset "$preset"
  fi
done
