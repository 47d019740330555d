#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes every release artefact into one folder:
#   porvanta_<version>_<arch>.deb         console program, man page, completions
#   porvanta-dialog_<version>_<arch>.deb  the Qt dialog and its desktop entry
#   porvanta-<version>-win64.zip          porvanta.exe, README.txt, LICENSE
#   porvanta_<version>_arm64.deb          the console package, cross-built for arm64
#   porvanta-<version>-linux-amd64.tar.gz the static program for any Linux, its
#   porvanta-<version>-linux-arm64.tar.gz   man page, completions, read-me, LICENSE
#   porvanta-<version>-linux-armhf.tar.gz   (32-bit ARM, ARMv7 and ARMv5TE on,
#   porvanta-<version>-linux-armel.tar.gz    and RISC-V: cross-built on
#   porvanta-<version>-linux-riscv64.tar.gz  Debian's cross compilers)
#   porvanta-<version>-1.x86_64.rpm       the same static programs as rpms for the
#   porvanta-<version>-1.aarch64.rpm        Red Hat family and SUSE (make-rpm.sh)
#   porvanta-<version>-oci.tar            the container image of the five static
#                                         programs (packaging/linux/make-image.sh)
# each with its .sha256 beside it.
# Usage: [ARTEFACTS="deb zip arm64 static"] scripts/package.sh [OUTPUT-FOLDER [CMAKE-ARGS...]]
#   OUTPUT-FOLDER defaults to build/packages; CMAKE-ARGS go to the Linux
#   configure step (e.g. -DCMAKE_INSTALL_LIBDIR=/usr/lib64). ARTEFACTS
#   picks some of them: "deb" alone makes the two native packages.
#   The folder must be new, empty, or one that this script made before: it
#   keeps a list of what it wrote there (.package-list) and removes only
#   those files on the next run, never the folder or anything else in it.
# The same source gives the same bytes: SOURCE_DATE_EPOCH, which dates every
# file in the packages, defaults to the time of the last commit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/packages}")"
[ $# -gt 0 ] && shift
list=.package-list
# Before anything is built or installed: a folder that holds things this
# script did not make (a checkout, a home folder) is refused as it is.
if [ -e "$out" ] && { [ ! -d "$out" ] ||
  { [ -n "$(ls -A "$out")" ] && [ ! -f "$out/$list" ]; }; }; then
  echo "package.sh: $out holds files this script did not make; give a new or empty folder" >&2
  exit 2
fi
cd "$root"
presets=()
for artefact in ${ARTEFACTS:-deb zip arm64 static}; do
  case "$artefact" in
    deb) presets+=(release) ;;
    zip) presets+=(windows-release) ;;
    arm64) presets+=(arm64-release) ;;
    static) presets+=(static arm64-static armhf-static armel-static riscv64-static) ;;
    *) echo "package.sh: no artefact '$artefact' (deb, zip, arm64, static)" >&2; exit 2 ;;
  esac
done
if [ "${presets[*]}" = release ]; then scripts/deps.sh package-deb; else scripts/deps.sh package; fi
version=$(sed -n 's/^project(porvanta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CHANGELOG.md)"
fi
export SOURCE_DATE_EPOCH

mkdir -p "$out"
# What an earlier run wrote here (of whichever version), and nothing else.
if [ -f "$out/$list" ]; then
  while IFS= read -r made; do
    case "$made" in */* | '' | . | ..) continue ;; esac
    rm -f -- "$out/$made"
  done <"$out/$list"
fi
: >"$out/$list"
# Records a file that this run wrote into the folder.
made() { for file in "$@"; do basename -- "$file" >>"$out/$list"; done; }
static_programs=()
for preset in "${presets[@]}"; do
  echo "== $preset"
  args=()
  [ "$preset" = release ] && args=("$@")
  cmake --preset "$preset" "${args[@]}" >/dev/null
  cmake --build --preset "$preset"
  case "$preset" in
    *static)
      # The tarball is the install tree of the static build, stripped, under
      # one folder named like the tarball; the same program goes into the image.
      arch=${preset%-static}
      [ "$arch" = static ] && arch=amd64
      name="porvanta-$version-linux-$arch"
      stage="build/$preset/stage"
      rm -rf "$stage"
      cmake --install "build/$preset" --prefix "$stage/$name" --strip --component console >/dev/null
      static_programs+=("$arch=$stage/$name/bin/porvanta")
      # Names in order, the source's date, root as owner, no extended headers:
      # the same bytes from any folder, by any user, under any umask.
      tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
        --mode=u=rwX,go=rX --format=gnu -C "$stage" -cf - "$name" | gzip -9 -n >"$out/$name.tar.gz"
      (cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
      made "$name.tar.gz" "$name.tar.gz.sha256"
      # The same install tree as an rpm, named by rpm's own architecture.
      case "$arch" in
        amd64) rpm_arch=x86_64 ;;
        arm64) rpm_arch=aarch64 ;;
        *) continue ;;
      esac
      rpm=$(packaging/linux/make-rpm.sh "$out" "$version" "$rpm_arch" "$stage/$name")
      (cd "$out" && sha256sum "${rpm##*/}" >"${rpm##*/}.sha256")
      made "$rpm" "$rpm.sha256"
      continue
      ;;
  esac
  # Only this run's packages: an older version's may still lie there.
  kind=deb
  [ "$preset" = windows-release ] && kind=zip
  rm -f "build/$preset"/*."$kind" "build/$preset"/*."$kind".sha256
  cpack --preset "$preset" >/dev/null
  cp "build/$preset"/*."$kind" "build/$preset"/*."$kind".sha256 "$out"/
  made "build/$preset"/*."$kind" "build/$preset"/*."$kind".sha256
done
if [ ${#static_programs[@]} -gt 0 ]; then
  echo "== image"
  packaging/linux/make-image.sh "$out/porvanta-$version-oci.tar" "$version" "${static_programs[@]}"
  (cd "$out" && sha256sum "porvanta-$version-oci.tar" >"porvanta-$version-oci.tar.sha256")
  made "porvanta-$version-oci.tar" "porvanta-$version-oci.tar.sha256"
fi
ls -l "$out"
