#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Loads the image as the README tells a containerd node's admin to
# (ctr -n k8s.io images import ARCHIVE), then asks the CRI image service
# for it under NAME, the name the recipes give, as kubelet does before it
# starts a container with imagePullPolicy: Never. kubelet sends the name as
# the pod wrote it and containerd's CRI normalises it (a short name such
# as porvanta:1.1 gains a registry's host), so the lookup fails unless the
# archive stores the full name that the recipes give.
# The containerd is this script's own: its own root, state, socket and
# configuration, in a network namespace with only loopback; nothing can be
# pulled, and none is asked for. Needs root and Debian's containerd.
# Usage: tests/packaging/containerd-image.sh ARCHIVE NAME
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 ARCHIVE NAME" >&2; exit 2; }
archive=$(realpath "$1")
name=$2
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/porvanta-containerd.XXXXXX")
chmod 0711 "$work"
trap 'rm -rf "$work"' EXIT
mkdir "$work/cni-bin" "$work/cni-conf"
# The native snapshotter works on any file system (overlayfs cannot stack
# on the overlay that a container's own root often is); the CNI folders
# are empty ones of this run's, so no network set-up of the machine's is read.
cat >"$work/config.toml" <<TOML
version = 2
root = "$work/root"
state = "$work/state"
disabled_plugins = ["io.containerd.snapshotter.v1.aufs", "io.containerd.snapshotter.v1.btrfs",
  "io.containerd.snapshotter.v1.zfs", "io.containerd.snapshotter.v1.devmapper",
  "io.containerd.tracing.processor.v1.otlp", "io.containerd.internal.v1.tracing"]
[grpc]
  address = "$work/containerd.sock"
[ttrpc]
  address = "$work/containerd.ttrpc.sock"
[plugins."io.containerd.internal.v1.opt"]
  path = "$work/opt"
[plugins."io.containerd.grpc.v1.cri"]
  disable_tcp_service = true
  stream_server_address = "127.0.0.1"
  stream_server_port = "0"
  [plugins."io.containerd.grpc.v1.cri".containerd]
    snapshotter = "native"
  [plugins."io.containerd.grpc.v1.cri".cni]
    bin_dir = "$work/cni-bin"
    conf_dir = "$work/cni-conf"
TOML

unshare -n bash -s "$work" "$archive" "$name" "$here" <<'SH'
set -euo pipefail
work=$1 archive=$2 name=$3 here=$4
ip link set lo up
containerd --config "$work/config.toml" >"$work/containerd.log" 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null || true' EXIT
# ctr's own variables name this daemon and its snapshotter, so that the
# command below is the README's word for word.
export CONTAINERD_ADDRESS="$work/containerd.sock" CONTAINERD_SNAPSHOTTER=native
# Up to 30 s for the daemon and its CRI service, on a loaded machine.
deadline=$((SECONDS + 30))
until ctr version >/dev/null 2>&1; do
  if [ $SECONDS -ge $deadline ] || ! kill -0 "$daemon" 2>/dev/null; then
    echo "containerd did not start:" >&2; tail -n 20 "$work/containerd.log" >&2; exit 1
  fi
  sleep 0.2
done
ctr -n k8s.io images import "$archive"
ctr -n k8s.io images list -q
# Debian's own Python, which python3-grpcio is installed for.
/usr/bin/python3 "$here/cri_image_status.py" "$work/containerd.sock" "$name"
SH
