#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The porvanta.network collection as Ansible's own tools take it.

ansible-lint (production profile) passes on the collection and the
playbook beside it; ansible-galaxy builds the same collection twice,
whatever the files' times, and installs it; the installed collection's playbook,
role and module are found and their documentation reads.

Everything runs in a copy, with a home of its own: the source tree, the
user's ~/.ansible and ~/.cache are left alone, and nothing is fetched.

Usage: ansible_collection.py INTEGRATIONS_ANSIBLE_FOLDER
Exit status 77 (skipped) without a tool; with PORVANTA_REQUIRE_ALL=1 that
is a failure instead.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

SKIP = 77
TOOLS = ("ansible-lint", "ansible-galaxy", "ansible-playbook", "ansible-doc")
COLLECTION = "collections/ansible_collections/porvanta/network"

failures = 0


def check(condition, message):
    global failures
    if not condition:
        failures += 1
        print(f"FAIL: {message}", flush=True)
    return condition


def run(command, cwd, env):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)
    return done.returncode, done.stdout + done.stderr


def build(source, output, env):
    os.makedirs(output)
    status, said = run(["ansible-galaxy", "collection", "build", "--output-path", output], source, env)
    check(status == 0, f"the build failed:\n{said}")
    tarballs = [f for f in os.listdir(output) if f.endswith(".tar.gz")]
    check(tarballs == ["porvanta-network-1.0.0.tar.gz"], f"the build made {tarballs}")
    return os.path.join(output, tarballs[0]) if tarballs else None


def contents(path):
    """Each member's name, mode and content. ansible-galaxy stamps the
    tarball with the time of the build (its gzip header, its manifests'
    entries), so that is what two builds of the same files share: the
    collection that Ansible verifies by FILES.json's checksums."""
    with tarfile.open(path) as tar:
        return sorted((m.name, m.mode, m.type, hashlib.sha256(
            tar.extractfile(m).read() if m.isfile() else b"").hexdigest()) for m in tar.getmembers())


def main():
    absent = [t for t in TOOLS if shutil.which(t) is None]
    if absent:
        why = f"needs {', '.join(absent)} (scripts/deps.sh linux installs it)"
        if os.environ.get("PORVANTA_REQUIRE_ALL") == "1":
            print(f"PORVANTA_REQUIRE_ALL=1: {why}", flush=True)
            return 1
        print(f"SKIPPED: {why}", flush=True)
        return SKIP
    folder = tempfile.mkdtemp(prefix="pvcol.")
    try:
        copy = os.path.join(folder, "ansible")
        shutil.copytree(sys.argv[1], copy, ignore=shutil.ignore_patterns("__pycache__", "*.tar.gz"))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(folder, "home"),
               "LANG": "C.UTF-8", "ANSIBLE_LOCAL_TEMP": os.path.join(folder, "tmp"),
               "ANSIBLE_HOME": os.path.join(folder, "ansible-home"), "NO_COLOR": "1"}
        os.makedirs(env["HOME"])

        # The playbook beside the collection finds it there, as
        # ansible-playbook does. ansible-lint's own loader looks for
        # collections one folder above the first of those paths, and finds
        # this one there or not by what it read first: the link makes it
        # always found, so the lint always renders the tasks through the
        # collection's own filters.
        lint_env = dict(env, ANSIBLE_COLLECTIONS_PATH=os.path.join(copy, "collections"))
        os.symlink(os.path.join("collections", "ansible_collections"),
                   os.path.join(copy, "ansible_collections"))
        status, said = run(["ansible-lint", "--offline", "--nocolor", "--profile", "production",
                            "matrix.yml", COLLECTION], copy, lint_env)
        check(status == 0 and "Passed with production profile: 0 failure(s), 0 warning(s)" in said,
              f"ansible-lint does not pass with the production profile:\n{said}")

        source = os.path.join(copy, COLLECTION)
        first = build(source, os.path.join(folder, "first"), env)
        # Other times on every file, as a fresh clone or a later checkout
        # gives them: the tarball must not change.
        for where, _, files in os.walk(source):
            for name in files + [where]:
                os.utime(os.path.join(where, name), (1e9, 1e9))
        second = build(source, os.path.join(folder, "second"), env)
        if first and second:
            check(contents(first) == contents(second), "two builds of the same files differ")

            installed = os.path.join(folder, "installed")
            status, said = run(["ansible-galaxy", "collection", "install", "--offline", "-p",
                                installed, first], folder, env)
            check(status == 0, f"the tarball does not install:\n{said}")
            env["ANSIBLE_COLLECTIONS_PATH"] = installed
            status, said = run(["ansible-doc", "porvanta.network.porvanta_runs"], folder, env)
            check(status == 0 and "state=listening" in said.replace("C(state=listening)", "state=listening"),
                  f"the installed module's documentation does not read:\n{said}")
            status, said = run(["ansible-doc", "-t", "role", "porvanta.network.porvanta_matrix"],
                               folder, env)
            check(status == 0 and "porvanta_matrix_flows" in said,
                  f"the installed role's argument specs do not read:\n{said}")
            status, said = run(["ansible-playbook", "-i", "localhost,", "--syntax-check",
                                "porvanta.network.matrix"], folder, env)
            check(status == 0, f"the installed playbook is not found or not valid:\n{said}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{failures} failures", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
