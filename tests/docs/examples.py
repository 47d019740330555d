#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the examples of the man page and the README as they are written.

Each example block has a comment before it that sets the scene and names
the status the example ends with:

    .\\" test: hosts=db listen=tcp/5432 after=3 => 0        (man page)
    <!-- test: hosts=db listen=tcp/5432 after=3 => 0 -->   (README)

  hosts=a,b      the names resolve to 127.0.0.1 (a private hosts file)
  ipv6=a         the name has only an IPv6 address, fd00::1
  listen=tcp/P   a TCP server listens on port P
  after=N        the names and servers appear N seconds after the start
  apart          each line is a command of its own, started in order
  as=nobody      the commands run as the user nobody (needs root; skipped
                 without it)
  from=docker|kubernetes|systemd|ci
                 the command is taken out of a Dockerfile's HEALTHCHECK
                 (shell or exec form), a pod's init container (which is
                 restarted while it fails, as kubelet does) or the
                 containers of the Pods in a manifest (each a command of
                 its own, started in order), a unit's ExecStartPre or CI
                 steps (whose set-up, run with sudo, must install
                 porvanta and is checked for that, not run)

A unit's ExecStartPre runs under the system-call filter of a hardened unit:
systemd's own @system-service set, as `systemd-analyze syscall-filter`
lists it, with the calls that the unit's SystemCallFilter= lines add; a
call outside it kills the process, as systemd's filter does, unless the
unit sets SystemCallErrorNumber= (tests/docs/syscall_allow_list.cpp).

A Kubernetes recipe must also pass, on every container, the "restricted"
Pod Security level (no privilege escalation, run as non-root, every
capability dropped, a RuntimeDefault or Localhost seccomp profile, no host
namespaces, ports or volumes) and OpenShift's restricted-v2 security
context constraint (which also assigns the user, groups and SELinux level
from the namespace's ranges, so a recipe may set none of them, and takes
only the RuntimeDefault seccomp profile), with a read-only root; as root
its commands run as the image's user, 65534, with no capabilities.

The prose before the block must state that status ("status 0"), so the
text and the test cannot drift apart. Every block in the man page's
EXAMPLES and the README's Recipes needs such a comment.

Each example runs in a network namespace of its own with only loopback,
and a mount namespace in which /etc/hosts, /etc/nsswitch.conf (files only)
and /etc/resolv.conf are this test's: no name goes to a real resolver, and
the fixed ports of the examples are free there.

Usage: examples.py PROGRAM MAN_PAGE README [--allow-list WRAPPER]
                   [--image NAME --podman PODMAN] [--version VERSION --sources ROOT]
       examples.py --windows PORVANTA.EXE README.txt
WRAPPER is syscall_allow_list, which a unit's command runs under.
With --version, every document under ROOT that names a release in an
artefact's name (porvanta_1.1_amd64.deb, porvanta-1.1-oci.tar,
porvanta:1.1) must name VERSION, the project's own; a changelog entry may
name its own release.
With --windows, the Windows read-me's examples (its indented command
lines) run under Wine through scripts/wine-run.sh, in the Wine prefix of
the Windows build's tests (PORVANTA_WINEPREFIX), each in a mount namespace
of its own with this test's name files; its sockets live in the network
namespace of the prefix's wineserver, which the Windows tests keep to
loopback. WINDOWS_EXAMPLES below gives each its scene and status.
With --image, only the recipes that run the container image are run: a
Dockerfile's HEALTHCHECK through PODMAN (a podman set up to run the loaded
image NAME, tests/packaging/podman-sandbox.sh), and what kubelet would run,
which cannot run here, as the same argument vector against PROGRAM, the
image's own static program.
Exit status 77 (skipped) when no namespace can be made here.
"""
import argparse
import errno
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import yaml

SKIP = 77
# Longer than any example that is meant to end: the slowest waits out a
# five-second time-out, or a name and a port that appear after three.
LIMIT_SECONDS = 60
# How long a scene's server may take to listen, in tenths of a second. A
# cold start in a fresh root, beside other builds, takes seconds.
SERVER_TENTHS = 300


class Example:
    def __init__(self, where, scene, status, block, prose):
        self.where = where
        self.scene = scene
        self.status = status
        self.block = block
        self.prose = prose


def parse_marker(text):
    match = re.fullmatch(r"test:\s*(.*?)\s*=>\s*(-?\d+)\s*", text)
    if not match:
        return None
    scene = {}
    for word in match.group(1).split():
        key, _, value = word.partition("=")
        scene[key] = value
    return scene, int(match.group(2))


def unroff(line):
    """The text a roff line shows, for the few escapes the examples use."""
    for escape, text in ((r"\-", "-"), (r"\(dq", '"'), (r"\(aq", "'"), (r"\&", ""),
                         (r"\(bu", "*")):
        line = line.replace(escape, text)
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace(r"\e", "\\")


class ManPage:
    """roff: examples between .EX and .EE; every one in EXAMPLES is tested."""
    tested_section = "EXAMPLES"

    def section(self, line):
        return line[3:].strip().strip('"') if line.startswith(".SH") else None

    def comment(self, line):
        return line[3:].strip() if line.startswith('.\\"') else None

    def opens(self, line):
        return line.startswith(".EX")

    def closes(self, line):
        return line.startswith(".EE")

    def shown(self, line):
        return unroff(line)

    def prose(self, line):
        # Font requests carry their words (".B porvanta" shows "porvanta");
        # other requests show nothing.
        font = re.match(r"\.(?:[BI]|[BIR][BIR])\s+(.*)", line)
        if font:
            line = font.group(1).replace('"', "")
        elif line.startswith("."):
            return ""
        return unroff(line)


class Readme:
    """Markdown: fenced blocks, also indented in a list item; every one
    under Recipes is tested."""
    tested_section = "Recipes"

    def section(self, line):
        return line[3:].strip() if line.startswith("## ") else None

    def comment(self, line):
        match = re.fullmatch(r"<!--\s*(.*?)\s*-->", line)
        return match.group(1) if match else None

    def opens(self, line):
        return line.startswith("```")

    closes = opens

    def shown(self, line):
        return line

    def prose(self, line):
        return line


def examples_in(path, form):
    """The examples of a document; the prose of each is the text since the
    block or heading before it."""
    examples, markers, prose, section = [], [], [], None
    lines = open(path, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i].lstrip()
        indent = len(lines[i]) - len(line)
        name, comment = form.section(line), form.comment(line)
        if name is not None:
            section = name
            markers, prose = [], []
        elif comment is not None:
            marker = parse_marker(comment)
            if marker:
                markers.append((i + 1, marker))
        elif form.opens(line):
            start = i + 1
            block = []
            i += 1
            while not form.closes(lines[i].lstrip()):
                block.append(form.shown(lines[i][indent:]))
                i += 1
            if section == form.tested_section and not markers:
                fail(f"{path}:{start}: an example in {section} without a test comment")
            for number, (scene, status) in markers:
                examples.append(Example(f"{path}:{number}", scene, status,
                                        "\n".join(block) + "\n", " ".join(prose)))
            markers, prose = [], []
        else:
            prose.append(form.prose(line))
        i += 1
    return examples


# With --image: the image's name and the podman that runs it.
IMAGE = None
PODMAN = None
ALLOW_LIST = None
# The image's entrypoint, which a container that names no command runs.
ENTRYPOINT = ["porvanta"]
# kubelet restarts a failed init container, with a growing pause; here a
# second apart, this many times at the most.
RESTARTS = 30


def in_image(argv):
    """A command run in a container of the image: through podman with --image,
    else the program the image holds, here on PATH as porvanta."""
    if IMAGE is None:
        return shlex.join(argv)
    return shlex.join([PODMAN, "run", "--rm", "--pull=never", "--network=host",
                       "--entrypoint", json.dumps(argv[:1]), IMAGE] + argv[1:])


def restarted(command):
    """Runs the command again a second after each failure, as kubelet runs an
    init container, until it ends with status 0; gives up with its last."""
    return (f"n=0; while :; do {command}; s=$?; [ $s -eq 0 ] && exit 0; "
            f"n=$((n + 1)); [ $n -lt {RESTARTS} ] || exit $s; sleep 1; done")


def container_argv(container):
    return (container.get("command") or ENTRYPOINT) + container.get("args", [])


def ci_setup(run):
    return run.lstrip().startswith("sudo ")


def ci_installs_the_program(example):
    """A CI example shows how the program gets onto the runner."""
    steps = yaml.safe_load(example.block)
    return any(ci_setup(step.get("run", "")) and
               re.search(r"\bapt(-get)? install\b.*\bporvanta", step["run"])
               for step in steps)


# The "restricted" Pod Security level, as the API server's admission
# enforces it, for the fields a recipe can set; and what the recipes add
# to it: the image's own user, and a root file system that stays read-only.
ALLOWED_VOLUMES = {"configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
                   "persistentVolumeClaim", "projected", "secret"}
HOUSE_RULES = {"readOnlyRootFilesystem": True}
# The image's USER, which a container runs as when nothing names another.
IMAGE_USER = 65534


def pod_specs(example):
    """Each pod spec of a Kubernetes recipe: the Pods of a manifest, or the
    pod a fragment of a spec (initContainers: ...) belongs to."""
    documents = [d for d in yaml.safe_load_all(example.block) if d]
    pods = [d["spec"] for d in documents if d.get("kind") == "Pod"]
    return pods or [d for d in documents if "kind" not in d]


def restricted_problems(spec):
    """Why a pod spec would not be admitted under the restricted level, or
    breaks a house rule; nothing when it passes."""
    problems = []
    pod = spec.get("securityContext") or {}
    for key in ("hostNetwork", "hostPID", "hostIPC"):
        if spec.get(key):
            problems.append(f"{key} is set")
    for volume in spec.get("volumes") or []:
        kinds = set(volume) - {"name"}
        if not kinds <= ALLOWED_VOLUMES:
            problems.append(f"volume {volume.get('name')}: {sorted(kinds - ALLOWED_VOLUMES)}")
    if pod.get("runAsUser") == 0:
        problems.append("the pod runs as user 0")
    if (pod.get("seccompProfile") or {}).get("type") == "Unconfined":
        problems.append("the pod's seccomp profile is Unconfined")
    containers = [c for kind in ("initContainers", "containers", "ephemeralContainers")
                  for c in spec.get(kind) or []]
    if not containers:
        problems.append("no containers")
    for container in containers:
        name = container.get("name", "?")
        context = container.get("securityContext") or {}

        def effective(key):
            return context.get(key, pod.get(key))
        if context.get("privileged"):
            problems.append(f"{name}: privileged")
        if context.get("allowPrivilegeEscalation") is not False:
            problems.append(f"{name}: allowPrivilegeEscalation is not false")
        if effective("runAsNonRoot") is not True:
            problems.append(f"{name}: runAsNonRoot is not true")
        if effective("runAsUser") == 0:
            problems.append(f"{name}: runs as user 0")
        seccomp = (effective("seccompProfile") or {}).get("type")
        if seccomp not in ("RuntimeDefault", "Localhost"):
            problems.append(f"{name}: seccompProfile type {seccomp}, not RuntimeDefault or Localhost")
        capabilities = context.get("capabilities") or {}
        if "ALL" not in (capabilities.get("drop") or []):
            problems.append(f"{name}: capabilities do not drop ALL")
        if set(capabilities.get("add") or []) - {"NET_BIND_SERVICE"}:
            problems.append(f"{name}: adds capabilities {capabilities['add']}")
        if any(port.get("hostPort") for port in container.get("ports") or []):
            problems.append(f"{name}: a host port")
        for key, value in HOUSE_RULES.items():
            if effective(key) != value:
                problems.append(f"{name}: {key} is {effective(key)!r}, not {value!r}")
    return problems


def restricted_v2_problems(spec):
    """Why OpenShift's restricted-v2 constraint would refuse a pod spec, beyond
    what the restricted level refuses too: it picks the user, the fsGroup
    and the SELinux level from the namespace's ranges and refuses a pod
    that sets one outside them, which a recipe written for any cluster
    cannot know; and of the seccomp profiles it takes runtime/default only."""
    problems = []
    pod = spec.get("securityContext") or {}
    for key in ("runAsUser", "fsGroup", "seLinuxOptions"):
        if key in pod:
            problems.append(f"the pod sets {key}")
    containers = [c for kind in ("initContainers", "containers", "ephemeralContainers")
                  for c in spec.get(kind) or []]
    for container in containers:
        name = container.get("name", "?")
        context = container.get("securityContext") or {}
        for key in ("runAsUser", "seLinuxOptions"):
            if key in context:
                problems.append(f"{name}: sets {key}")
        seccomp = (context.get("seccompProfile") or pod.get("seccompProfile") or {}).get("type")
        if seccomp != "RuntimeDefault":
            problems.append(f"{name}: seccompProfile type {seccomp}, not RuntimeDefault")
    return problems


def run_as(container, spec):
    """The user a container's command runs as: its runAsUser, else the pod's,
    else the image's."""
    context = container.get("securityContext") or {}
    return context.get("runAsUser", (spec.get("securityContext") or {}).get("runAsUser", IMAGE_USER))


def as_user(command, uid):
    """The command as kubelet would start it for that user: no other groups,
    no capabilities, no new privileges (as root only; unchanged otherwise)."""
    if uid is None or os.getuid() != 0:
        return command
    return (f"setpriv --reuid={uid} --regid={uid} --clear-groups --inh-caps=-all "
            f"--bounding-set=-all --no-new-privs -- sh -c {shlex.quote(command)}")


def syscall_set(name, seen=None):
    """A systemd system-call set (@name) as the names of its calls, its
    nested sets opened, as `systemd-analyze syscall-filter` lists them."""
    seen = set() if seen is None else seen
    seen.add(name)
    listed = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True,
                            text=True, check=True).stdout
    calls = set()
    for line in listed.splitlines()[1:]:
        word = line.strip()
        if not word or word.startswith("#"):
            continue
        if word.startswith("@"):
            if word not in seen:
                calls |= syscall_set(word, seen)
        else:
            calls.add(word)
    return calls


def unit_filter(block):
    """The wrapper that puts a command under the unit's filter: a hardened
    unit's @system-service, which systemd.exec(5) recommends, with what the
    unit's own SystemCallFilter= lines allow; what is not allowed kills,
    unless the unit names SystemCallErrorNumber=."""
    calls = syscall_set("@system-service")
    for line in re.findall(r"^SystemCallFilter=(.*)$", block, re.M):
        for word in line.split():
            if word.startswith("~"):
                raise ValueError("a deny list (~) is not modelled here")
            calls |= syscall_set(word) if word.startswith("@") else {word}
    wrapper = [ALLOW_LIST]
    number = re.search(r"^SystemCallErrorNumber=(\w+)$", block, re.M)
    if number:
        wrapper += ["--errno", str(getattr(errno, number.group(1)))]
    return wrapper + sorted(calls) + ["--"]


def commands(example):
    """The command lines an example runs, each as a line for sh."""
    source = example.scene.get("from")
    block = example.block
    if source is None:
        if "apart" in example.scene:
            return [line for line in block.splitlines() if line.strip()]
        return ["sh -c " + shlex.quote(block)]
    if source == "docker":
        joined = re.sub(r"\\\n", " ", block)
        match = re.search(r"^HEALTHCHECK\b.*?\bCMD\s+(.*)$", joined, re.M)
        command = match.group(1).strip()
        if command.startswith("["):
            # The exec form runs the words itself, in the container.
            return [in_image(json.loads(command))]
        # The shell form runs under /bin/sh -c.
        return ["sh -c " + shlex.quote(command)]
    if source == "kubernetes":
        documents = [d for d in yaml.safe_load_all(block) if d]
        pods = [d for d in documents if d.get("kind") == "Pod"]
        if pods:
            # Each Pod's container is started in its turn, as kubectl apply
            # leaves them to start, and run again while it fails unless its
            # restart policy says Never (a Pod's default is Always).
            runs = []
            for pod in pods:
                container = pod["spec"]["containers"][0]
                command = as_user(shlex.join(container_argv(container)),
                                  run_as(container, pod["spec"]))
                if pod["spec"].get("restartPolicy", "Always") != "Never":
                    command = restarted(command)
                runs.append(command)
            return runs
        container = documents[0]["initContainers"][0]
        return [restarted(as_user(shlex.join(container_argv(container)),
                                  run_as(container, documents[0])))]
    if source == "systemd":
        # systemd runs the words itself, without a shell; the installed
        # program's path stands for the one built here.
        match = re.search(r"^ExecStartPre=(.*)$", block, re.M)
        argv = shlex.split(match.group(1))
        if argv[0].endswith("/porvanta"):
            argv[0] = "porvanta"
        return [shlex.join(unit_filter(block) + argv)]
    if source == "ci":
        # A CI runner runs each step's text as a shell script that stops at
        # the first failure, and the steps one after another. The runner's
        # set-up (a step run with sudo) would install the program on this
        # machine, where it is on PATH already: it is checked, not run.
        steps = yaml.safe_load(block)
        runs = [step["run"] for step in steps if "run" in step]
        return [" && ".join("sh -e -c " + shlex.quote(run) for run in runs if not ci_setup(run))]
    raise ValueError(f"unknown from={source}")


def scene_script(example, folder):
    """The shell script that sets the scene up and runs the example."""
    scene = example.scene
    names = [n for n in scene.get("hosts", "").split(",") if n]
    ports = [p.split("/", 1)[1] for p in scene.get("listen", "").split(",") if p]
    with open(os.path.join(folder, "hosts.scene"), "w") as f:
        for name in names:
            f.write(f"127.0.0.1\t{name}\n")
        if "ipv6" in scene:
            f.write(f"fd00::1\t{scene['ipv6']}\n")
    setup = [f'cat "$D/hosts.scene" >>"$D/hosts"']
    for port in ports:
        setup.append(f"socat TCP-LISTEN:{port},fork,reuseaddr EXEC:true &")
    # The scene is set once its servers listen: an example with a short
    # time-out must not run out of it while a server is still starting.
    for port in ports:
        setup.append(f'n=0; until ss -Hltn "sport = :{port}" | grep -q .; do '
                     f"n=$((n + 1)); [ $n -lt {SERVER_TENTHS} ] || exit 100; sleep 0.1; done")
    lines = [
        "set -u",
        f"D={shlex.quote(folder)}",
        "ip link set lo up || exit 100",
        'for f in hosts nsswitch.conf resolv.conf; do',
        '  mount --bind "$D/$f" "/etc/$f" || exit 100',
        "done",
        'export PATH="$D/bin:$PATH"',
        'cd "$D"',
        "setup() {",
        *("  " + s for s in setup),
        "}",
    ]
    after = scene.get("after")
    if after:
        lines.append(f"(sleep {after}; setup; wait) &")
    else:
        lines.append("setup")
    runs = commands(example)
    if scene.get("as") == "nobody":
        runs = ["setpriv --reuid=nobody --regid=nogroup --clear-groups -- sh -c " + shlex.quote(c)
                for c in runs]
    for index, command in enumerate(runs):
        lines.append(f"({command}) >\"$D/out{index}\" 2>&1 </dev/null &")
        lines.append(f"pid{index}=$!")
        if index + 1 < len(runs):
            lines.append("sleep 0.5")
    for index in range(len(runs)):
        lines.append(f'wait "$pid{index}"; echo $? >"$D/status{index}"')
    return "\n".join(lines) + "\n", len(runs)


# With --windows: sockets are made in the wineserver's network namespace.
WINDOWS = False


def namespace_command():
    """unshare as root; in a user namespace of its own otherwise."""
    line = ["unshare", "--net", "--mount", "--propagation", "private"]
    if WINDOWS:
        line.remove("--net")
    if os.getuid() != 0:
        line.insert(1, "--map-root-user")
    return line


def run(example, program):
    folder = tempfile.mkdtemp(prefix="porvanta-example.")
    # Open to the user nobody, who may run the program from here.
    os.chmod(folder, 0o755)
    os.mkdir(os.path.join(folder, "bin"))
    if WINDOWS:
        wrapper = os.path.join(folder, "bin", "porvanta.exe")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec {shlex.quote(WINE_RUN)} {shlex.quote(program)} \"$@\"\n")
        os.chmod(wrapper, 0o755)
    else:
        # A copy, not a link: the user nobody, or a pod's user, must reach
        # it whatever folders the program lies in.
        shutil.copy(program, os.path.join(folder, "bin", "porvanta"))
    with open(os.path.join(folder, "hosts"), "w") as f:
        f.write("127.0.0.1\tlocalhost\n")
    with open(os.path.join(folder, "nsswitch.conf"), "w") as f:
        f.write("hosts: files\n")
    with open(os.path.join(folder, "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    script, count = scene_script(example, folder)
    started = time.monotonic()
    child = subprocess.Popen(namespace_command() + ["sh", "-c", script],
                             start_new_session=True)
    try:
        child.wait(timeout=LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        pass
    finally:
        # The servers and anything left of the example end with the scene.
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
    elapsed = time.monotonic() - started
    problems = []
    if child.returncode == 100:
        problems.append("could not set the scene up")
    for index in range(count):
        path = os.path.join(folder, f"status{index}")
        status = open(path).read().strip() if os.path.exists(path) else "none (did not end)"
        if status != str(example.status):
            output = open(os.path.join(folder, f"out{index}"), errors="replace").read()
            problems.append(f"command {index + 1} ended with status {status}, "
                            f"not {example.status}; its output: {output!r}")
    subprocess.run(["rm", "-rf", folder], check=False)
    return problems, elapsed


failures = 0

# Where a document names a release in an artefact's name: the packages,
# tarballs, zip, rpms, OCI archive and image tags.
ARTEFACT = re.compile(r"porvanta(?:-dialog)?[_:-](\d+(?:\.\d+)+)(?![\d.]*\d)")
DOCUMENTS = ("*.md", "docs/*.md", "bench/*.md", "packaging/*/*.txt", "packaging/*.1.in")


def stale_versions(root, version):
    """Each artefact name in a document that names another release than
    the project's; a changelog entry ("## 1.0 ...") may name its own."""
    import glob
    found = []
    for pattern in DOCUMENTS:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            allowed = version
            for number, line in enumerate(open(path, encoding="utf-8"), 1):
                entry = re.match(r"## (\d+(?:\.\d+)+)\b", line)
                if entry and os.path.basename(path) == "CHANGELOG.md":
                    allowed = entry.group(1)
                for match in ARTEFACT.finditer(line):
                    if match.group(1) != allowed:
                        found.append(f"{os.path.relpath(path, root)}:{number}: "
                                     f"{match.group(0)} names {match.group(1)}, not {allowed}")
    return found


# The Windows read-me's command lines, in the read-me's order, with the
# scene each group of lines runs in and its status. A command line of the
# read-me that is not here, or one here that the read-me lost, fails.
WINDOWS_EXAMPLES = [
    ([r".\porvanta.exe fileserver tcp 443 -t10"], "hosts=fileserver listen=tcp/443", 0),
    ([r".\porvanta.exe -r udp 5000 -t120", r".\porvanta.exe fileserver udp 5000 -t120"],
     "hosts=fileserver apart", 0),
    # A shortcut's target: it opens the dialog, which the Windows tests drive.
    ([r'"C:\Tools\Porvanta\porvanta.exe" -i'], None, None),
    (["porvanta.exe fileserver tcp 443 -t10"], "hosts=fileserver listen=tcp/443", 0),
    ([r".\porvanta.exe fileserver tcp 443 -t10"], "hosts=fileserver listen=tcp/443", 0),
]


def windows_examples(readme):
    """The read-me's examples as the table gives them, and what does not match."""
    lines = [line[4:].rstrip() for line in open(readme, encoding="utf-8").read().splitlines()
             if line.startswith("    ") and "porvanta.exe" in line[4:].split(" ")[0]]
    examples, problems, at = [], [], 0
    for command_lines, scene, status in WINDOWS_EXAMPLES:
        if lines[at:at + len(command_lines)] != command_lines:
            problems.append(f"{readme}: expected {command_lines} after line {at} of its examples, "
                            f"found {lines[at:at + len(command_lines)]}")
            return [], problems
        at += len(command_lines)
        if scene is None:
            continue
        # sh reads .\porvanta.exe as .porvanta.exe: PowerShell's .\ goes.
        block = "\n".join(re.sub(r"^\.\\", "", line) for line in command_lines) + "\n"
        scene = dict(word.partition("=")[::2] for word in scene.split())
        examples.append(Example(f"{readme}: {command_lines[0]}", scene, status, block, ""))
    problems += [f"{readme}: an example the test does not know: {line}" for line in lines[at:]]
    return examples, problems


def fail(message):
    global failures
    failures += 1
    print(f"FAIL: {message}", flush=True)


WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "scripts", "wine-run.sh")


def main():
    global IMAGE, PODMAN, WINDOWS, ALLOW_LIST
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("program")
    parser.add_argument("man_page", nargs="?")
    parser.add_argument("readme", nargs="?")
    parser.add_argument("--image")
    parser.add_argument("--podman")
    parser.add_argument("--version")
    parser.add_argument("--sources")
    parser.add_argument("--windows", metavar="README_TXT")
    parser.add_argument("--allow-list")
    args = parser.parse_args()
    if bool(args.image) != bool(args.podman):
        parser.error("--image and --podman go together")
    if bool(args.version) != bool(args.sources):
        parser.error("--version and --sources go together")
    if bool(args.windows) == bool(args.readme):
        parser.error("give MAN_PAGE and README, or --windows README_TXT")
    if args.version:
        for problem in stale_versions(args.sources, args.version):
            fail(f"a stale version: {problem}")
    IMAGE, PODMAN = args.image, args.podman and os.path.abspath(args.podman)
    WINDOWS = bool(args.windows)
    ALLOW_LIST = args.allow_list and os.path.abspath(args.allow_list)
    program = os.path.abspath(args.program)
    probe = subprocess.run(namespace_command() + ["true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIPPED: cannot make a network and mount namespace here")
        return SKIP
    if WINDOWS:
        examples, problems = windows_examples(os.path.abspath(args.windows))
        for problem in problems:
            fail(problem)
    else:
        man_page, readme = (os.path.abspath(p) for p in (args.man_page, args.readme))
        examples = examples_in(man_page, ManPage()) + examples_in(readme, Readme())
    if IMAGE:
        examples = [e for e in examples if e.scene.get("from") in ("docker", "kubernetes")]
    for example in examples:
        said = WINDOWS or re.search(rf"\bstatus {re.escape(str(example.status))}\b", example.prose, re.I)
        if not said:
            fail(f"{example.where}: the text before the example does not say "
                 f"\"status {example.status}\"")
            continue
        if example.scene.get("from") == "ci" and not ci_installs_the_program(example):
            fail(f"{example.where}: no step installs porvanta on the runner")
            continue
        if example.scene.get("from") == "kubernetes":
            problems = [f"the restricted Pod Security level: {p}"
                        for spec in pod_specs(example) for p in restricted_problems(spec)]
            problems += [f"OpenShift's restricted-v2: {p}"
                         for spec in pod_specs(example) for p in restricted_v2_problems(spec)]
            for problem in problems:
                fail(f"{example.where}: not for a namespace that enforces {problem}")
            if problems:
                continue
        if example.scene.get("from") == "systemd" and not ALLOW_LIST:
            fail(f"{example.where}: a unit's command needs --allow-list")
            continue
        if example.scene.get("as") == "nobody" and os.getuid() != 0:
            print(f"skipped: {example.where}: running as nobody needs root", flush=True)
            continue
        problems, elapsed = run(example, program)
        for problem in problems:
            fail(f"{example.where}: {problem}")
        if not problems:
            print(f"ok: {example.where}: status {example.status} "
                  f"({elapsed:.1f} s)", flush=True)
    print(f"{len(examples)} examples, {failures} failures")
    return 1 if failures or not examples else 0


if __name__ == "__main__":
    sys.exit(main())
