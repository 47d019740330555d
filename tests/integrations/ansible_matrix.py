#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Ansible matrix (integrations/ansible) run against a small fleet.

The fleet lives in network namespaces of its own on a bridge: a control
node and three hosts, web1, web2 and db1, each running its own sshd (its own
configuration, host key and authorized key, made here) on its address, with
key login as root. No namespace has a default route, and each process of
the fleet sees this test's /etc/hosts, /etc/nsswitch.conf (files only) and
/etc/resolv.conf, so nothing leaves the namespaces and no name reaches a
resolver. nftables rules in the hosts make a known truth table; the play's
report must equal it, a flows file with one wrong expectation must fail
the play with that row not ok, and after every run no porvanta that a play
started is left on any host.

Usage: ansible_matrix.py PROGRAM PLAYBOOK
Exit status 77 (skipped) without root or a tool the fleet needs; with
PORVANTA_REQUIRE_ALL=1 that is a failure instead.
"""
import fcntl
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
REQUIRED_HERE = ("PORVANTA_REQUIRE_ALL=1: a missing tool or set-up fails the test "
                 "instead of skipping it")
# Seconds each probe tries: the rows expected closed wait them out.
TIMEOUT = 3
# A play's limit, far above what one takes on an idle 2-core machine.
PLAY_LIMIT = 300
SUBNET = "10.77.0"
CONTROL = f"{SUBNET}.1"
# The fleet: inventory name, address on the bridge, and an address of its
# own for the probes (porvanta_address) when it has one. web2 is known by
# its name alone, which the hosts file of the fleet resolves.
HOSTS = {
    "web1": {"address": f"{SUBNET}.11"},
    "web2": {"address": f"{SUBNET}.12"},
    "db1": {"address": f"{SUBNET}.13", "probed": f"{SUBNET}.23"},
    # Only sources, so that five of them can aim at one port.
    "app1": {"address": f"{SUBNET}.14"},
    "app2": {"address": f"{SUBNET}.15"},
}
SERVICE_PORT = 5432
# Hosts also reached through a port of the control node's loopback, as
# Vagrant and containers set them up.
FORWARDED = {"web1": 2201, "db1": 2202}
TOOLS = ["ip", "nft", "ssh", "ssh-keygen", "ansible-playbook", "socat", "unshare", "mount"]
SSHD = "/usr/sbin/sshd"

# Each host's firewall. db1 drops and rejects TCP, per port and per
# source, and drops its own answers on UDP 6003 (a probe that reaches it
# but whose answer is lost); web2 drops and rejects UDP. The remotes are
# spread over the hosts, since each host starts its runs one by one.
RULES = {
    "db1": {
        "input": [
            "tcp dport 5001 drop",
            "tcp dport 5002 reject with tcp reset",
            f"ip saddr {SUBNET}.12 tcp dport 5003 drop",
        ],
        "output": ["udp sport 6003 drop"],
    },
    "web2": {"input": ["udp dport 6001 drop", "udp dport 6002 reject"], "output": []},
    "web1": {"input": [], "output": []},
    "app1": {"input": [], "output": []},
    "app2": {"input": [], "output": []},
}
# Closed on this fleet: (target, proto, port), and the sources it is
# closed to where that is not every one.
CLOSED = {
    ("db1", "tcp", 5001): None,
    ("db1", "tcp", 5002): None,
    ("db1", "tcp", 5003): {"web2"},
    ("db1", "udp", 6003): None,
    ("db1", "tcp", SERVICE_PORT + 1): None,
    ("web2", "udp", 6001): None,
    ("web2", "udp", 6002): None,
}

# Groups and hosts, lists of them, both protocols, accepted, dropped and
# rejected, a real service, and two target ports that two sources take
# turns at.
FLOWS = [
    {"from": "web", "to": "db", "proto": "tcp", "port": 5000},
    {"from": "web1", "to": "db1", "proto": "tcp", "port": 5001, "expect": "closed"},
    {"from": "web2", "to": "db1", "proto": "tcp", "port": 5002, "expect": "closed"},
    {"from": "web1", "to": "db", "proto": "tcp", "port": 5003},
    {"from": "web2", "to": "db", "proto": "tcp", "port": 5003, "expect": "closed"},
    {"from": "web", "to": "db1", "proto": "tcp", "port": SERVICE_PORT, "service": "present"},
    {"from": "web1", "to": "db1", "proto": "tcp", "port": SERVICE_PORT + 1,
     "expect": "closed", "service": "present"},
    {"from": ["web1", "db1"], "to": "web2", "proto": "udp", "port": 6000},
    {"from": "web1", "to": "web2", "proto": "udp", "port": 6001, "expect": "closed"},
    {"from": "db1", "to": "web2", "proto": "udp", "port": 6002, "expect": "closed"},
    {"from": "db1", "to": "web1", "proto": "tcp", "port": 7001},
]


def truth(source, target, proto, port):
    """Whether the fleet's firewalls let this flow through both ways."""
    if (target, proto, port) not in CLOSED:
        return True
    sources = CLOSED[(target, proto, port)]
    return sources is not None and source not in sources


def expected_rows(flows):
    """The report the flows must give on this fleet: every row as the
    firewalls make it, ok where the flow says so."""
    groups = {"web": ["web1", "web2"], "db": ["db1"]}

    def hosts(who):
        names = who if isinstance(who, list) else [who]
        return [h for n in names for h in groups.get(n, [n])]

    rows = []
    for flow in flows:
        for source in hosts(flow["from"]):
            for target in hosts(flow["to"]):
                is_open = truth(source, target, flow["proto"], flow["port"])
                expect = flow.get("expect", "open")
                rows.append({
                    "from": source, "to": target,
                    "address": HOSTS[target].get("probed", target if target == "web2" else
                                                 HOSTS[target]["address"]),
                    "proto": flow["proto"], "port": flow["port"], "expect": expect,
                    "status": 0 if is_open else 1,
                    "result": "Connection Established" if is_open else "Connection Timed Out",
                    "ok": is_open == (expect == "open"),
                })
    return rows


failures = 0


def check(condition, message):
    global failures
    if not condition:
        failures += 1
        print(f"FAIL: {message}", flush=True)
    return condition


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=60, **kwargs)


def machine_root():
    # The first user namespace maps every id to itself; one made by
    # unshare -r maps root to the user who made it.
    try:
        inside, outside, count = open("/proc/self/uid_map").read().split()[:3]
    except (OSError, ValueError):
        return False
    return os.geteuid() == 0 and (inside, outside, count) == ("0", "0", "4294967295")


def missing(why):
    if os.environ.get("PORVANTA_REQUIRE_ALL") == "1":
        print(f"{REQUIRED_HERE}: {why}", flush=True)
        return 1
    print(f"SKIPPED: {why}", flush=True)
    return SKIP


class Fleet:
    """The namespaces, their links, firewalls and sshds; all of it goes
    with close(), whatever state it is in."""

    def __init__(self, folder):
        self.folder = folder
        tag = f"pva{os.getpid()}"
        self.control = f"{tag}c"
        self.namespace = {name: f"{tag}{name}" for name in HOSTS}
        self.sshd = {}
        self.made = []

    # Every command in the fleet runs with this test's name service files,
    # in a mount namespace of its own that nothing outside sees.
    def inside(self, namespace, command, run_folder=False):
        binds = "".join(f'[ -L /etc/{f} ] || mount --bind "$0/{f}" /etc/{f} || exit 100; '
                        for f in ("hosts", "nsswitch.conf", "resolv.conf"))
        # sshd wants its own empty folder under /run; a tmpfs of this mount
        # namespace holds it, so the machine's /run is left alone. Its root
        # logs in with /bin/sh and a home in the test's folder: the
        # machine's root may have shell start-up files of its own (slow ones,
        # or ones that reach out), and ~/.ansible stays untouched.
        if run_folder:
            binds = ('mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && '
                     'mount --bind "$0/passwd" /etc/passwd && ' + binds)
        return (["ip", "netns", "exec", namespace, "unshare", "--mount", "--propagation", "private",
                 "sh", "-c", binds + 'exec "$@"', self.folder] + command)

    def make(self):
        for name, text in (("hosts", "127.0.0.1\tlocalhost\n" +
                            "".join(f"{h['address']}\t{n}\n" for n, h in HOSTS.items())),
                           ("nsswitch.conf", "hosts: files\n"),
                           ("resolv.conf", "nameserver 127.0.0.1\n"),
                           ("passwd", "".join(
                               f"root:x:0:0:root:{self.folder}/root:/bin/sh\n" if line.startswith("root:")
                               else line for line in open("/etc/passwd")))):
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(text)
        for namespace in [self.control, *self.namespace.values()]:
            run(["ip", "netns", "add", namespace])
            self.made.append(namespace)
            run(["ip", "-n", namespace, "link", "set", "lo", "up"])
        c = self.control
        run(["ip", "-n", c, "link", "add", "br0", "type", "bridge"])
        run(["ip", "-n", c, "addr", "add", f"{CONTROL}/24", "dev", "br0"])
        run(["ip", "-n", c, "link", "set", "br0", "up"])
        for index, (name, host) in enumerate(HOSTS.items()):
            n = self.namespace[name]
            run(["ip", "-n", c, "link", "add", f"v{index}", "type", "veth", "peer", "name", "eth0",
                 "netns", n])
            run(["ip", "-n", c, "link", "set", f"v{index}", "master", "br0", "up"])
            run(["ip", "-n", n, "addr", "add", f"{host['address']}/24", "dev", "eth0"])
            if "probed" in host:
                run(["ip", "-n", n, "addr", "add", f"{host['probed']}/24", "dev", "eth0"])
            run(["ip", "-n", n, "link", "set", "eth0", "up"])
            rules = RULES[name]
            table = "table inet fleet {\n" + "".join(
                f"  chain {chain} {{\n    type filter hook {chain} priority 0; policy accept;\n" +
                "".join(f"    {rule}\n" for rule in rules[chain]) + "  }\n"
                for chain in ("input", "output")) + "}\n"
            run(["ip", "netns", "exec", n, "nft", "-f", "-"], input=table)
        for namespace in self.made:
            routes = run(["ip", "-n", namespace, "route", "show", "default"]).stdout
            if routes.strip():
                raise RuntimeError(f"{namespace} has a default route: {routes}")
        self.make_ssh()

    def make_ssh(self):
        f = self.folder
        os.makedirs(f"{f}/root", mode=0o700)
        os.makedirs(f"{f}/tmp", mode=0o700)
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet", "-f", f"{f}/id"])
        shutil.copy(f"{f}/id.pub", f"{f}/authorized_keys")
        known = []
        for name, host in HOSTS.items():
            d = f"{f}/{name}"
            os.makedirs(f"{d}/tmp")
            run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", f"{d}/host_key"])
            key = open(f"{d}/host_key.pub").read().split()[:2]
            # web2 is reached by its name, the others by their address.
            known.append(f"{name},{host['address']} {' '.join(key)}\n")
            if name in FORWARDED:
                known.append(f"[127.0.0.1]:{FORWARDED[name]} {' '.join(key)}\n")
            with open(f"{d}/sshd_config", "w") as out:
                out.write(f"ListenAddress {host['address']}:22\n"
                          f"HostKey {d}/host_key\n"
                          f"PidFile {d}/sshd.pid\n"
                          f"AuthorizedKeysFile {f}/authorized_keys\n"
                          "PermitRootLogin prohibit-password\n"
                          "PubkeyAuthentication yes\n"
                          "PasswordAuthentication no\n"
                          "KbdInteractiveAuthentication no\n"
                          # No PAM and no look-up of the client's name.
                          "UsePAM no\n"
                          "UseDNS no\n"
                          # The test's folders live under /tmp.
                          "StrictModes no\n"
                          "Subsystem sftp internal-sftp\n"
                          # The fleet's hosts share one temporary folder,
                          # as hosts that share a file system do, and no
                          # other fleet's plays meet theirs there.
                          f"SetEnv TMPDIR={f}/tmp\n"
                          "MaxStartups 100\n"
                          "MaxSessions 100\n"
                          "LogLevel ERROR\n")
            self.sshd[name] = subprocess.Popen(
                self.inside(self.namespace[name], [SSHD, "-D", "-e", "-f", f"{d}/sshd_config"],
                            run_folder=True),
                stdout=subprocess.DEVNULL, stderr=open(f"{d}/sshd.log", "w"))
        with open(f"{f}/known_hosts", "w") as out:
            out.writelines(known)
        with open(f"{f}/ssh_config", "w") as out:
            out.write("Host *\n"
                      "  User root\n"
                      f"  IdentityFile {f}/id\n"
                      "  IdentitiesOnly yes\n"
                      f"  UserKnownHostsFile {f}/known_hosts\n"
                      "  GlobalKnownHostsFile /dev/null\n"
                      "  StrictHostKeyChecking yes\n"
                      "  GSSAPIAuthentication no\n"
                      "  BatchMode yes\n"
                      "  ConnectTimeout 10\n")
        # Each sshd listens once its namespace shows the port (10 s at most).
        for name, host in HOSTS.items():
            for _ in range(100):
                listening = run(["ip", "netns", "exec", self.namespace[name], "ss", "-Hltn",
                                 f"src {host['address']}:22"]).stdout
                if listening.strip() or self.sshd[name].poll() is not None:
                    break
                time.sleep(0.1)
            if not listening.strip():
                log = open(f"{self.folder}/{name}/sshd.log").read()
                raise RuntimeError(f"sshd of {name} does not listen: {log}")

    def start(self, name, command):
        """A process of the test's own on a host (a service, a bystander)."""
        return subprocess.Popen(self.inside(self.namespace[name], command),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def porvanta_pids(self):
        """The porvanta processes on each host."""
        found = {}
        for name, namespace in self.namespace.items():
            pids = run(["ip", "netns", "pids", namespace]).stdout.split()
            found[name] = []
            for pid in pids:
                try:
                    comm = open(f"/proc/{pid}/comm").read().strip()
                except OSError:
                    continue
                if comm == "porvanta":
                    found[name].append(int(pid))
        return found

    def marked(self):
        """The processes on the hosts that carry a play's mark: runs and
        watchdogs."""
        found = []
        for namespace in self.namespace.values():
            for pid in run(["ip", "netns", "pids", namespace]).stdout.split():
                try:
                    environ = open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
                except OSError:
                    continue
                found += [f"{pid} {e.decode()}" for e in environ if e.startswith(b"PORVANTA_MATRIX_RUN=")]
        return found

    def calls_running(self):
        """The run folders with a call of their play running now (the
        module registers each call there for the host's watchdog)."""
        running = []
        for path in glob.glob(f"{self.folder}/tmp/porvanta.matrix.*/alive/*"):
            try:
                if open(f"/proc/{os.path.basename(path).split('.')[0]}/comm").read().startswith("python"):
                    running.append(path.split("/")[-3])
            except OSError:
                continue
        return sorted(set(running))

    def run_folders(self):
        return sorted(os.path.basename(p) for p in glob.glob(f"{self.folder}/tmp/porvanta.matrix.*"))

    def close(self):
        # Everything in the namespaces is this test's: the sshds, their
        # sessions, the services and ssh's shared connections.
        for namespace in self.made:
            pids = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True,
                                  text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
        for process in self.sshd.values():
            process.wait(timeout=10)
        for namespace in self.made:
            subprocess.run(["ip", "netns", "del", namespace], capture_output=True)


def write_setup(folder, fleet, program):
    """Inventory and Ansible configuration, all in the test's folder: the
    user's ~/.ansible, /etc/ansible and ~/.ssh are never read or written."""
    with open(f"{folder}/inventory.ini", "w") as f:
        f.write("[web]\n"
                f"web1 ansible_host={HOSTS['web1']['address']}\n"
                "web2\n"
                "[db]\n"
                f"db1 ansible_host={HOSTS['db1']['address']} porvanta_address={HOSTS['db1']['probed']}\n"
                "[app]\n" +
                "".join(f"{n} ansible_host={HOSTS[n]['address']}\n" for n in ("app1", "app2")))
    with open(f"{folder}/forwarded.ini", "w") as f:
        f.write("".join(f"{n} ansible_host=127.0.0.1 ansible_port={p}\n" for n, p in FORWARDED.items()))
    for name in ("inventory.ini", "forwarded.ini"):
        with open(f"{folder}/{name}", "a") as f:
            # Every host shares this machine's file system: each has
            # folders of its own for Ansible's files and background jobs.
            f.write("[all:vars]\n"
                    f"ansible_remote_tmp={folder}/{{{{ inventory_hostname }}}}/tmp\n"
                    f"ansible_async_dir={folder}/{{{{ inventory_hostname }}}}/async\n"
                    "ansible_python_interpreter=/usr/bin/python3\n")
    with open(f"{folder}/ansible.cfg", "w") as f:
        f.write("[defaults]\n"
                f"home = {folder}/ansible-home\n"
                f"local_tmp = {folder}/ansible-local\n"
                "host_key_checking = True\n"
                "forks = 10\n"
                "retry_files_enabled = False\n"
                "nocows = True\n"
                "[ssh_connection]\n"
                f"ssh_args = -F {folder}/ssh_config -o ControlMaster=auto -o ControlPersist=60s\n"
                f"control_path_dir = {folder}/cp\n"
                "pipelining = True\n")
    env = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME": f"{folder}/home",
        "LANG": "C.UTF-8",
        "ANSIBLE_CONFIG": f"{folder}/ansible.cfg",
        "ANSIBLE_HOME": f"{folder}/ansible-home",
        "ANSIBLE_LOCAL_TEMP": f"{folder}/ansible-local",
        "ANSIBLE_FORCE_COLOR": "0",
        "ANSIBLE_NOCOLOR": "1",
    }
    os.makedirs(env["HOME"])
    return env


class Play:
    def __init__(self, fleet, folder, playbook, env, program):
        self.fleet, self.folder, self.playbook, self.env, self.program = (
            fleet, folder, playbook, env, program)
        self.count = 0

    def start(self, flows, extra=(), program=None, inventory="inventory.ini", report=None):
        self.count += 1
        flows_file = f"{self.folder}/flows{self.count}.yml"
        # JSON is YAML: the flows file as a user would pass it.
        with open(flows_file, "w") as f:
            json.dump({"porvanta_matrix_flows": flows}, f, indent=1)
        self.report = report or f"{self.folder}/report{self.count}.json"
        command = ["ansible-playbook", "-i", f"{self.folder}/{inventory}", self.playbook,
                   "-e", f"@{flows_file}", "-e", f"porvanta_matrix_program={program or self.program}",
                   "-e", f"porvanta_matrix_timeout={TIMEOUT}", "-e", f"porvanta_matrix_report={self.report}",
                   *extra]
        self.started = time.monotonic()
        # A session of its own, as a terminal's foreground job: Ctrl-C
        # reaches the play and its ssh clients at once.
        self.process = subprocess.Popen(self.fleet.inside(self.fleet.control, command),
                                        env=self.env, cwd=self.folder, text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        return self.process

    def end(self):
        try:
            output, _ = self.process.communicate(timeout=PLAY_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            output, _ = self.process.communicate()
        self.seconds = time.monotonic() - self.started
        self.output = output
        with open(f"{self.folder}/play{self.count}.log", "w") as f:
            f.write(output)
        try:
            self.rows = json.load(open(self.report))
        except (OSError, ValueError):
            self.rows = None
        return self.process.returncode

    def __call__(self, flows, **kwargs):
        self.start(flows, **kwargs)
        return self.end()


def nothing_left(fleet, play, spared=()):
    left = {name: [p for p in pids if p not in spared]
            for name, pids in fleet.porvanta_pids().items()}
    check(not any(left.values()), f"play {play.count} left porvanta running: {left}")


def compare(rows, expected, what):
    if rows is None:
        return check(False, f"{what}: no report")
    ok = check(rows == expected, f"{what}: the report differs from the truth table")
    if not ok:
        for index in range(max(len(rows), len(expected))):
            got = rows[index] if index < len(rows) else None
            want = expected[index] if index < len(expected) else None
            if got != want:
                print(f"  row {index}: got {got}\n          want {want}")
    return ok


def without_notes(rows):
    return None if rows is None else [{k: v for k, v in r.items() if k != "note"} for r in rows]


def tasks_run(output, task, host):
    """How many times a task of the role ran on a host (skipped aside)."""
    return sum(1 for part in output.split("TASK [")[1:]
               if part.split("]", 1)[0].endswith(task) and
               (f"ok: [{host}]" in part or f"changed: [{host}]" in part))


def left_on_hosts(fleet, spared=()):
    """The play's leftovers on every host: porvanta processes, async jobs
    and run folders."""
    left = {name: [p for p in pids if p not in spared] for name, pids in fleet.porvanta_pids().items()}
    left = {name: pids for name, pids in left.items() if pids}
    for name in HOSTS:
        jobs = os.listdir(f"{fleet.folder}/{name}/async") if os.path.isdir(
            f"{fleet.folder}/{name}/async") else []
        if jobs:
            left[f"{name} async jobs"] = jobs
    if fleet.run_folders():
        left["run folders"] = fleet.run_folders()
    marked = [m for m in fleet.marked() if int(m.split()[0]) not in spared]
    if marked:
        left["processes with a play's mark"] = marked
    return left


def row_of(play, source, target, port=None):
    return next((r for r in play.rows or [] if r["from"] == source and r["to"] == target
                 and port in (None, r["port"])), None)


def main():
    # ctest ends a test that runs too long with SIGTERM: the fleet goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(f"ended by SIGTERM after {failures} failures"))
    program, playbook = (os.path.abspath(a) for a in sys.argv[1:3])
    if not machine_root():
        return missing("the fleet's namespaces and sshds need root")
    absent = [t for t in TOOLS if shutil.which(t) is None] + \
             ([SSHD] if not os.access(SSHD, os.X_OK) else [])
    if absent:
        return missing(f"needs {', '.join(absent)}, which is not installed "
                       "(scripts/deps.sh linux installs it)")
    folder = tempfile.mkdtemp(prefix="pvans.", dir="/tmp")
    fleet = Fleet(folder)
    began = time.monotonic()
    helpers = []
    try:
        fleet.make()
        env = write_setup(folder, fleet, program)
        play = Play(fleet, folder, playbook, env, program)
        service = fleet.start("db1", ["socat", f"TCP-LISTEN:{SERVICE_PORT},fork,reuseaddr",
                                      "EXEC:true"])
        helpers.append(service)
        for name, port in FORWARDED.items():
            helpers.append(subprocess.Popen(fleet.inside(fleet.control, [
                "socat", f"TCP-LISTEN:{port},bind=127.0.0.1,fork,reuseaddr",
                f"TCP:{HOSTS[name]['address']}:22"]), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        # A program whose remotes take their port only after a while: well
        # beyond the probes' whole try however soon the play starts them,
        # within the play's default wait for a remote to listen, and
        # beyond the wait that one play sets shorter.
        late = f"{folder}/late-porvanta"
        with open(late, "w") as f:
            f.write(f'#!/bin/sh\ncase "$1" in -r) sleep {TIMEOUT + 10};; esac\nexec {program} "$@"\n')
        os.chmod(late, 0o755)
        # A program whose remote on TCP 5000 takes the module call that
        # started it down with it, as the kernel's OOM killer might: that
        # host fails part-way through a round, its remote left running.
        killer = f"{folder}/killer-porvanta"
        with open(killer, "w") as f:
            f.write(f'#!/bin/sh\ncase "$*" in "-r tcp 5000 "*) kill -9 $PPID;; esac\nexec {program} "$@"\n')
        os.chmod(killer, 0o755)
        print(f"fleet ready in {time.monotonic() - began:.1f} s", flush=True)

        # While working on one: ANSIBLE_MATRIX_PLAYS="words|other words"
        # runs only the plays whose names hold one of them.
        selected = os.environ.get("ANSIBLE_MATRIX_PLAYS", "").split("|")

        def wanted(what):
            return any(words in what for words in selected)

        # The truth table, every expectation right: status 0, a report
        # equal to the table, nothing changed, nothing left.
        # Two plays of another control node on the hosts' shared temporary
        # folder: one still running (its watchdog holds its folder's lock,
        # though none of its runs runs now) and one that is over.
        elsewhere = {word: f"{folder}/tmp/porvanta.matrix.{word}.web1" for word in ("0running", "0over")}
        for path in elsewhere.values():
            os.makedirs(path)
            open(f"{path}/lock", "w").close()
        held = os.open(f"{elsewhere['0running']}/lock", os.O_RDWR)
        fcntl.flock(held, fcntl.LOCK_EX)
        status = play(FLOWS) if wanted("truth table") else 0
        check(os.path.isdir(elsewhere["0running"]), "a play removed the folder of another that still runs")
        check(not os.path.exists(elsewhere["0over"]) or not wanted("truth table"),
              "a play left the folder of another that is over")
        os.close(held)
        shutil.rmtree(elsewhere["0running"], ignore_errors=True)
        shutil.rmtree(elsewhere["0over"], ignore_errors=True)
        if wanted("truth table"):
            print(f"truth table: {len(FLOWS)} flows, status {status}, {play.seconds:.1f} s", flush=True)
            check(status == 0, f"the play with every expectation right ended with {status}:\n"
                               f"{play.output}")
            compare(without_notes(play.rows), expected_rows(FLOWS), "every expectation right")
            check("NOT OK" not in play.output, "the table shows a row not ok")
            check(" changed=0 " in play.output and "changed: [" not in play.output,
                  "a read-only play reported a change")
            check(not left_on_hosts(fleet), f"the play left {left_on_hosts(fleet)}")

        dropped = {"from": "web1", "to": "db1", "proto": "tcp", "port": 5001, "expect": "closed"}
        opened = {"from": "web1", "to": "db1", "proto": "tcp", "port": 5000, "expect": "open"}

        def refused(*words):
            def judge(status):
                return status != 0 and all(w in play.output for w in words) and \
                    "Start this host's remotes" not in play.output
            return judge

        def row_is(source, target, note, **want):
            def judge(status):
                row = row_of(play, source, target, want.get("port"))
                return (status != 0 and row is not None and note in row["note"]
                        and all(row[k] == v for k, v in want.items()))
            return judge

        def passes(status):
            return status == 0 and play.rows is not None and all(r["ok"] for r in play.rows)

        def five_closed(status):
            rows = [r for r in play.rows or [] if r["port"] == 5001]
            return (len(rows) == 5 and all(r["ok"] for r in rows) and
                    tasks_run(play.output, "Start this host's remotes and see them listen", "db1") == 1)

        # Each play proves one way a wrong flow could pass, or a row lose
        # what porvanta said: flows, options, and what its verdict must be.
        plays = [
            ("a loopback-forwarded inventory",
             [{"from": "db1", "to": "web1", "proto": "tcp", "port": 7001, "expect": "closed"}],
             dict(inventory="forwarded.ini"), refused("loopback", "porvanta_address")),
            ("--limit without localhost", [opened], dict(extra=["--limit", "web1,db1"]), passes),
            ("--limit without the target", [opened], dict(extra=["--limit", "web1"]),
             refused("does not reach db1", "web1 -> db1 tcp/5000")),
            ("service present and absent on one port",
             [dict(opened, service="present", port=SERVICE_PORT),
              {"from": "web2", "to": "db1", "proto": "tcp", "port": SERVICE_PORT, "expect": "closed"}],
             {}, refused("service absent here and present")),
            ("a remote that listens after its probes would have given up",
             [dict(opened, expect="closed")], dict(program=late),
             row_is("web1", "db1", "", status=0, result="Connection Established", ok=False)),
            ("a remote that never listens",
             [opened], dict(program=late, extra=["-e", "porvanta_matrix_listen_seconds=1"]),
             row_is("web1", "db1", "not seen listening", ok=False)),
            ("an address porvanta would take for an option",
             [opened], dict(extra=["-e", "porvanta_address=-r"]), refused("read it as an option")),
            ("a name that does not resolve",
             [opened], dict(extra=["-e", "porvanta_address=nowhere.invalid"]),
             row_is("web1", "db1", "porvanta: nowhere.invalid", status=3,
                    result="Hostname is not found", ok=False)),
            # Three rows of one play, since each is judged on its own.
            ("a port in use, a lost answer, and five closed sources on one port in one round",
             [{"from": "web2", "to": "db1", "proto": "tcp", "port": SERVICE_PORT},
              {"from": "web1", "to": "db1", "proto": "udp", "port": 6003, "expect": "closed"},
              {"from": ["web", "app", "db1"], "to": "db1", "proto": "tcp", "port": 5001,
               "expect": "closed"}], {},
             lambda status: all(judge(status) for judge in (
                 row_is("web2", "db1", "held by socat", port=SERVICE_PORT, ok=False),
                 row_is("web1", "db1", "the probe reached the remote", port=6003, status=1, ok=False),
                 five_closed))),
            ("a host that fails part-way",
             [opened, {"from": "db1", "to": "web1", "proto": "tcp", "port": 7001}], dict(program=killer),
             lambda status: all(judge(status) for judge in (
                 row_is("web1", "db1", "db1 failed", port=5000, status=None, ok=False),
                 row_is("db1", "web1", "db1 failed", port=7001, status=None, ok=False)))),
            ("a program that is not there",
             [opened], dict(program="porvanta", extra=["-e", "porvanta_matrix_program="]),
             row_is("web1", "db1", "porvanta is not installed on db1", ok=False)),
        ]
        for what, flows, options, judge in plays:
            if not wanted(what):
                continue
            stale = f"{folder}/stale.json"
            with open(stale, "w") as f:
                f.write("[]\n")
            status = play(flows, report=stale, **options)
            play.rows = None if not os.path.exists(stale) or open(stale).read() == "[]\n" else play.rows
            print(f"{what}: status {status}, {play.seconds:.1f} s", flush=True)
            check(judge(status), f"{what}: status {status}, rows {play.rows}:\n{play.output}")
            check(play.rows is not None or status != 0, f"{what}: passed without a report")
            check(not os.path.exists(stale) or play.rows is not None,
                  f"{what}: an earlier report was left in place")
            check(not left_on_hosts(fleet), f"{what}: the play left {left_on_hosts(fleet)}")

        # --check: the rounds planned, nothing run, nothing written.
        if wanted("--check"):
            status = play([dropped], extra=["--check"])
            check(status == 0 and "round 1: web1 -> db1 tcp/5001" in play.output and
                  "changed: [" not in play.output and not os.path.exists(play.report)
                  and "Start this host's remotes" not in play.output,
                  f"--check did more than plan, or did not show it:\n{play.output}")

        # Ctrl-C part-way, while the probes wait out their time-out: every
        # run of the play ends with the play's sessions, remotes included
        # (they would wait out the margin on their own), with the hosts'
        # watchdogs and run folders; a bystander porvanta is left alone.
        if wanted("Ctrl-C"):
            bystander = fleet.start("db1", [program, "-r", "udp", "7100", "-t120"])
            spared = []
            deadline = time.monotonic() + 10
            while not spared and time.monotonic() < deadline:
                spared = fleet.porvanta_pids()["db1"]
                time.sleep(0.1)
            check(len(spared) == 1, f"the bystander does not run: {spared}")
            # Probes that try long enough for every host's call of the
            # round to be running at once, however loaded the machine; the
            # play is interrupted as soon as they are.
            play.start([dropped, {"from": "db1", "to": "web2", "proto": "udp", "port": 6001,
                                  "expect": "closed"}], extra=["-e", "porvanta_matrix_timeout=60"])
            running = []
            deadline = time.monotonic() + PLAY_LIMIT
            while time.monotonic() < deadline and play.process.poll() is None:
                running = {n: [p for p in pids if p not in spared] for n, pids in fleet.porvanta_pids().items()}
                if len(running["db1"]) == 2 and running["web1"] and running["web2"]:
                    break
                time.sleep(0.05)
            check(running and len(running["db1"]) == 2, f"the probes never ran: {running}")
            # web2 has only a remote: its call that waits for it must be
            # running too, as every host's is while the probes try.
            while time.monotonic() < deadline and play.process.poll() is None and \
                    len(fleet.calls_running()) < 3:
                time.sleep(0.05)
            check(len(fleet.calls_running()) == 3, f"not every host has a call: {fleet.calls_running()}")
            os.killpg(play.process.pid, signal.SIGINT)
            status = play.end()
            print(f"Ctrl-C: status {status}, {play.seconds:.1f} s", flush=True)
            # A few seconds, for a loaded machine; far below the remotes'
            # own bound (the time-out and a margin of 60 s).
            stopped = time.monotonic()
            deadline = stopped + 10
            while time.monotonic() < deadline:
                left = left_on_hosts(fleet, spared)
                if not left:
                    break
                time.sleep(0.2)
            check(not left, f"{time.monotonic() - stopped:.0f} s after Ctrl-C the hosts still had {left}")
            check(bystander.poll() is None, "the play ended a porvanta it had not started")
            status = play([opened])
            check(status == 0, f"the play after Ctrl-C failed:\n{play.output}")
            check(not left_on_hosts(fleet, spared), f"after Ctrl-C and a play: {left_on_hosts(fleet, spared)}")
            bystander.kill()
            bystander.wait()

        # Refused before any host is touched.
        if wanted("refused"):
            for flows, words in (
                    ([{"from": "web1", "to": "db1", "proto": "udp", "port": 53, "service": "present"}],
                     "udp with service: present cannot be checked"),
                    ([dict(opened, port="²")], "'port' must be a number"),
            ):
                status = play(flows)
                check(status != 0 and words in play.output, f"{flows} not refused with {words!r}:\n{play.output}")
            status = play([opened], extra=["-e", '{"porvanta_matrix_timeout": 3.5}'])
            check(status != 0 and "porvanta_matrix_timeout" in play.output and
                  "Start this host's remotes" not in play.output,
                  f"a time-out of 3.5 was not refused:\n{play.output}")
    finally:
        for helper in helpers:
            helper.kill()
        fleet.close()
        if failures == 0:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print(f"kept for a look: {folder}")
    print(f"{failures} failures, {time.monotonic() - began:.1f} s in all", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
