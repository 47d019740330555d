#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a podman of the tests' own in FOLDER: its storage, its run state
# and its configuration lie there, so neither the machine's images nor its
# settings are used, and nothing can be pulled (no registry is configured,
# every transport but a local archive is refused, and the pull policy is
# never). Writes FOLDER/podman, which runs podman so; each call runs in a
# mount namespace of its own with cgroup v2 at /sys/fs/cgroup (a hybrid
# layout, as some hosts mount, is refused by crun) and stays in the
# caller's network namespace: --network=host is then the caller's own.
# Rootful: needs root.
# Usage: tests/packaging/podman-sandbox.sh FOLDER
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
folder=$(realpath -m "$1")
mkdir -p "$folder/conf" "$folder/tmp" "$folder/no-plugins"
cat >"$folder/conf/containers.conf" <<CONF
[containers]
# No cgroups: the program needs no limits of them, and the host's hybrid
# layout has no cgroup v2 tree podman could make its own in.
cgroups = "disabled"
# podman's own default raises the limits past what this process may; a
# probe needs a handful of descriptors and two threads.
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
[engine]
cgroup_manager = "cgroupfs"
events_logger = "none"
pull_policy = "never"
runtime = "crun"
[network]
# Only the host network (the caller's namespace) is used: no plugins.
network_backend = "cni"
cni_plugin_dirs = ["$folder/no-plugins"]
network_config_dir = "$folder/networks"
CONF
cat >"$folder/conf/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$folder/storage"
runroot = "$folder/run"
CONF
cat >"$folder/conf/registries.conf" <<'CONF'
unqualified-search-registries = []
short-name-mode = "disabled"
[[registry]]
location = "localhost"
blocked = true
CONF
cat >"$folder/conf/policy.json" <<'CONF'
{"default": [{"type": "reject"}],
 "transports": {"oci-archive": {"": [{"type": "insecureAcceptAnything"}]}}}
CONF
cat >"$folder/podman" <<WRAP
#!/bin/sh
# podman of the tests' own: see tests/packaging/podman-sandbox.sh.
export CONTAINERS_CONF="$folder/conf/containers.conf"
export CONTAINERS_STORAGE_CONF="$folder/conf/storage.conf"
export CONTAINERS_REGISTRIES_CONF="$folder/conf/registries.conf"
export TMPDIR="$folder/tmp"
# An archive is loaded under this policy, not the machine's.
if [ "\${1:-}" = load ]; then
  shift
  set -- load --signature-policy "$folder/conf/policy.json" "\$@"
fi
exec unshare --mount --propagation private sh -c '
  mount -t cgroup2 cgroup2 /sys/fs/cgroup || exit 125
  exec podman --root "$folder/storage" --runroot "$folder/run" --storage-driver vfs \\
    --cgroup-manager cgroupfs --events-backend none --tmpdir "$folder/tmp" "\$@"' podman "\$@"
WRAP
chmod +x "$folder/podman"
