#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the container image of the static program as one OCI archive that
# holds every platform given (linux/amd64, arm64, arm/v7, arm/v6 and riscv64):
#   FROM scratch, /usr/bin/porvanta as the entrypoint, run as user 65534,
#   with the org.opencontainers.image.* labels.
# Built with umoci: no daemon, no registry, no network. With the same
# SOURCE_DATE_EPOCH and programs, two runs give the same bytes.
# Usage: packaging/linux/make-image.sh OUTPUT.tar VERSION ARCH=PROGRAM...
#   e.g. ... porvanta-1.1-oci.tar 1.1 amd64=stage/bin/porvanta arm64=...
#   ARCH is Debian's name (amd64, arm64, armhf, armel, riscv64); armhf is
#   the image's arm/v7, armel its arm/v6.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OUTPUT.tar VERSION ARCH=PROGRAM..." >&2; exit 2; }
output=$(realpath -m "$1")
version=$2
shift 2
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH, which dates everything in the image}"
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
work=$(mktemp -d "${TMPDIR:-/tmp}/porvanta-image.XXXXXX")
trap 'rm -rf "$work"' EXIT
layout="$work/layout"
# Unprivileged, umoci records the files as root's all the same.
rootless=()
[ "$(id -u)" -eq 0 ] || rootless=(--rootless)

umoci init --layout "$layout"
for pair in "$@"; do
  arch=${pair%%=*}
  program=${pair#*=}
  # The image names the architecture as Go does: both 32-bit ARM programs
  # are arm, told apart by their variant (below).
  oci_arch=$arch
  case "$arch" in armhf | armel) oci_arch=arm ;; esac
  bundle="$work/bundle-$arch"
  umoci new --image "$layout:$arch"
  umoci unpack "${rootless[@]}" --image "$layout:$arch" "$bundle"
  install -D -m 0755 "$program" "$bundle/rootfs/usr/bin/porvanta"
  # The layer's files carry the source's date, not the build's.
  find "$bundle/rootfs" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  umoci repack "${rootless[@]}" --image "$layout:$arch" --history.created="$created" \
    --history.created_by="porvanta $version, statically linked, as /usr/bin/porvanta" "$bundle"
  # A scratch image has no shell and no passwd file: the user is a number
  # (nobody's on most systems), and the program finds itself through PATH
  # when a health check or kubectl exec names it alone.
  umoci config --image "$layout:$arch" --no-history --created="$created" \
    --architecture="$oci_arch" --os=linux \
    --config.user=65534 \
    --config.entrypoint=/usr/bin/porvanta \
    --config.env=PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    --config.label=org.opencontainers.image.title=Porvanta \
    --config.label="org.opencontainers.image.description=Tests whether a TCP or UDP port can be reached: one probe from either end" \
    --config.label=org.opencontainers.image.version="$version" \
    --config.label=org.opencontainers.image.licenses=MIT \
    --config.label=org.opencontainers.image.created="$created"
done
umoci gc --layout "$layout"

# One image index for every platform, as the only entry of index.json, so
# that podman and docker load it as one image and take their own platform.
python3 - "$layout" "$version" <<'PY'
import hashlib, json, os, sys
layout, version = sys.argv[1], sys.argv[2]
def blob(digest):
    return os.path.join(layout, "blobs", *digest.split(":", 1))
def write(data):
    raw = json.dumps(data, separators=(",", ":"), sort_keys=True).encode()
    digest = "sha256:" + hashlib.sha256(raw).hexdigest()
    with open(blob(digest), "wb") as f:
        f.write(raw)
    return digest, len(raw)
top = json.load(open(os.path.join(layout, "index.json")))
manifests = []
for entry in top["manifests"]:
    manifest = json.load(open(blob(entry["digest"])))
    config = json.load(open(blob(manifest["config"]["digest"])))
    platform = {"architecture": config["architecture"], "os": config["os"]}
    # Runtimes pick the 32-bit ARM image by its variant, the newest their
    # core runs: v7 is armhf's, v6 (the Pi 1 and Zero) armel's, whose
    # ARMv5TE code any later core runs. The layout tags each by its
    # Debian architecture.
    variant = {"armhf": "v7", "armel": "v6"}.get(entry["annotations"]["org.opencontainers.image.ref.name"])
    if variant:
        platform["variant"] = variant
    manifests.append({"mediaType": entry["mediaType"], "digest": entry["digest"],
                      "size": entry["size"], "platform": platform})
manifests.sort(key=lambda m: (m["platform"]["architecture"], m["platform"].get("variant", "")))
digest, size = write({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
                      "manifests": manifests})
index = {"schemaVersion": 2, "manifests": [{
    "mediaType": "application/vnd.oci.image.index.v1+json", "digest": digest, "size": size,
    # The name it loads under: tools that read only the OCI name take the
    # first; containerd, Docker and podman the second. It is a full name
    # that names no registry, localhost/ as podman names what it loads, so
    # that a pod that names it has kubelet ask containerd's CRI for exactly
    # that name, which a short name would not give.
    "annotations": {"org.opencontainers.image.ref.name": f"porvanta:{version}",
                    "io.containerd.image.name": f"localhost/porvanta:{version}"}}]}
with open(os.path.join(layout, "index.json"), "w") as f:
    json.dump(index, f, separators=(",", ":"), sort_keys=True)
PY

# The archive itself: names in order, one date, one owner, no extended
# headers that would carry the build's own times.
find "$layout" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode=u=rwX,go=rX --format=gnu -C "$layout" -cf "$output" oci-layout index.json blobs
