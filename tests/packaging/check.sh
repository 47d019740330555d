#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the release artefacts with the tools each ecosystem checks its own
# packages with. Builds them twice, from this tree and from a copy of it in
# another folder, and checks:
#   - both builds give byte-identical .deb files, porvanta.exe and zip;
#   - lintian: no error and no warning on either .deb;
#   - hardening-check on the installed program and module;
#   - unpacked into a scratch root: a loopback TCP and UDP pair, the dialog
#     opening under Xvfb from the installed module, and "init: MFC error"
#     from a program installed without porvanta-dialog;
#   - the man page, desktop entry and AppStream file by their validators;
#   - the bash and zsh completions, by key presses in a terminal;
#   - the zip's contents, checksum, Windows read-me and the exe's version
#     resource;
#   - the arm64 console package: its Depends (the C library alone), its
#     files beside the native one's, and its program under qemu-user;
#   - each console package asks for the C library version its program
#     needs, no newer;
#   - both builds give byte-identical static tarballs, rpms and OCI archive,
#     whose programs, rpms and image tests/packaging/check-static.sh then
#     checks.
# The copy is configured with an absolute libdir, so the identical packages
# also show that the program finds its module from such a build.
# Usage: [ARTEFACTS="deb zip arm64 static"] tests/packaging/check.sh
#   (root not needed but for the static checks, which skip without it)
#   ARTEFACTS: which of them to build and check, all four by default;
#   "deb" alone needs neither the Windows nor the arm64 cross-compilers.
set -euo pipefail
export ARTEFACTS="${ARTEFACTS:-deb zip arm64 static}"
wanted() { [[ " $ARTEFACTS " == *" $1 "* ]]; }
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/porvanta-packages.$$.XXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=expect.sh
source "$root/tests/packaging/expect.sh"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CHANGELOG.md")"
fi
export SOURCE_DATE_EPOCH

# --- Two builds from two folders -------------------------------------------
echo "== build from $root"
"$root/scripts/package.sh" "$work/a" >"$work/a.log" 2>&1 || { cat "$work/a.log"; exit 1; }
mkdir "$work/copy"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents -t "$work/copy")
else
  tar -C "$root" --exclude=./build -cf - . | tar -C "$work/copy" -xf -
fi
echo "== build from $work/copy (absolute libdir)"
"$work/copy/scripts/package.sh" "$work/b" -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_INSTALL_LIBDIR=/usr/lib/$(gcc -print-multiarch)" >"$work/b.log" 2>&1 ||
  { cat "$work/b.log"; exit 1; }

cd "$work/a"
deb=$(ls porvanta_*_"$(dpkg --print-architecture)".deb)
dialog_deb=$(ls porvanta-dialog_*.deb)
debs=("$deb" "$dialog_deb")
if wanted arm64; then
  arm64_deb=$(ls porvanta_*_arm64.deb)
  debs+=("$arm64_deb")
fi
version=$(dpkg-deb -f "$deb" Version)
ls -l "$work/a"

for file in "${debs[@]}"; do
  expect "$file is the same from both folders" cmp "$work/a/$file" "$work/b/$file"
done
if wanted zip; then
  zip=$(ls porvanta-*-win64.zip)
  unzip -q -d "$work/zip-a" "$work/a/$zip"
  unzip -q -d "$work/zip-b" "$work/b/$zip"
  expect "porvanta.exe is the same from both folders" cmp "$work/zip-a/porvanta.exe" "$work/zip-b/porvanta.exe"
  expect "$zip is the same from both folders" cmp "$work/a/$zip" "$work/b/$zip"
fi

if wanted static; then
  for file in porvanta-"$version"-linux-{amd64,arm64,armhf,armel,riscv64}.tar.gz \
    porvanta-"$version"-1.x86_64.rpm porvanta-"$version"-1.aarch64.rpm porvanta-"$version"-oci.tar; do
    expect "$file is the same from both folders" cmp "$work/a/$file" "$work/b/$file"
  done
  started=$SECONDS
  expect "static programs and image (tests/packaging/check-static.sh)" "$root/tests/packaging/check-static.sh" "$work/a"
  echo "(static checks: $((SECONDS - started)) s)"
fi

# --- lintian ----------------------------------------------------------------
if lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" >"$work/lintian.txt" 2>&1; then
  pass "lintian: no errors or warnings"
else
  fail "lintian"
fi
grep -v 'root privileges' "$work/lintian.txt" || true

# --- Installed into a scratch root ------------------------------------------
# From the copy's packages, built with the absolute libdir.
full="$work/root-full"
alone="$work/root-alone"
dpkg-deb -x "$work/b/$deb" "$full"
dpkg-deb -x "$work/b/$dialog_deb" "$full"
dpkg-deb -x "$work/b/$deb" "$alone"
program="$full/usr/bin/porvanta"
module=$(find "$full/usr/lib" -name porvanta-dialog-qt.so)

# Debian 12's C start files carry no CET note, so no program linked there
# shows control-flow protection (Debian's own nc and socat do not either).
# Every fortifiable call in the module has a size the compiler proves safe,
# so none is left to check at run time: hardening-check sees only plain
# calls there and calls that "not fortified" (lintian: an info only).
# From Debian 13 on, hardening-check asks every program for arm64's branch
# protection too (BTI and PAC notes), which no x86 program has: it is asked
# of the arm64 program only.
no_branch_protection=()
if [[ "$(hardening-check --help 2>&1 || true)" == *--nobranchprotection* ]]; then
  no_branch_protection=(--nobranchprotection)
fi
expect "hardening-check: program" hardening-check --nocfprotection "${no_branch_protection[@]}" "$program"
expect "hardening-check: module" hardening-check --nocfprotection --nofortify "${no_branch_protection[@]}" "$module"

# The newest C library symbol version a program refers to, and the one its
# package asks for: dpkg-shlibdeps maps each symbol to the release that
# brought it, so the two agree unless it read a coarser shlibs file.
libc_needed() { readelf -VW "$1" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/^Name: GLIBC_//' | sort -V | tail -n 1; }
libc_asked() { dpkg-deb -f "$1" Depends | sed -n 's/^libc6\(:[a-z0-9]*\)\? (>= \([0-9.]*\)).*/\2/p'; }
asks_for_needed_libc() { [ "$(libc_asked "$1")" = "$(libc_needed "$2")" ]; }
expect "$deb asks for the C library its program needs (GLIBC_$(libc_needed "$program"))" \
  asks_for_needed_libc "$work/b/$deb" "$program"

# The usage text's title is fixed; the release shows in the package's
# version and the man page instead.
banner='Porvanta v1.0 - Network Port Testing Utility'
expect "usage banner reads '$banner', whatever the release" \
  bash -c '"$1" | sed -n 2p | grep -qxF "$2"' _ "$program" "$banner"
expect "man page names release $version" \
  bash -c 'zcat "$1" | grep -qE "^\.TH PORVANTA 1 [0-9-]+ \"Porvanta ${2//./\\.}\" "' \
  _ "$full/usr/share/man/man1/porvanta.1.gz" "$version"

# A port on loopback that no socket of the protocol (t or u) uses now.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$(((RANDOM % 20000) + 30000))
    ss -H -n -a "-$1" "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
  return 1
}
pair() { # protocol [command that runs the program, by default $program]
  local port remote status run=("${@:2}")
  [ ${#run[@]} -gt 0 ] || run=("$program")
  port=$(free_port "${1:0:1}")
  "${run[@]}" -r "$1" "$port" -t15 >"$work/remote.$1" &
  remote=$!
  sleep 0.3
  status=0
  "${run[@]}" 127.0.0.1 "$1" "$port" -t10 >"$work/local.$1" || status=$?
  wait "$remote" || status=$((status + 100))
  [ "$status" -eq 0 ] &&
    [ "$(cat "$work/local.$1" "$work/remote.$1")" = $'Connection Established\nConnection Established' ]
}
expect "installed program: TCP pair on loopback" pair tcp
expect "installed program: UDP pair on loopback" pair udp

# The installed program confines itself once its probe is set up: both of
# its threads under the system-call filter while it waits, and it still
# ends as before. Its filter is compiled into it: it depends on the C
# library alone.
confined_while_waiting() {
  local port pid seen="" status=0
  port=$(free_port u)
  "$program" -r udp "$port" -t3 >/dev/null &
  pid=$!
  for _ in $(seq 1 50); do
    seen=$(cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/^Seccomp:/ { print $2 }' | tr '\n' ' ')
    [ "$seen" = "2 2 " ] && break
    sleep 0.1
  done
  wait "$pid" || status=$?
  [ "$seen" = "2 2 " ] && [ "$status" -eq 1 ]
}
expect "installed program: both threads confined while its probe waits" confined_while_waiting
libc_only() { [[ "$(dpkg-deb -f "$1" Depends)" =~ ^libc6(:arm64)?\ \(\>=\ [0-9.]+\)$ ]]; }
expect "$deb depends on the C library only" libc_only "$work/b/$deb"
expect "$deb suggests porvanta-dialog" test "$(dpkg-deb -f "$work/b/$deb" Suggests)" = porvanta-dialog

# --- The arm64 console package ----------------------------------------------
if wanted arm64; then
  # Cross-built: dpkg-shlibdeps took its Depends from the cross C library, and
  # its program runs here under qemu-user.
  arm64_root="$work/root-arm64"
  dpkg-deb -x "$work/b/$arm64_deb" "$arm64_root"
  # The cross root's C library before any arm64 one of this machine's own
  # (see cmake/aarch64-linux-gnu.cmake).
  arm64_program=(qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib "$arm64_root/usr/bin/porvanta")
  file_list() { dpkg-deb -c "$1" | awk '{ print $6 }'; }
  expect "$arm64_deb depends on the C library only" libc_only "$arm64_deb"
  expect "$arm64_deb asks for the C library its program needs (GLIBC_$(libc_needed "$arm64_root/usr/bin/porvanta"))" \
    asks_for_needed_libc "$work/b/$arm64_deb" "$arm64_root/usr/bin/porvanta"
  expect "$arm64_deb holds the files of $deb" test "$(file_list "$arm64_deb")" = "$(file_list "$deb")"
  expect "$arm64_deb holds an arm64 program" \
    bash -c 'file -b "$1" | grep -q "ARM aarch64"' _ "$arm64_root/usr/bin/porvanta"
  # hardening-check reads the flags from the ELF notes and tables; only its
  # stack-clash test disassembles, and for x86 alone ("unknown" here).
  # Control-flow protection is x86's (CET); arm64's is branch protection.
  expect "hardening-check: arm64 program" hardening-check --nocfprotection "$arm64_root/usr/bin/porvanta"
  arm64_usage() {
    local status=0
    "${arm64_program[@]}" >"$work/arm64-usage" || status=$?
    [ "$status" -eq 255 ] &&
      sed -n 2p "$work/arm64-usage" | grep -qxF "$banner"
  }
  expect "arm64 program: the usage text with its fixed banner, status 255" arm64_usage
  expect "installed arm64 program: TCP pair on loopback" pair tcp "${arm64_program[@]}"
  expect "installed arm64 program: UDP pair on loopback" pair udp "${arm64_program[@]}"
fi

display=""
for number in $(seq 160 199); do
  [ -e "/tmp/.X$number-lock" ] && continue
  # -noreset: the checks start one program right after another ends, and
  # a server that resets as its last client leaves is then mid-reset; once
  # in a CI run the next program found no X server there. A desktop's
  # server does not reset while its session runs.
  Xvfb ":$number" -screen 0 800x600x24 -nolisten tcp -noreset </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 50); do
    [ -S "/tmp/.X11-unix/X$number" ] && break
    sleep 0.1
  done
  if [ -S "/tmp/.X11-unix/X$number" ]; then
    display=":$number"
    xvfb=$!
    break
  fi
done
# No session bus for the dialog, as in the unit tests (tests/support/
# session_bus.h): without an address, Qt's D-Bus library would start one
# through dbus-launch where that is installed and leave it running.
no_bus=DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus
dialog_opens() {
  local pid found=1
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$no_bus" "$program" -i >"$work/dialog.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    if DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q '"Porvanta"'; then
      found=0
      break
    fi
    sleep 0.1
  done
  grep -q "$module" "/proc/$pid/maps" || found=1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  return "$found"
}
alone_refuses() {
  local status=0
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$no_bus" \
    "$alone/usr/bin/porvanta" -i >"$work/alone.out" 2>"$work/alone.err" || status=$?
  [ "$status" -eq 255 ] && [ "$(cat "$work/alone.out")" = "init: MFC error" ] &&
    grep -qx 'porvanta: no dialog module: neither .* nor .* is there; install the package porvanta-dialog' "$work/alone.err"
}
if [ -n "$display" ]; then
  expect "installed program -i: the dialog opens from the installed module" dialog_opens
  expect "program installed alone: -i prints init: MFC error, status 255, and names the package to install" alone_refuses
else
  fail "no X display for the dialog checks"
fi

# The window as docks and task bars see it: the class that the installed
# desktop entry names, and the icon from the installed theme, which differs
# from the module's built-in copy (shown where the data folders lack it).
window_looks() { # XDG_DATA_DIRS; prints the window's WM_CLASS, then its _NET_WM_ICON
  local pid window="" icon=""
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" XDG_DATA_DIRS="$1" \
    XDG_DATA_HOME="$work/no-data" "$no_bus" "$program" -i >"$work/window.out" 2>&1 &
  pid=$!
  # A loaded machine may take seconds to map the window and set its icon:
  # wait for both, within a bound, rather than read a half-made window.
  for _ in $(seq 1 300); do
    window=$(DISPLAY="$display" xwininfo -root -tree 2>/dev/null | awk '/"Porvanta"/ { print $1; exit }')
    [ -n "$window" ] &&
      icon=$(DISPLAY="$display" xprop -id "$window" -notype -f _NET_WM_ICON 32c ' $0+\n' _NET_WM_ICON)
    grep -q '^_NET_WM_ICON 16, 16, ' <<<"$icon" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$window" ]; then
    DISPLAY="$display" xprop -id "$window" WM_CLASS
    printf '%s\n' "$icon"
  fi
  if kill "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null || true
  else
    local status=0
    wait "$pid" || status=$?
    echo "the dialog ended by itself, status $status:" >&2
    cat "$work/window.out" >&2
    kill -0 "$xvfb" 2>/dev/null || echo "(the X server at $display has ended)" >&2
  fi
}
window_identity() {
  local class themed builtin
  class=$(sed -n 's/^StartupWMClass=//p' "$full"/usr/share/applications/org.porvanta.Porvanta.desktop)
  themed=$(window_looks "$full/usr/share:/usr/share")
  builtin=$(window_looks "$work/no-data")
  [ -n "$class" ] && grep -qx "WM_CLASS(STRING) = \"porvanta\", \"$class\"" <<<"$themed" &&
    grep -q '^_NET_WM_ICON 16, 16, ' <<<"$themed" && grep -q '^_NET_WM_ICON 16, 16, ' <<<"$builtin" &&
    [ "$(sed -n 2p <<<"$themed")" != "$(sed -n 2p <<<"$builtin")" ]
}
if [ -n "$display" ]; then
  expect "installed dialog: the window's class is the desktop entry's StartupWMClass, its icon the theme's" \
    window_identity
fi

# --- Texts: man page, desktop entry, AppStream, completion -----------------
man_lint() { [ -z "$(zcat "$full/usr/share/man/man1/porvanta.1.gz" | mandoc -Tlint -W warning 2>&1)" ]; }
expect "man page: mandoc -Tlint" man_lint
# At 80 columns, as both man (groff) and mandoc lay it out: no line wider,
# and the exit status table in one piece (its rows, no blank line).
man_width_80() {
  local page="$full/usr/share/man/man1/porvanta.1.gz" text
  for text in "$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -bx)" \
              "$(zcat "$page" | mandoc -T utf8 -O width=80 | col -bx)"; do
    [ "$(LC_ALL=C.UTF-8 wc -L <<<"$text")" -le 80 ] || return 1
    [ "$(sed -n '/^ *Status  *Output/,/^ *255 /p' <<<"$text" | grep -c .)" -eq 9 ] || return 1
    [ "$(sed -n '/^ *Status  *Output/,/^ *255 /p' <<<"$text" | wc -l)" -eq 9 ] || return 1
  done
}
expect "man page: fits 80 columns, exit status table in one piece" man_width_80
# The read-me as installed: every link leads to something there (a file
# beside it or a heading in it), and nothing asks for a source checkout.
installed_readme="$full/usr/share/doc/porvanta/README.md"
readme_links_resolve() {
  local target anchors dead=0 links=0
  # Headings as anchors, the way Markdown renderers make them.
  anchors=$(sed -n 's/^#\{1,6\} \+//p' "$installed_readme" | tr 'A-Z' 'a-z' |
    sed 's/[^a-z0-9 _-]//g; s/ /-/g')
  while read -r target; do
    links=$((links + 1))
    case $target in
      '#'*) grep -qxF -- "${target#\#}" <<<"$anchors" || { echo "dead link: $target" >&2; dead=1; } ;;
      *:*) echo "link out of the installed files: $target" >&2; dead=1 ;;
      *) [ -e "$(dirname "$installed_readme")/${target%%#*}" ] || { echo "dead link: $target" >&2; dead=1; } ;;
    esac
  done < <(grep -o '](\([^)]*\))' "$installed_readme" | sed 's/^](//; s/)$//')
  [ "$dead" -eq 0 ] && [ "$links" -gt 0 ]
}
readme_for_users() {
  ! grep -nE '(^|[ `(])(\./)?(scripts|docs|tests)/|cmake (-B|--build|--install|--preset)|<!--' \
    "$installed_readme" >&2
}
expect "installed README.md: no dead links" readme_links_resolve
expect "installed README.md: no source-tree commands or paths, no test comments" readme_for_users
expect "desktop-file-validate" desktop-file-validate "$full"/usr/share/applications/*.desktop
expect "appstreamcli validate" appstreamcli validate --no-net --no-color "$full"/usr/share/metainfo/*.metainfo.xml
expect "AppStream and CHANGELOG.md have a $version entry" bash -c \
  'grep -q "<release version=\"$1\"" "$2"/usr/share/metainfo/*.xml && grep -q "^## $1 " "$3"/CHANGELOG.md' \
  _ "$version" "$full" "$root"

# Both shells' completions, as a user meets them: real key presses in a
# terminal (tmux), each shell started with only the installed file loaded.
completions=$work/completions
mkdir -p "$completions"
cat >"$completions/bashrc" <<EOF
source "$full/usr/share/bash-completion/completions/porvanta"
PS1='\$ '
bind 'set show-all-if-ambiguous on'
bind 'set print-completions-horizontally on'
bind 'set completion-query-items 0'
EOF
# bash with bash-completion loaded, as on most desktops and servers, in a
# home of the check's own whose ssh files know two more names: one as a
# Host alias of ~/.ssh/config, one in ~/.ssh/known_hosts.
mkdir -p "$completions/home/.ssh"
printf 'Host jumpbox\n    HostName 127.0.0.1\n' >"$completions/home/.ssh/config"
echo 'buildhost.test ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPorvantaTestKeyThatNobodyHasAAAAAAAAAAAA' \
  >"$completions/home/.ssh/known_hosts"
cat >"$completions/bash-completion.rc" <<EOF
source /usr/share/bash-completion/bash_completion
source "$completions/bashrc"
EOF
cat >"$completions/.zshrc" <<EOF
fpath=("$full/usr/share/zsh/vendor-completions" \$fpath)
autoload -Uz compinit && compinit -u -d "$completions/zcompdump"
PS1='\$ '
setopt list_rows_first
EOF
tmux_socket=
screen_now() { tmux -S "$tmux_socket" capture-pane -p -t keys 2>/dev/null | sed '/^$/d'; }
settled_screen() { # once it has not changed for half a second (at most 20 s)
  local before now
  before=$(screen_now)
  for _ in $(seq 1 40); do
    sleep 0.5
    now=$(screen_now)
    [ "$now" = "$before" ] && break
    before=$now
  done
  printf '%s\n' "$now"
}
keys_in() { # shell keys...: types the keys at a fresh prompt; prints the screen
  local shell=$1 key started=
  shift
  # A server of its own for every shell (keys_in runs in subshells, so no
  # counter): a server that kill-server is still taking down can take the
  # next new-session on the same socket with it.
  tmux_socket="$completions/tmux.$BASHPID.$RANDOM"
  case $shell in
    bash) tmux -S "$tmux_socket" -f /dev/null new-session -d -s keys -x 150 -y 40 \
            "bash --noprofile --rcfile '$completions/bashrc' -i" ;;
    bash-completion) tmux -S "$tmux_socket" -f /dev/null new-session -d -s keys -x 150 -y 40 \
            "env HOME='$completions/home' bash --noprofile --rcfile '$completions/bash-completion.rc' -i" ;;
    zsh) tmux -S "$tmux_socket" -f /dev/null new-session -d -s keys -x 150 -y 40 \
           "env ZDOTDIR='$completions' zsh -i" ;;
  esac
  # zsh's compinit takes seconds on a loaded machine.
  for _ in $(seq 1 120); do
    [ "$(screen_now)" = '$' ] && { started=1; break; }
    tmux -S "$tmux_socket" has-session -t keys 2>/dev/null || break
    sleep 0.5
  done
  if [ -n "$started" ]; then
    for key in "$@"; do
      tmux -S "$tmux_socket" send-keys -t keys "$key"
      settled_screen >/dev/null
    done
    settled_screen
  fi
  tmux -S "$tmux_socket" kill-server 2>/dev/null || true
}
completes_to() { # shell expected-line keys...
  local shell=$1 expected=$2 screen
  shift 2
  screen=$(keys_in "$shell" "$@")
  [ "$screen" = "\$ $expected" ] || { printf '%s\n' "$screen" >&2; return 1; }
}
ports_listed() { # shell protocol prefix: the ports offered, in the order shown
  keys_in "$1" "porvanta host $2 $3" Tab | grep -v '^\$ ' | tr -s ' ' '\n' | grep -x '[0-9]\+'
}
by_number() { # shell: udp ports from 7 in numeric order, 750 before 7000
  local ports
  ports=$(ports_listed "$1" udp 7)
  sort -n -C <<<"$ports" && grep -qx 750 <<<"$ports" && grep -qx 7000 <<<"$ports" ||
    { printf 'offered: %s\n' "$(tr '\n' ' ' <<<"$ports")" >&2; return 1; }
}
for shell in bash zsh; do
  expect "$shell completion: 'porvanta host t' gives tcp" \
    completes_to "$shell" 'porvanta host tcp' 'porvanta host t' Tab
  expect "$shell completion: 'porvanta -t', then 30, gives -t30 (no space)" \
    completes_to "$shell" 'porvanta -t30' 'porvanta -t' Tab 30
  expect "$shell completion: 'porvanta host tcp 44' offers 443" \
    bash -c 'grep -qx 443 <<<"$1"' _ "$(ports_listed "$shell" tcp 44)"
  expect "$shell completion: ports listed by number" by_number "$shell"
  expect "$shell completion: 'porvanta lo' gives localhost" \
    completes_to "$shell" 'porvanta localhost' 'porvanta lo' Tab
  expect "$shell completion: no host offered after -r" \
    completes_to "$shell" 'porvanta -r lo' 'porvanta -r lo' Tab
  # With -r and -i on the line, -t is the one option left to offer.
  expect "$shell completion: no option offered twice" \
    completes_to "$shell" 'porvanta -r -i udp 53 -t' 'porvanta -r -i udp 53 -' Tab
  expect "$shell completion: after -t30, -r and tcp, only -i is left" \
    completes_to "$shell" 'porvanta -t30 -r tcp 80 -i' 'porvanta -t30 -r tcp 80 -' Tab
done

# Host names through bash-completion's known-hosts helper where it is
# loaded: ssh's own names as well as /etc/hosts; still none after -r.
shell=bash-completion
expect "bash with bash-completion: 'porvanta jump' gives jumpbox (~/.ssh/config)" \
  completes_to "$shell" 'porvanta jumpbox' 'porvanta jump' Tab
expect "bash with bash-completion: 'porvanta buildh' gives buildhost.test (known_hosts)" \
  completes_to "$shell" 'porvanta buildhost.test' 'porvanta buildh' Tab
expect "bash with bash-completion: 'porvanta lo' gives localhost (/etc/hosts)" \
  completes_to "$shell" 'porvanta localhost' 'porvanta lo' Tab
expect "bash with bash-completion: no host offered after -r" \
  completes_to "$shell" 'porvanta -r jump' 'porvanta -r jump' Tab
expect "bash with bash-completion: 'porvanta host t' still gives tcp" \
  completes_to "$shell" 'porvanta host tcp' 'porvanta host t' Tab

# --- Windows zip ------------------------------------------------------------
if wanted zip; then
  expect "$zip holds porvanta.exe, README.txt and LICENSE" \
    test "$(unzip -Z1 "$work/a/$zip" | sort | tr '\n' ' ')" = "LICENSE README.txt porvanta.exe "
  # The read-me is for someone who unpacked the zip on Windows: Notepad and
  # type show it whole when every line ends in CR LF, and it points at
  # nothing that is not in the zip.
  readme=$work/zip-a/README.txt
  crlf_only() { [ -s "$1" ] && ! grep -q $'[^\r]$' "$1" && ! grep -q $'^$' "$1" && [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' \n')" = 0d0a ]; }
  expect "README.txt: CR LF on every line" crlf_only "$readme"
  license_crlf() { crlf_only "$work/zip-a/LICENSE" && cmp <(tr -d '\r' <"$work/zip-a/LICENSE") "$root/LICENSE"; }
  expect "LICENSE: the source's text, in CR LF" license_crlf
  no_links() { ! grep -Eqi '\]\(|https?:|www\.|<[a-z]+[ >]|\.(md|png|html?)\b' "$readme"; }
  expect "README.txt: no links, no Markdown or HTML" no_links
  says() { grep -q -- "$1" <(tr -d '\r' <"$readme" | tr '\n' ' ' | tr -s ' '); }
  for point in '.\porvanta.exe' 'Double-clicking' 'Path' 'porvanta.exe" -i' 'not signed' 'SmartScreen' \
    'Firewall' 'times out' '%ERRORLEVEL%' '$LASTEXITCODE' 'show -1 where a POSIX shell' 'shows 255' \
    'no arguments' 'Allow access" needs an administrator' 'end without a line feed' 'foundC:' \
    'on the error stream'; do
    expect "README.txt says: $point" says "$point"
  done
  expect "$zip.sha256 matches" bash -c 'cd "$1" && sha256sum --quiet -c "$2.sha256"' _ "$work/a" "$zip"
  exe_version() { # the ProductVersion and FileVersion strings of the version resource
    wrestool -x --raw --type=16 "$work/zip-a/porvanta.exe" | strings -el -n 3 |
      awk '/^(ProductVersion|FileVersion)$/ { getline value; print $0 "=" value }' | sort | tr '\n' ' '
  }
  expect "porvanta.exe version resource reads $version" \
    test "$(exe_version)" = "FileVersion=$version ProductVersion=$version "
  expect "porvanta.exe has an icon" bash -c 'wrestool -l --type=14 "$1" | grep -q .' _ "$work/zip-a/porvanta.exe"
fi

echo
if [ "$failures" -ne 0 ]; then
  echo "$failures packaging check(s) failed" >&2
  exit 1
fi
echo "all packaging checks passed"
