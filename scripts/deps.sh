#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a group needs, quietly, and only those missing.
# Usage: scripts/deps.sh [--list] build|linux|test|package|package-deb|bench
#   build    the program and the dialog module (a plain cmake build)
#   linux    also the Linux tests (dev, asan, tsan) and the Debian packages
#            and their checks, without the Windows, arm64 and fuzz targets
#   test     everything scripts/test.sh runs
#   package  the release artefacts of scripts/package.sh
#   package-deb  only its native Debian packages
#   bench    what bench/ measures with
# --list prints the group's packages, one a line, and installs nothing.
# The names follow the Debian release this runs on (/etc/os-release);
# DEPS_RELEASE=<codename> names another one, for --list.
set -euo pipefail

list=false
[ "${1:-}" = --list ] && { list=true; shift; }
release="${DEPS_RELEASE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}"

# The libFuzzer build needs clang and the libFuzzer of the same version:
# each release ships them for its own default clang only.
case "$release" in
  bookworm) clang=14 ;;
  trixie) clang=19 ;;
  *) clang=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9]*\)$/\1/p' | head -n 1)
     [ -n "$clang" ] || { echo "deps.sh: no clang version known for '$release'" >&2; exit 2; } ;;
esac
# Qt's SVG icon engine is in libqt6svg6 on Debian 12 and in a package of
# its own, qt6-svg-plugins, from Qt 6.7 on (Debian 13).
svg_icon_engine=qt6-svg-plugins
[ "$release" != bookworm ] || svg_icon_engine=libqt6svg6

# qt6-base-dev belongs to the build: without it the program still builds,
# but -i can only report that the dialog cannot start. libseccomp-dev is
# the build machine's, with which the build compiles the console program's
# system-call filter for every architecture (the program does not link it);
# without it the program does not build.
# cmake's own choice of generator, make, is not here: the build uses Ninja
# everywhere.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libseccomp-dev)
# GoogleTest and the peers, tools and X server the Linux tests run against.
# systemd: its systemd-analyze lists the system-call sets of a hardened unit,
# under which the README's systemd recipe runs.
test_packages=(libgtest-dev libgmock-dev netcat-openbsd socat iproute2 nftables util-linux
               procps time xvfb strace python3 python3-yaml systemd)
# Scripts around the tests: the terminal and screenshot helpers.
tools_packages=(hyperfine tmux xauth x11-apps imagemagick)
# The Windows cross-build and Wine to run it; googletest's sources, which
# the cross-builds compile for their target.
windows_packages=(g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                  googletest wine wine64 fonts-wine)
# Release packages (scripts/package.sh) and the checks of what they hold.
package_packages=(dpkg-dev file)
package_windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
# The static programs' image, made without a daemon or a registry; the
# arm64 one links the static C library of libc6-dev-arm64-cross.
# rpm: rpmbuild makes the static programs' rpms.
package_static_packages=(umoci rpm)
# bash-completion: the bash completion's known-hosts case runs with it loaded.
package_check_packages=(lintian devscripts mandoc man-db desktop-file-utils appstream icoutils unzip zsh tmux
                        xvfb x11-utils bash-completion)
# Checks of the static programs and their image: a rootful podman of the
# check's own with crun, a DNS server on loopback in an empty root's network
# namespace (dnsmasq-base: the program alone, no service), and the ELF reader.
# rpmlint lints the rpms, which rpm (above) installs into an empty root.
# containerd (a daemon of the check's own, started by it) and python3-grpcio
# (its CRI image service, asked as kubelet asks it) load the image as a
# Kubernetes node does.
static_check_packages=(podman crun dnsmasq-base binutils rpmlint containerd python3-grpcio)
# The half-open scan of the namespace tests, and the name server their
# cause lines are looked up against (dnsmasq-base: the program alone).
probe_test_packages=(nmap dnsmasq-base)
# The Ansible matrix's tests: Debian's Ansible and ansible-lint on the control node,
# and an sshd of its own on each host of the fleet it builds.
fleet_packages=(ansible-core ansible-lint openssh-server)
fuzz_packages=("clang-$clang" "libfuzzer-$clang-dev" "libclang-rt-$clang-dev")
# The arm64 cross-build, and qemu-user to run its programs here.
arm64_packages=(g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user googletest)
# The armhf, armel and riscv64 static programs: Debian's cross compilers
# and the static C library of each target (the program links nothing else).
cross_static_packages=(g++-arm-linux-gnueabihf libc6-dev-armhf-cross g++-arm-linux-gnueabi
                       libc6-dev-armel-cross g++-riscv64-linux-gnu libc6-dev-riscv64-cross)
# The dialog on today's desktops: a Wayland compositor (Weston) and Qt's
# Wayland plugin, xdotool to type on it, the accessibility bus and a reader
# for it (D-Bus session, AT-SPI from Python), and Qt's private Gui headers
# (with the xkbcommon headers they include), with which the Qt tests switch
# accessibility on. A window manager on X (Openbox) and wmctrl to close
# windows through it; xprop to read a window's class and icon, and Qt's SVG
# icon engine to draw a theme's icon.
desktop_packages=(weston qt6-wayland xdotool at-spi2-core dbus-daemon python3-gi gir1.2-atspi-2.0
                  qt6-base-private-dev libxkbcommon-dev openbox wmctrl x11-utils "$svg_icon_engine"
                  hicolor-icon-theme)
# The clean roots of each supported release that scripts/test.sh roots
# builds and tests in.
roots_packages=(mmdebstrap)
# Only the benchmarks in bench/ use these; CI does not run them. libxcb's
# headers build the helper that watches for the dialog's window to map.
bench_packages=(linux-perf libxcb1-dev)

linux=("${build_packages[@]}" "${test_packages[@]}" "${probe_test_packages[@]}" "${fleet_packages[@]}"
       "${desktop_packages[@]}" "${package_packages[@]}" "${package_check_packages[@]}")
case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  linux) wanted=("${linux[@]}") ;;
  test) wanted=("${linux[@]}" "${tools_packages[@]}" "${windows_packages[@]}"
                "${package_windows_packages[@]}" "${package_static_packages[@]}" "${static_check_packages[@]}"
                "${fuzz_packages[@]}" "${arm64_packages[@]}" "${cross_static_packages[@]}"
                "${roots_packages[@]}") ;;
  package) wanted=("${build_packages[@]}" "${package_packages[@]}" "${package_windows_packages[@]}"
                   "${package_static_packages[@]}" "${arm64_packages[@]}" "${cross_static_packages[@]}") ;;
  package-deb) wanted=("${build_packages[@]}" "${package_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${test_packages[@]}" "${tools_packages[@]}"
                 "${windows_packages[@]}" "${probe_test_packages[@]}" "${fuzz_packages[@]}" "${desktop_packages[@]}"
                 "${arm64_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 [--list] build|linux|test|package|package-deb|bench" >&2; exit 2 ;;
esac

if $list; then
  printf '%s\n' "${wanted[@]}" | sort -u
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# A package of another architecture (name:arch) needs dpkg to take that
# architecture, and apt's lists of it, which the update below fetches.
for package in "${missing[@]}"; do
  [[ "$package" == *:* ]] || continue
  arch="${package##*:}"
  if [ "$arch" != "$(dpkg --print-architecture)" ] &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "adding the $arch architecture to dpkg"
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
