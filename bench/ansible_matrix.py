#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long the Ansible matrix (integrations/ansible/matrix.yml) takes for
N sources and M target ports, on the test's fleet of namespaces and sshds
(tests/integrations/ansible_matrix.py; root). Only measures.

Usage: bench/ansible_matrix.py PROGRAM [TIMEOUT]
CASES=open or CASES=closed runs those matrices only.
Prints one line per matrix: sources, ports, expectation, rounds, seconds.
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integrations"))
import ansible_matrix as fleet_test  # noqa: E402

PLAYBOOK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integrations",
                        "ansible", "matrix.yml")


def main():
    program = os.path.abspath(sys.argv[1])
    timeout = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    folder = tempfile.mkdtemp(prefix="pvans.", dir="/tmp")
    fleet = fleet_test.Fleet(folder)
    try:
        fleet.make()
        env = fleet_test.write_setup(folder, fleet, program)
        play = fleet_test.Play(fleet, folder, os.path.abspath(PLAYBOOK), env, program)
        fleet_test.TIMEOUT = timeout
        # Ports 8000 up are open everywhere; db1 drops TCP 5001 and
        # rejects 5002.
        # Sources fan in on db1's ports: each port a round for the open
        # ones (a remote answers one probe), one round for the closed ones.
        everyone = ["web1", "web2", "app1", "app2", "db1"]
        cases = [(everyone[:n], ports, expect) for expect, counts in (("open", (1, 4)), ("closed", (1, 2)))
                 for n in (1, 5) for ports in counts]
        only = os.environ.get("CASES")
        if only:
            cases = [c for c in cases if c[2] == only]
        print("sources ports expect  rounds seconds", flush=True)
        for sources, ports, expect in cases:
            numbers = [8000 + i for i in range(ports)] if expect == "open" else [5001, 5002][:ports]
            flows = [{"from": sources, "to": "db1", "proto": "tcp", "port": port,
                      "expect": expect} for port in numbers]
            status = play(flows)
            rounds = len(sources) if expect == "open" else 1
            print(f"{len(sources):7} {ports:5} {expect:7} {rounds:6} {play.seconds:7.1f}"
                  + ("" if status == 0 else f"  (status {status})"), flush=True)
    finally:
        fleet.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
