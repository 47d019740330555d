#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests the committed tree (git archive HEAD) as a new user would,
# in a fresh root of each supported Debian release: there scripts/deps.sh
# installs what the release needs, the README's "From source" commands run
# as written, then the dev preset with every test (and asan too, on a
# release other than the host's, which runs asan itself), and, on the
# newest release, the Debian packages' check (tests/packaging/check.sh
# with ARTEFACTS=deb: the Windows and arm64 artefacts are checked on the
# host).
# Usage: scripts/roots.sh [--base-only] [RELEASE...]   (bookworm and trixie
# by default; needs root: mmdebstrap, mounts and chroot). --base-only makes
# the kept roots that are missing and tests nothing. PORVANTA_REQUIRE_ALL passes
# into the roots, where every tool is installed and the tests run as root.
# The roots come from the mirror this machine's apt uses. Each release's
# base root is kept as <cache>/<release>-<ISO week>-<hash of its packages>.tar,
# so a second run that week downloads nothing, and the first run of a new
# week makes it afresh with that week's security updates; the tested root
# is unpacked afresh from it every time. The cache is outside the tree
# (PORVANTA_ROOTS_CACHE, by default /var/cache/porvanta/roots), so a fresh
# clone on the same machine, as CI makes, finds it too.
set -euo pipefail
cd "$(dirname "$0")/.."
tree="$PWD"
[ "$(id -u)" -eq 0 ] || { echo "roots: needs root (mmdebstrap, mounts, chroot)" >&2; exit 1; }
base_only=false
if [ "${1:-}" = --base-only ]; then
  base_only=true
  shift
fi
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
newest=trixie
cache="${PORVANTA_ROOTS_CACHE:-/var/cache/porvanta/roots}"
# The week a kept root was made in is part of its name: at most a week old.
week="$(date -u +%G-W%V)"
git diff --quiet HEAD -- || echo "roots: testing the last commit; changes not committed are left out"

# The host's own apt sources: the archive that serves its release, and
# the security archive if it has one. Only apt knows them; they are never
# printed (every line below goes through hide).
host_release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
targets="$(apt-get indextargets --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)')"
archive="$(awk -v r="$host_release" '$1 == "deb" && $2 == r { print $3; exit }' <<<"$targets")"
security="$(awk -v r="$host_release-security" '$1 == "deb" && $2 == r { print $3; exit }' <<<"$targets")"
[ -n "$archive" ] || { echo "roots: apt has no source for $host_release" >&2; exit 1; }
hosts=()
for uri in "$archive" $security; do
  host="${uri#*://}"
  hosts+=("${host%%/*}")
done
hide() {
  local line host
  while IFS= read -r line || [ -n "$line" ]; do
    for host in "${hosts[@]}"; do line="${line//"$host"/<mirror>}"; done
    printf '%s\n' "$line"
  done
}

# The base root: the minimal system (apt's variant) with what the release
# needs for the steps here, installed by mmdebstrap in one go.
base_root() { # release -> path of its tarball; what it does goes to stderr
  local release=$1 packages key tarball
  packages="$(DEPS_RELEASE=$release scripts/deps.sh --list linux) sudo"
  # Keyed by the packages and by how they are installed (this function).
  key="$(printf '%s\n' "$release" "$packages" "$(mmdebstrap --version)" "$(declare -f base_root)" |
    sha256sum | cut -c1-16)"
  tarball="$cache/$release-$week-$key.tar"
  if [ ! -f "$tarball" ]; then
    rm -f "$cache/$release"-*.tar "$cache/$release"-*.tar.part
    echo "== roots: making the $release root ($key)" >&2
    {
      echo "deb $archive $release main"
      echo "deb $archive $release-updates main"
      [ -z "$security" ] || echo "deb $security $release-security main"
    } | mmdebstrap --quiet --format=tar --variant=apt --include="$(tr ' \n' ',,' <<<"$packages")" \
        --hook-dir=/usr/share/mmdebstrap/hooks/eatmydata \
        --customize-hook='[ -e "$1/etc/hosts" ] || printf "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
        "$release" "$tarball.part" - 2>&1 | hide >&2
    [ "${PIPESTATUS[1]}" -eq 0 ] || { rm -f "$tarball.part"; return 1; }
    mv "$tarball.part" "$tarball"
  fi
  echo "$tarball"
}

# What runs inside the root, as root, in the unpacked tree.
inside() { # release
  cat <<'EOF'
set -euo pipefail
cd /src
echo "== $release: scripts/deps.sh linux"
scripts/deps.sh linux
echo "== $release: README.md, From source"
awk '/^(#+ *|\*\*)From source/ { found = 1; next }
     found && /^```/ { if (inblock) exit; inblock = 1; next }
     inblock' README.md >/tmp/from-source.sh
cat /tmp/from-source.sh
bash -euo pipefail /tmp/from-source.sh
porvanta >/tmp/usage || [ $? -eq 255 ]
grep -q '^Porvanta v' /tmp/usage
# The host runs every preset on its own release, and in CI it is itself a
# fresh machine: a root of that release adds the bare install and the
# README's commands. A root of another release adds the developer preset
# (its compiler's warnings, its tools in the documented examples) and, on
# the newest, the packages. The sanitizer runs stay with the host: in a
# root too they would cost more of CI's time than they are likely to find.
presets=dev
[ "$release" != "$host_release" ] || presets=""
for preset in $presets; do
  echo "== $release: $preset"
  cmake --preset "$preset" >/dev/null
  nice -n 10 cmake --build --preset "$preset"
  # The Ansible matrix builds a fleet of sshds and takes minutes; it proves
  # the playbook, which is the same in every root, so the host runs it alone.
  ctest --preset "$preset" -LE integrations
done
if [ "$release" = "$newest" ]; then
  echo "== $release: packages (Debian packages)"
  ARTEFACTS=deb tests/packaging/check.sh
fi
EOF
}

for release in "${releases[@]}"; do
  start=$SECONDS
  # Runs from other clones on this machine share the cache: one makes a
  # release's root while the others wait, and none removes a root that
  # another is still unpacking.
  mkdir -p "$cache"
  exec {lock}>"$cache/$release.lock"
  flock "$lock"
  tarball="$(base_root "$release")"
  made=$((SECONDS - start))
  if $base_only; then
    exec {lock}>&-
    echo "== roots: the $release root is ready ($made s)"
    continue
  fi
  dir="$tree/build/roots/$release"
  [ ! -e "$dir" ] || rm -rf --one-file-system "$dir"
  mkdir -p "$dir"
  tar -C "$dir" -xf "$tarball"
  exec {lock}>&-
  mkdir -p "$dir/src"
  git archive HEAD | tar -C "$dir/src" -xf -
  # A mount namespace, a network namespace with only loopback (nothing in
  # the root reaches another host), a PID namespace (whatever a test leaves
  # running ends with it) and a host name of its own, which the root's
  # /etc/hosts knows, as a fresh installation's does. The root's / is a
  # mount of its own: the network namespace tests make mounts under it.
  unshare --mount --propagation private --net --pid --uts --fork --kill-child bash -euc '
    dir=$1
    hostname "$2"
    printf "127.0.1.1\t%s\n" "$2" >>"$dir/etc/hosts"
    mount --bind "$dir" "$dir"
    mount -t proc proc "$dir/proc"
    mount -t sysfs sysfs "$dir/sys"
    mount --rbind /dev "$dir/dev"
    mount -t tmpfs -o mode=755 tmpfs "$dir/run"
    mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
    ip link set lo up
    exec chroot "$dir" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      TERM=dumb LANG=C.UTF-8 PORVANTA_REQUIRE_ALL="$5" release="$2" newest="$3" host_release="$6" bash -c "$4"' \
    _ "$dir" "$release" "$newest" "$(inside)" "${PORVANTA_REQUIRE_ALL:-}" "$host_release" 2>&1 | hide
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "roots: $release failed" >&2; exit 1; }
  rm -rf --one-file-system "$dir"
  echo "== roots: $release passed in $((SECONDS - start)) s (root ready after $made s)"
done
