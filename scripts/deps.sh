#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a group needs, quietly, and only those missing.
# Usage: scripts/deps.sh build|test|package|bench
set -euo pipefail

# qt6-base-dev belongs to the build: without it the program still builds,
# but -i can only report that the dialog cannot start.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev)
test_packages=(libgtest-dev libgmock-dev netcat-openbsd socat iproute2 nftables util-linux
               procps time hyperfine tmux strace python3 python3-yaml
               xvfb xauth x11-apps imagemagick
               g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
               googletest wine wine64 fonts-wine
               mmdebstrap)
# Release packages (scripts/package.sh) and the checks of what they hold.
package_packages=(dpkg-dev file g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
package_check_packages=(lintian devscripts mandoc man-db desktop-file-utils appstream icoutils unzip zsh tmux
                        xvfb x11-utils)
# The half-open scan of the namespace tests, and the libFuzzer build.
probe_test_packages=(nmap clang-14 libfuzzer-14-dev libclang-rt-14-dev)
# The arm64 cross-build, and qemu-user to run its programs here.
arm64_packages=(g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user)
# The dialog on today's desktops: a Wayland compositor (Weston) and Qt's
# Wayland plugin, xdotool to type on it, the accessibility bus and a reader
# for it (D-Bus session, AT-SPI from Python), and Qt's private Gui headers,
# with which the Qt tests switch accessibility on. A window manager on X
# (Openbox) and wmctrl to close windows through it; xprop to read a
# window's class and icon, and Qt's SVG icon engine to draw a theme's icon.
desktop_packages=(weston qt6-wayland xdotool at-spi2-core dbus-daemon python3-gi gir1.2-atspi-2.0
                  qt6-base-private-dev openbox wmctrl x11-utils libqt6svg6 hicolor-icon-theme)
# Only the benchmarks in bench/ use these; CI does not run them.
bench_packages=(linux-perf)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}" "${probe_test_packages[@]}"
                "${desktop_packages[@]}" "${package_packages[@]}" "${package_check_packages[@]}"
                "${arm64_packages[@]}") ;;
  package) wanted=("${build_packages[@]}" "${package_packages[@]}" "${arm64_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${test_packages[@]}" "${probe_test_packages[@]}"
                 "${desktop_packages[@]}" "${arm64_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 build|test|package|bench" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
