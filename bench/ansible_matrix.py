#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long the Ansible matrix (integrations/ansible/matrix.yml) takes, on
the test's fleet of namespaces and sshds (tests/integrations/ansible_matrix.py)
grown to 12 hosts, as root. Only measures.

Usage: bench/ansible_matrix.py PROGRAM [TIMEOUT]
CASES=WORD runs only the cases whose name holds WORD (fan-in, 12 hosts,
open, closed).
Prints one line per matrix: hosts, flows, fan-in, expectation, rounds,
seconds, and the machine's load average (1 minute) before and after.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integrations"))
import ansible_matrix as fleet_test  # noqa: E402

PLAYBOOK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integrations",
                        "ansible", "matrix.yml")
# Seven more hosts beside the test's five; every host drops TCP 9000 to
# 9099, and db1 drops TCP 5001 as in the test.
MORE = [f"h{n:02}" for n in range(6, 13)]
DROPPED = "tcp dport 9000-9099 drop"


def grow():
    for index, name in enumerate(MORE):
        fleet_test.HOSTS[name] = {"address": f"{fleet_test.SUBNET}.{31 + index}"}
        fleet_test.RULES[name] = {"input": [], "output": []}
    for rules in fleet_test.RULES.values():
        rules["input"].append(DROPPED)


def load():
    return float(open("/proc/loadavg").read().split()[0])


def cases():
    """(name, flows, fan-in, expectation, rounds)."""
    sources = ["web1", "web2", "app1", "app2", *MORE][:10]
    found = []
    for expect, port in (("open", 8000), ("closed", 5001)):
        for fan in (1, 5, 10):
            flows = [{"from": sources[:fan], "to": "db1", "proto": "tcp", "port": port, "expect": expect}]
            found.append((f"fan-in {fan} {expect}", flows, fan, expect, fan if expect == "open" else 1))
    # 12 hosts, 40 flows: each host to three or four others on ports of
    # their own, every flow in one round; then with every fourth flow
    # aimed at a dropped port and expected closed.
    hosts = list(fleet_test.HOSTS)
    for expect in ("open", "mixed"):
        flows = []
        for k in range(40):
            closed = expect == "mixed" and k % 4 == 3
            flows.append({"from": hosts[k % 12], "to": hosts[(k % 12 + 1 + k // 12) % 12], "proto": "tcp",
                          "port": (9000 if closed else 8000) + k, "expect": "closed" if closed else "open"})
        found.append((f"12 hosts {expect}", flows, 1, expect, 1))
    return found


def main():
    program = os.path.abspath(sys.argv[1])
    timeout = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    grow()
    folder = tempfile.mkdtemp(prefix="pvans.", dir="/tmp")
    fleet = fleet_test.Fleet(folder)
    try:
        fleet.make()
        env = fleet_test.write_setup(folder, fleet, program)
        with open(f"{folder}/inventory.ini", "a") as f:
            f.write("[more]\n" + "".join(f"{n} ansible_host={fleet_test.HOSTS[n]['address']}\n" for n in MORE))
        # Every host's calls side by side.
        env["ANSIBLE_FORKS"] = str(len(fleet_test.HOSTS))
        play = fleet_test.Play(fleet, folder, os.path.abspath(PLAYBOOK), env, program)
        fleet_test.TIMEOUT = timeout
        only = os.environ.get("CASES", "")
        print(f"time-out {timeout} s, {os.cpu_count()} cores", flush=True)
        print("hosts flows fan-in expect rounds seconds  load before/after", flush=True)
        for name, flows, fan, expect, rounds in cases():
            if only not in name:
                continue
            hosts = {h for f in flows for h in ([f["to"]] + (f["from"] if isinstance(f["from"], list)
                                                               else [f["from"]]))}
            count = sum(len(f["from"]) if isinstance(f["from"], list) else 1 for f in flows)
            before = load()
            status = play(flows)
            print(f"{len(hosts):5} {count:5} {fan:6} {expect:6} {rounds:6} {play.seconds:7.1f}"
                  f"  {before:5.1f}/{load():5.1f}" + ("" if status == 0 else f"  (status {status})"),
                  flush=True)
    finally:
        fleet.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
