#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes an rpm of the static program for the Red Hat family (RHEL, Fedora,
# Rocky, Alma, Amazon Linux) and SUSE, from the install tree of the static
# build: /usr/bin/porvanta, the man page, the bash and zsh completions and
# LICENSE. The program needs no library, so the package requires nothing.
# Built with rpmbuild (Debian's rpm), binary only, in a folder of its own:
# no rpm database, no ~/.rpmmacros, no build host or time of its own in
# the package. With the same SOURCE_DATE_EPOCH and tree, two runs give
# the same bytes.
# Usage: packaging/linux/make-rpm.sh OUTPUT-FOLDER VERSION ARCH TREE
#   ARCH: the rpm architecture (x86_64, aarch64, armv7hl, riscv64);
#   TREE: the static build's install tree (bin/, share/, LICENSE).
#   Prints the path of the rpm it made.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 OUTPUT-FOLDER VERSION ARCH TREE" >&2; exit 2; }
output=$(realpath -m "$1")
version=$2
arch=$3
tree=$(realpath "$4")
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH, which dates everything in the package}"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/porvanta-rpm.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$output"

# rpm's changelog wants "Thu Dec 17 2026", in English whatever the locale.
changelog_date=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a %b %d %Y')
# Every macro that would carry this machine or this moment into the
# package is pinned; the rest are rpm's defaults. HOME keeps any
# ~/.rpmmacros of the builder out.
HOME="$work" rpmbuild -bb --quiet \
  --target "$arch-linux" \
  --define "_topdir $work/top" \
  --define "_rpmdir $output" \
  --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
  --define "_buildhost reproducible" \
  --define "use_source_date_epoch_as_buildtime 1" \
  --define "clamp_mtime_to_source_date_epoch 1" \
  --define "source_date_epoch_from_changelog 0" \
  --define "_build_id_links none" \
  --define "debug_package %{nil}" \
  --define "__os_install_post %{nil}" \
  --define "_binary_payload w9.gzdio" \
  --define "_binary_filedigest_algorithm 8" \
  --define "porvanta_version $version" \
  --define "porvanta_tree $tree" \
  --define "porvanta_changelog_date $changelog_date" \
  "$here/porvanta.spec" >&2
echo "$output/porvanta-$version-1.$arch.rpm"
