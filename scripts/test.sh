#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every test
# in the developer preset, under both sanitizer presets, cross-built for
# Windows under Wine, and cross-built for arm64 Linux under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

presets=(dev asan tsan windows)
presets+=(arm64)  # cross-built, tests under qemu-user
[ $# -gt 0 ] && presets=("$@")
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = windows ]; then
    # Wine creates its sockets in the wineserver: it and every test run in a
    # network namespace with only loopback, so no name lookup leaves here.
    unshare -n sh -c 'ip link set lo up && ctest --preset windows'
  elif [ "$preset" = arm64 ]; then
    # arm64 programs under qemu-user, also in a namespace with only loopback.
    unshare -n sh -c 'ip link set lo up && ctest --preset arm64'
  else
    ctest --preset "$preset"
  fi
done
