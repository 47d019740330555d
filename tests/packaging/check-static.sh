#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the static programs as they are shipped, from the artefacts that
# scripts/package.sh made in FOLDER (built once, checked here):
#   - each tarball's files, and its program linked with no interpreter and
#     no dynamic section, for the right machine;
#   - each program alone in an empty root (the program, /etc/hosts,
#     /etc/resolv.conf and an nsswitch.conf that names mdns4_minimal first;
#     no C library, no loader), in a network namespace of its own with a DNS
#     server on its loopback: the usage text (255), -i (255), a TCP and a UDP
#     pair (0, 0), a name from /etc/hosts (0), a name from the DNS server (0),
#     an unknown name (3), and no attempt to open any libnss_* file while it
#     looks a name up (strace); the arm64 program the same way under
#     qemu-user, which needs no sysroot for it; the armhf, armel and riscv64
#     programs under qemu-user too, leaner: the usage text and both pairs,
#     armel's on an ARMv6 core (qemu-arm -cpu arm1176, the Pi 1's and Zero's);
#   - each rpm: installed by rpm --root into an empty root, its files and
#     requirements, its program the tarball's, run there (the usage text, a
#     TCP and a UDP pair), and rpmlint with no error or warning;
#   - the OCI archive: all five platforms, each FROM scratch with the tarball's
#     program as its entrypoint, user 65534, its labels and at most 1.5 MB;
#     loaded into a rootful podman of the check's own and run in a network
#     namespace of the check's own: the usage text, -i, a TCP and a UDP pair,
#     and a name given with --add-host; imported with ctr into a containerd
#     of the check's own and found by its CRI image service under the
#     recipes' name, as kubelet asks for it (containerd-image.sh);
#   - the README's and man page's recipes that use the image
#     (tests/docs/examples.py --image).
# Usage: tests/packaging/check-static.sh FOLDER   (as root: chroot, podman)
set -euo pipefail
folder=$(realpath "$1")
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/porvanta-static.$$.XXXX")"
trap 'rm -rf "$work"' EXIT
# shellcheck source=expect.sh
source "$here/expect.sh"
if [ "$(id -u)" -ne 0 ]; then
  what="the static programs' checks need root (chroot, a rootful podman)"
  if [ "${PORVANTA_REQUIRE_ALL:-}" = 1 ]; then
    echo "FAIL: PORVANTA_REQUIRE_ALL=1: a missing tool or set-up fails the test instead of skipping it: $what" >&2
    exit 1
  fi
  echo "skipped: $what"
  exit 0
fi

archive=$(cd "$folder" && ls porvanta-*-oci.tar)
version=${archive#porvanta-}
version=${version%-oci.tar}

# --- The tarballs -------------------------------------------------------------
# armhf, armel and riscv64 are cross-built like arm64, and checked as lean:
# their program's form, and in an empty root the usage text and a TCP and
# UDP pair.
arches=(amd64 arm64 armhf armel riscv64)
declare -A program
for arch in "${arches[@]}"; do
  name="porvanta-$version-linux-$arch"
  mkdir -p "$work/$arch"
  tar -C "$work/$arch" -xzf "$folder/$name.tar.gz"
  program[$arch]="$work/$arch/$name/bin/porvanta"
  listing() { tar -tzvf "$folder/$name.tar.gz" | awk '{ print $1, $2, $6 }'; }
  expected="drwxr-xr-x 0/0 $name/
-rw-r--r-- 0/0 $name/LICENSE
-rw-r--r-- 0/0 $name/README.txt
drwxr-xr-x 0/0 $name/bin/
-rwxr-xr-x 0/0 $name/bin/porvanta
drwxr-xr-x 0/0 $name/share/
drwxr-xr-x 0/0 $name/share/bash-completion/
drwxr-xr-x 0/0 $name/share/bash-completion/completions/
-rw-r--r-- 0/0 $name/share/bash-completion/completions/porvanta
drwxr-xr-x 0/0 $name/share/man/
drwxr-xr-x 0/0 $name/share/man/man1/
-rw-r--r-- 0/0 $name/share/man/man1/porvanta.1.gz
drwxr-xr-x 0/0 $name/share/zsh/
drwxr-xr-x 0/0 $name/share/zsh/site-functions/
-rw-r--r-- 0/0 $name/share/zsh/site-functions/_porvanta"
  expect "$name.tar.gz: the program, man page, completions, read-me and LICENSE, owned by root" \
    test "$(listing)" = "$expected"
  expect "$name.tar.gz.sha256 matches" bash -c 'cd "$1" && sha256sum --quiet -c "$2.sha256"' _ "$folder" "$name.tar.gz"
  fully_static() {
    local headers
    headers=$(readelf -lW "$1") && ! grep -q INTERP <<<"$headers" && ! grep -q DYNAMIC <<<"$headers" &&
      readelf -d "$1" | grep -q 'There is no dynamic section'
  }
  expect "$arch program: no interpreter and no dynamic section (readelf)" fully_static "${program[$arch]}"
done
expect "amd64 program is an x86-64 program" bash -c 'file -b "$1" | grep -q "x86-64"' _ "${program[amd64]}"
expect "arm64 program is an arm64 program" bash -c 'file -b "$1" | grep -q "ARM aarch64"' _ "${program[arm64]}"
expect "armhf program is a 32-bit ARM hard-float program" \
  bash -c 'file -b "$1" | grep -q "32-bit LSB executable, ARM, EABI5" && readelf -A "$1" | grep -q "Tag_ABI_VFP_args: VFP registers"' _ "${program[armhf]}"
# ARMv5TE code with software floating point: no instruction that an ARMv6
# core lacks (Thumb-2, VFPv3), which the armhf program has.
expect "armel program is a 32-bit ARM soft-float program for ARMv5TE" \
  bash -c 'file -b "$1" | grep -q "32-bit LSB executable, ARM, EABI5" && readelf -A "$1" | grep -q "Tag_CPU_arch: v5TE" &&
    ! readelf -A "$1" | grep -q "Tag_ABI_VFP_args: VFP registers"' _ "${program[armel]}"
expect "riscv64 program is a RISC-V program" bash -c 'file -b "$1" | grep -q "64-bit LSB executable, UCB RISC-V"' _ "${program[riscv64]}"

# --- Each program in an empty root --------------------------------------------
for arch in "${arches[@]}"; do
  root="$work/root-$arch"
  mkdir -p "$root/bin" "$root/etc"
  cp "${program[$arch]}" "$root/bin/porvanta"
  printf '127.0.0.1\tlocalhost\n127.0.0.1\tfromhosts.test\n' >"$root/etc/hosts"
  echo "nameserver 127.0.0.1" >"$root/etc/resolv.conf"
  # What a desktop's hosts line looks like: a module the static program
  # must not load, named before the ones it has.
  echo "hosts: mdns4_minimal [NOTFOUND=return] files dns" >"$root/etc/nsswitch.conf"
done
# in_root ROOT SNIPPET: runs the snippet in a network namespace of its own,
# with only loopback and a DNS server on it that knows fromdns.test (and
# nothing else: no upstream); $P in the snippet runs the program in its
# empty root, $work/root-ROOT (ROOT ends in the architecture; the program is
# its /bin/porvanta, or /usr/bin/porvanta where a package put it). Prints
# what the snippet prints; returns its status.
# armel runs on an ARMv6 core, as on a Pi 1 or Zero; qemu's default core
# would run ARMv7 code too, and hide an instruction that the Pi lacks.
declare -A qemu=([arm64]=qemu-aarch64 [armhf]=qemu-arm [armel]="qemu-arm -cpu arm1176" [riscv64]=qemu-riscv64)
in_root() {
  local root="$work/root-$1" path=/bin/porvanta
  [ -e "$root$path" ] || path=/usr/bin/porvanta
  local runner="chroot $root $path"
  # qemu-user looks in -L's folder first for every file the program opens,
  # so it reads the empty root's /etc as the chrooted one does.
  [[ $1 == *amd64 ]] || runner="${qemu[${1##*-}]} -L $root $root$path"
  unshare -n bash -c '
    ip link set lo up
    dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --user=root \
      --listen-address=127.0.0.1 --bind-interfaces --port=53 --pid-file= \
      --host-record=fromdns.test,127.0.0.1 2>"$2/dnsmasq.err" &
    dns=$!
    for _ in $(seq 1 50); do
      ss -H -lun "sport = :53" | grep -q . && break
      sleep 0.1
    done
    P="$1" bash -c "$3"
    status=$?
    kill "$dns"
    exit "$status"' _ "$runner" "$work" "$2"
}
# A remote side, then a local one at the given host; both must get through.
pair_snippet() { # protocol host
  echo "\$P -r $1 40001 -t15 >$work/remote & sleep 0.5
        \$P $2 $1 40001 -t10 >$work/local; status=\$?
        wait \$! || status=\$((status + 100))
        [ \$status -eq 0 ] && [ \"\$(cat $work/local $work/remote)\" = \"\$(printf 'Connection Established\\nConnection Established')\" ]"
}
usage_snippet="\$P >$work/usage; [ \$? -eq 255 ] && sed -n 2p $work/usage | grep -qxF 'Porvanta v1.0 - Network Port Testing Utility'"
dialog_snippet="\$P -i >$work/out 2>$work/err; [ \$? -eq 255 ] && [ \"\$(cat $work/out)\" = 'init: MFC error' ] && grep -q '^porvanta: .*dialog' $work/err"
unknown_snippet="\$P nosuch.test tcp 40001 -t5 >$work/out; [ \$? -eq 3 ] && [ \"\$(cat $work/out)\" = 'Hostname is not found' ]"
# The lookup of a name that neither service knows goes through all of
# them; the trace must show /etc/hosts read (so it saw the lookup) and no
# attempt at any libnss_ file. In an empty root a missing module is simply
# skipped, so only the attempt shows whether the guard works.
nss_snippet="strace -f -qq -e trace=%file -o $work/trace \$P nosuch.test tcp 40001 -t2 >/dev/null
             [ \$? -eq 3 ] && grep -q '/etc/hosts' $work/trace && ! grep 'libnss_' $work/trace"
for arch in amd64 arm64; do
  expect "$arch in an empty root: the usage text, status 255" in_root "$arch" "$usage_snippet"
  expect "$arch in an empty root: -i prints init: MFC error and why, status 255" in_root "$arch" "$dialog_snippet"
  expect "$arch in an empty root: TCP pair, 0 and 0" in_root "$arch" "$(pair_snippet tcp 127.0.0.1)"
  expect "$arch in an empty root: UDP pair, 0 and 0" in_root "$arch" "$(pair_snippet udp 127.0.0.1)"
  expect "$arch in an empty root: a name from /etc/hosts, 0" in_root "$arch" "$(pair_snippet tcp fromhosts.test)"
  expect "$arch in an empty root: a name from the DNS server, 0" in_root "$arch" "$(pair_snippet udp fromdns.test)"
  expect "$arch in an empty root: an unknown name, 3" in_root "$arch" "$unknown_snippet"
  expect "$arch in an empty root: no libnss_* file is opened during a lookup (strace)" in_root "$arch" "$nss_snippet"
done
# The two cross-built last, under qemu-user, which refuses Landlock: they
# run unconfined there, as the confinement is best effort.
for arch in armhf armel riscv64; do
  expect "$arch in an empty root: the usage text, status 255" in_root "$arch" "$usage_snippet"
  expect "$arch in an empty root: TCP pair, 0 and 0" in_root "$arch" "$(pair_snippet tcp 127.0.0.1)"
  expect "$arch in an empty root: UDP pair, 0 and 0" in_root "$arch" "$(pair_snippet udp 127.0.0.1)"
done

# --- The rpms -----------------------------------------------------------------
# Installed as the Red Hat family installs them, by rpm itself into a root
# that holds nothing else (its own database in /var/lib/rpm there), then run
# there as from the tarball.
declare -A rpm_arch=([amd64]=x86_64 [arm64]=aarch64)
rpms=()
for arch in amd64 arm64; do
  rpm_file="porvanta-$version-1.${rpm_arch[$arch]}.rpm"
  rpms+=("$folder/$rpm_file")
  rpm_root="$work/root-rpm-$arch"
  rpm_in_root() { rpm --root "$rpm_root" --dbpath /var/lib/rpm "$@"; }
  expect "$rpm_file.sha256 matches" bash -c 'cd "$1" && sha256sum --quiet -c "$2.sha256"' _ "$folder" "$rpm_file"
  # Debian's rpm warns that apt, not rpm, installs Debian's own packages.
  installed() {
    mkdir -p "$rpm_root/etc" && cp "$work/root-$arch"/etc/* "$rpm_root/etc/" &&
      rpm_in_root --initdb && rpm_in_root --install --ignorearch "$folder/$rpm_file" 2>"$work/rpm.err" &&
      rpm_in_root --verify porvanta || { cat "$work/rpm.err" >&2; return 1; }
  }
  expect "$rpm_file: rpm --root installs it into an empty root and verifies it" installed
  rpm_files() {
    test "$(rpm_in_root --query --list porvanta | tr '\n' ' ')" = "/usr/bin/porvanta \
/usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/bash-completion/completions/porvanta \
/usr/share/licenses/porvanta/LICENSE /usr/share/man/man1/porvanta.1.gz /usr/share/zsh /usr/share/zsh/site-functions \
/usr/share/zsh/site-functions/_porvanta "
  }
  expect "$rpm_file: the program, man page, completions and LICENSE" rpm_files
  expect "$rpm_file: requires nothing but rpm's own features" \
    bash -c '! rpm -qp --requires "$1" 2>/dev/null | grep -v "^rpmlib("' _ "$folder/$rpm_file"
  expect "$rpm_file: its program is the $arch tarball's" cmp "$rpm_root/usr/bin/porvanta" "${program[$arch]}"
  expect "$rpm_file installed: the usage text, status 255" in_root "rpm-$arch" "$usage_snippet"
  expect "$rpm_file installed: TCP pair, 0 and 0" in_root "rpm-$arch" "$(pair_snippet tcp 127.0.0.1)"
  expect "$rpm_file installed: UDP pair, 0 and 0" in_root "rpm-$arch" "$(pair_snippet udp 127.0.0.1)"
done
# Debian's rpmlint has no distribution's settings; the project's stand in.
rpmlint_clean() {
  rpmlint --config "$here/../../packaging/linux/rpmlint.toml" "${rpms[@]}" >"$work/rpmlint.txt" 2>&1 &&
    grep -q ' 0 errors, 0 warnings' "$work/rpmlint.txt" || { cat "$work/rpmlint.txt" >&2; return 1; }
}
expect "rpmlint: no error and no warning on either rpm" rpmlint_clean

# --- The image ----------------------------------------------------------------
mkdir "$work/layout"
tar -C "$work/layout" -xf "$folder/$archive"
expect "$archive.sha256 matches" bash -c 'cd "$1" && sha256sum --quiet -c "$2.sha256"' _ "$folder" "$archive"
# Reads the layout as a runtime would: index, platform manifests, configs,
# layers. Prints the sizes; fails on anything not as promised.
image_as_promised() {
  python3 - "$work/layout" "$version" "${program[amd64]}" "${program[arm64]}" "${program[armhf]}" \
    "${program[armel]}" "${program[riscv64]}" <<'PY'
import gzip, io, json, os, sys, tarfile
layout, version = sys.argv[1], sys.argv[2]
programs = {"amd64": sys.argv[3], "arm64": sys.argv[4], "arm/v7": sys.argv[5], "arm/v6": sys.argv[6],
            "riscv64": sys.argv[7]}
def blob(digest):
    return open(os.path.join(layout, "blobs", *digest.split(":", 1)), "rb").read()
problems = []
top = json.load(open(os.path.join(layout, "index.json")))["manifests"]
if len(top) != 1 or top[0]["mediaType"] != "application/vnd.oci.image.index.v1+json":
    sys.exit("index.json: not one image index")
# skopeo takes the short name; containerd (and so kubelet), Docker and
# podman the full one that the recipes name.
names = {"org.opencontainers.image.ref.name": f"porvanta:{version}",
         "io.containerd.image.name": f"localhost/porvanta:{version}"}
if top[0].get("annotations") != names:
    problems.append(f"index.json: names {top[0].get('annotations')}")
print(f"image index {top[0]['digest']}")
index = json.loads(blob(top[0]["digest"]))
def platform(entry):
    p = entry["platform"]
    return p["architecture"] + ("/" + p["variant"] if "variant" in p else "")
found = sorted(platform(m) for m in index["manifests"])
if found != sorted(programs) or any(m["platform"]["os"] != "linux" for m in index["manifests"]):
    problems.append(f"platforms {found}")
for entry in index["manifests"]:
    arch = platform(entry)
    manifest = json.loads(blob(entry["digest"]))
    raw_config = blob(manifest["config"]["digest"])
    config = json.loads(raw_config)
    inner = config["config"]
    labels = inner.get("Labels", {})
    want = {"org.opencontainers.image.version": version, "org.opencontainers.image.licenses": "MIT",
            "org.opencontainers.image.title": "Porvanta"}
    if (config["architecture"], config["os"]) != (arch.split("/")[0], "linux"):
        problems.append(f"{arch}: config for {config['architecture']}/{config['os']}")
    if inner.get("User") != "65534" or inner.get("Entrypoint") != ["/usr/bin/porvanta"] or inner.get("Cmd"):
        problems.append(f"{arch}: user {inner.get('User')}, entrypoint {inner.get('Entrypoint')}, cmd {inner.get('Cmd')}")
    if any(labels.get(k) != v for k, v in want.items()) or not labels.get("org.opencontainers.image.description"):
        problems.append(f"{arch}: labels {labels}")
    if len(manifest["layers"]) != 1:
        problems.append(f"{arch}: {len(manifest['layers'])} layers")
        continue
    compressed = blob(manifest["layers"][0]["digest"])
    layer = gzip.decompress(compressed)
    with tarfile.open(fileobj=io.BytesIO(layer)) as tar:
        members = {m.name.lstrip("./") or ".": m for m in tar.getmembers()}
        if sorted(members) != [".", "usr", "usr/bin", "usr/bin/porvanta"]:
            problems.append(f"{arch}: layer holds {sorted(members)}")
        elif any(m.uid or m.gid for m in members.values()) or members["usr/bin/porvanta"].mode != 0o755:
            problems.append(f"{arch}: owners or modes")
        elif tar.extractfile(members["usr/bin/porvanta"]).read() != open(programs[arch], "rb").read():
            problems.append(f"{arch}: the program is not the tarball's")
    size = len(layer) + len(raw_config) + len(blob(entry["digest"]))
    print(f"sizes: {arch} image {size} B uncompressed, {len(compressed)} B compressed layer")
    if size > 1_500_000:
        problems.append(f"{arch}: {size} B, more than 1.5 MB")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}
expect "$archive: linux/amd64, arm64, arm/v7, arm/v6 and riscv64, its names, FROM scratch, the tarballs' programs, user 65534, labels, at most 1.5 MB each" \
  image_as_promised
for arch in "${arches[@]}"; do
  echo "sizes: $arch program $(stat -c %s "${program[$arch]}") B, tarball $(stat -c %s "$folder/porvanta-$version-linux-$arch.tar.gz") B"
done
echo "sizes: $archive $(stat -c %s "$folder/$archive") B"

# podman, rootful, with storage and settings of its own (podman-sandbox.sh),
# in a network namespace of this check's own: --network=host is that one.
"$here/podman-sandbox.sh" "$work/podman"
in_podman() { # SNIPPET with $P = podman run of the image
  unshare -n bash -c '
    ip link set lo up
    P="$1 run --rm --pull=never --network=host" bash -c "$2"' _ "$work/podman/podman" "$1"
}
# podman takes the full name that containerd takes too, the one the
# recipes and the README name.
loaded() {
  "$work/podman/podman" load -i "$folder/$archive" >"$work/load" 2>&1 &&
    grep -qx "Loaded image: localhost/porvanta:$version" "$work/load" ||
    { cat "$work/load" >&2; return 1; }
}
expect "podman load: localhost/porvanta:$version" loaded
image="localhost/porvanta:$version"
expect "podman: the usage text, status 255" in_podman "${usage_snippet//\$P/\$P $image}"
expect "podman: -i prints init: MFC error and why, status 255" in_podman "${dialog_snippet//\$P/\$P $image}"
expect "podman: TCP pair, 0 and 0" in_podman "$(pair_snippet tcp 127.0.0.1 | sed "s/\\\$P /\$P $image /g")"
expect "podman: UDP pair, 0 and 0" in_podman "$(pair_snippet udp 127.0.0.1 | sed "s/\\\$P /\$P $image /g")"
expect "podman: a name given with --add-host, 0" \
  in_podman "$(pair_snippet tcp db.test | sed "s/\\\$P db.test/\$P --add-host db.test:127.0.0.1 $image db.test/; s/\\\$P -r/\$P $image -r/")"

expect "containerd: ctr -n k8s.io images import, then the CRI image service finds $image" \
  "$here/containerd-image.sh" "$folder/$archive" "$image"

# The README's and man page's recipes that use the image, as written.
source_tree="$(cd "$here/../.." && pwd)"
expect "the documentation's image recipes: through podman, and kubelet's commands against the static program" \
  python3 "$source_tree/tests/docs/examples.py" "${program[amd64]}" \
    "$source_tree/packaging/porvanta.1.in" "$source_tree/README.md" \
    --image "$image" --podman "$work/podman/podman"

if [ "$failures" -ne 0 ]; then
  echo "$failures static check(s) failed" >&2
  exit 1
fi
