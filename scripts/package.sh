#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes every release artefact into one folder:
#   porvanta_<version>_<arch>.deb         console program, man page, completions
#   porvanta-dialog_<version>_<arch>.deb  the Qt dialog and its desktop entry
#   porvanta-<version>-win64.zip          porvanta.exe, README.txt, LICENSE
#   porvanta_<version>_arm64.deb          the console package, cross-built for arm64
# each with its .sha256 beside it.
# Usage: [ARTEFACTS="deb zip arm64"] scripts/package.sh [OUTPUT-FOLDER [CMAKE-ARGS...]]
#   OUTPUT-FOLDER defaults to build/packages; CMAKE-ARGS go to the Linux
#   configure step (e.g. -DCMAKE_INSTALL_LIBDIR=/usr/lib64). ARTEFACTS
#   picks some of them: "deb" alone makes the two native packages.
# The same source gives the same bytes: SOURCE_DATE_EPOCH, which dates every
# file in the packages, defaults to the time of the last commit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/packages}")"
[ $# -gt 0 ] && shift
cd "$root"
presets=()
for artefact in ${ARTEFACTS:-deb zip arm64}; do
  case "$artefact" in
    deb) presets+=(release) ;;
    zip) presets+=(windows-release) ;;
    arm64) presets+=(arm64-release) ;;
    *) echo "package.sh: no artefact '$artefact' (deb, zip, arm64)" >&2; exit 2 ;;
  esac
done
if [ "${presets[*]}" = release ]; then scripts/deps.sh package-deb; else scripts/deps.sh package; fi

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CHANGELOG.md)"
fi
export SOURCE_DATE_EPOCH

rm -rf "$out"
mkdir -p "$out"
for preset in "${presets[@]}"; do
  echo "== $preset"
  args=()
  [ "$preset" = release ] && args=("$@")
  cmake --preset "$preset" "${args[@]}" >/dev/null
  cmake --build --preset "$preset"
  # Only this run's packages: an older version's may still lie there.
  kind=deb
  [ "$preset" = windows-release ] && kind=zip
  rm -f "build/$preset"/*."$kind" "build/$preset"/*."$kind".sha256
  cpack --preset "$preset" >/dev/null
  cp "build/$preset"/*."$kind" "build/$preset"/*."$kind".sha256 "$out"/
done
ls -l "$out"
