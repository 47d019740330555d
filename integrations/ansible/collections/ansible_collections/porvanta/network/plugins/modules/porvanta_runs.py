#!/usr/bin/python
# SPDX-License-Identifier: MIT
"""Starts, watches, reads back and ends the porvanta runs of one host."""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: porvanta_runs
short_description: Start, watch, read back and end the porvanta runs of one host
description:
  - All the runs that one host takes part in during one round of a firewall
    matrix, in one call.
  - C(state=present) makes the run's folder and returns its C(folder), for
    a copy of the program.
  - C(state=listening) starts the remotes (C(porvanta -r)) in the
    background and returns once each is seen listening on its port in the
    system's tables, or has ended, or was not seen listening in time (then
    it is ended).
  - C(state=probed) runs the probes side by side and returns what each
    printed and ended with. Should the session that called it go away
    (the play was interrupted), the probes are ended at once.
  - C(state=ended) reads back the remotes of C(state=listening); those
    still waiting are ended, since their probes have given up.
  - C(state=absent) ends every run that still carries this play's mark and
    removes the run's folder, and folders of earlier plays that no running
    process belongs to.
  - A run is ended only by its PID, and only while the process there still
    carries the play's mark in its environment; never by name.
version_added: "1.0.0"
author: The Porvanta developers
options:
  state:
    description: What to do with the runs.
    type: str
    required: true
    choices: [present, listening, probed, ended, absent]
  host:
    description: The host's inventory name, for the run's folder and the messages.
    type: str
    required: true
  run:
    description: The play's mark, a word of letters and digits.
    type: str
    required: true
  program:
    description: The program to run; a name is looked for on the PATH.
    type: str
    default: porvanta
  runs:
    description:
      - The runs. Each has C(id), C(proto), C(port), C(seconds), and for a
        probe C(address); for C(state=ended), the C(pid) that
        C(state=listening) returned.
    type: list
    elements: dict
    default: []
  listen_seconds:
    description: How long a remote may take to be seen listening.
    type: int
    default: 20
attributes:
  check_mode:
    support: full
    description: In check mode nothing is started or ended.
"""

EXAMPLES = r"""
- name: Start the remotes of this round
  porvanta.network.porvanta_runs:
    state: listening
    run: 0123abcd
    runs:
      - {id: 3, proto: tcp, port: 5432, seconds: 70}
"""

RETURN = r"""
runs:
  description: One entry a run, by C(id).
  returned: always
  type: list
  elements: dict
  sample:
    - {id: 3, pid: 4242, listening: true, finished: false, status: null, result: null, said: ""}
"""

import errno
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule

MARK = "PORVANTA_MATRIX_RUN"
# Each run's verdict is one of these texts at the very start of its
# standard output, and the status that goes with it. Some end without a
# line feed, so what follows the text on the same line is not part of it.
RESULTS = (
    ("Connection Established", 0),
    ("Connection Timed Out", 1),
    ("Failed:Port in Use", 2),
    ("Hostname is not found", 3),
    ("Not a IPv4 address", 4),
    ("Create socket error", 5),
    ("Unknown Error", 255),
)
FOLDER_PREFIX = "porvanta.matrix."


def folder_of(run, host):
    # Hosts may share a file system (containers, a test's namespaces).
    return os.path.join(tempfile.gettempdir(), FOLDER_PREFIX + run + "." + re.sub(r"[^0-9A-Za-z_.-]", "_", host))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def verdict(out, err):
    """The result text at the start of what the run printed, its status,
    and the program's own reason (its lines that start with porvanta:),
    wherever standard error went."""
    result = status = None
    rest = out
    for text, code in RESULTS:
        if out.startswith(text):
            result, status, rest = text, code, out[len(text):]
            break
    said = [line.strip() for line in (rest + "\n" + err).splitlines() if line.strip()]
    reasons = [line for line in said if line.startswith("porvanta:")]
    return result, status, (reasons or said or [""])[-1]


def carries_mark(pid, mark):
    """Whether the process at this PID carries the mark: a PID freed and
    used again belongs to somebody else."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return (MARK + "=" + mark).encode() in f.read().split(b"\0")
    except OSError:
        return False


def end(pid, mark, wait=10.0):
    """Ends the run at this PID if it carries the mark; True once it is gone."""
    if carries_mark(pid, mark):
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
        if not carries_mark(pid, mark) or zombie(pid):
            return True
        time.sleep(0.05)
    return False


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def session_sockets(sid):
    """The socket inodes of every process of this session: a wrapper that
    runs the program as its child still counts."""
    inodes = set()
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) != sid:
                continue
            folder = stat[:-len("stat")] + "fd"
            for fd in os.listdir(folder):
                target = os.readlink(os.path.join(folder, fd))
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except (OSError, IndexError, ValueError):
            continue
    return inodes


def listening(pid, proto, port):
    """Whether the run's session holds the port in the system's tables: a
    TCP socket in LISTEN, or a bound UDP socket."""
    inodes = session_sockets(pid)
    if not inodes:
        return False
    for table in (proto, proto + "6"):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) < 10:
                continue
            local_port = int(fields[1].rsplit(":", 1)[1], 16)
            if local_port != port or fields[9] not in inodes:
                continue
            if proto == "udp" or fields[3] == "0A":
                return True
    return False


def command(program):
    """The program to run, or None when it is not there."""
    if "/" in program:
        return program if os.access(program, os.X_OK) else None
    return shutil.which(program)


def start(argv, folder, name, mark, session):
    env = dict(os.environ)
    env[MARK] = mark
    with open(os.path.join(folder, name + ".out"), "wb") as out, \
            open(os.path.join(folder, name + ".err"), "wb") as err:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                close_fds=True, start_new_session=session)


def ended_with(folder, name, status=None):
    out, err = read(os.path.join(folder, name + ".out")), read(os.path.join(folder, name + ".err"))
    result, printed_status, said = verdict(out, err)
    return {"result": result, "status": printed_status if status is None else status, "said": said}


def missing(run_ids, program, host):
    why = ("porvanta is not installed on %s (or set porvanta_matrix_program)" % host
           if "/" not in program else "%s is not there or not executable on %s" % (program, host))
    return [{"id": i, "finished": True, "status": None, "result": None, "said": why,
             "listening": False, "pid": None} for i in run_ids]


def session_gone():
    """Whether whoever called the module has gone: its end of our standard
    output is closed, as when an interrupted play's ssh session ends."""
    try:
        poller = select.poll()
        poller.register(1, select.POLLOUT)
        for _, events in poller.poll(0):
            if events & (select.POLLERR | select.POLLHUP):
                return True
    except (OSError, ValueError):
        pass
    return False


def start_remotes(module, folder, program, mark_of):
    runs, report = module.params["runs"], []
    started = []
    for run in runs:
        name = "%s.remote" % run["id"]
        argv = [program, "-r", run["proto"], str(run["port"]), "-t%d" % int(run["seconds"])]
        process = start(argv, folder, name, mark_of(run, "remote"), True)
        started.append((run, name, process))
    deadline = time.monotonic() + module.params["listen_seconds"]
    waiting = list(started)
    while waiting:
        still = []
        for run, name, process in waiting:
            code = process.poll()
            if code is not None:
                entry = ended_with(folder, name, code)
                entry.update(id=run["id"], pid=None, listening=False, finished=True)
                report.append(entry)
            elif listening(process.pid, run["proto"], int(run["port"])):
                report.append({"id": run["id"], "pid": process.pid, "listening": True,
                               "finished": False, "status": None, "result": None, "said": ""})
            else:
                still.append((run, name, process))
        waiting = still
        if waiting and time.monotonic() >= deadline:
            for run, name, process in waiting:
                end(process.pid, mark_of(run, "remote"))
                entry = ended_with(folder, name, process.poll())
                entry.update(id=run["id"], pid=None, listening=False, finished=True,
                             said="the remote was not seen listening on %s/%s within %d s%s"
                                  % (run["proto"], run["port"], module.params["listen_seconds"],
                                     (": " + entry["said"]) if entry["said"] else ""))
                report.append(entry)
            break
        if waiting:
            time.sleep(0.05)
    return report


def run_probes(module, folder, program, mark_of):
    started = []
    for run in module.params["runs"]:
        name = "%s.probe" % run["id"]
        argv = [program, str(run["address"]), run["proto"], str(run["port"]), "-t%d" % int(run["seconds"])]
        started.append((run, name, start(argv, folder, name, mark_of(run, "probe"), False)))
    # Bounded: a probe ends at its time-out, a few seconds of name look-up
    # aside.
    deadline = time.monotonic() + max([int(r["seconds"]) for r in module.params["runs"]] + [0]) + 60
    report = []
    while started:
        if session_gone() or time.monotonic() >= deadline:
            for run, name, process in started:
                end(process.pid, mark_of(run, "probe"))
            if session_gone():
                os._exit(1)
            for run, name, process in started:
                entry = ended_with(folder, name, process.poll())
                entry.update(id=run["id"], finished=True, status=None,
                             said="the probe did not end within its time-out and a minute")
                report.append(entry)
            break
        still = []
        for run, name, process in started:
            code = process.poll()
            if code is None:
                still.append((run, name, process))
                continue
            entry = ended_with(folder, name, code)
            entry.update(id=run["id"], finished=True)
            report.append(entry)
        started = still
        if started:
            time.sleep(0.05)
    return report


def end_remotes(module, folder, mark_of):
    """A remote ends at its first probe, and says so within its next look,
    a second at most; one still waiting after that heard nothing."""
    runs = [r for r in module.params["runs"] if r.get("pid")]
    deadline = time.monotonic() + 1.5
    report = []
    for run in runs:
        pid, mark = int(run["pid"]), mark_of(run, "remote")
        while carries_mark(pid, mark) and not zombie(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        name = "%s.remote" % run["id"]
        entry = ended_with(folder, name)
        waited = entry["result"] is None and carries_mark(pid, mark) and not zombie(pid)
        if waited:
            end(pid, mark)
        entry.update(id=run["id"], finished=True, ended=waited)
        report.append(entry)
    return report


def clear(folder, run):
    """Ends what still carries this play's mark, and removes the folder;
    also the folders of earlier plays that no process carries the mark of
    any more (a play that was interrupted)."""
    prefix = (MARK + "=" + run + ".").encode()
    others = {}
    for environ in glob.glob("/proc/[0-9]*/environ"):
        try:
            with open(environ, "rb") as f:
                entries = f.read().split(b"\0")
        except OSError:
            continue
        for entry in entries:
            if entry.startswith((MARK + "=").encode()):
                pid = int(environ.split("/")[2])
                if entry.startswith(prefix):
                    end(pid, entry.split(b"=", 1)[1].decode())
                else:
                    others[entry.split(b"=", 1)[1].decode().split(".")[0]] = pid
    removed = []
    for path in glob.glob(os.path.join(tempfile.gettempdir(), FOLDER_PREFIX + "*")):
        word = os.path.basename(path)[len(FOLDER_PREFIX):].split(".")[0]
        try:
            mine = os.stat(path).st_uid == os.geteuid()
        except OSError:
            continue
        if path == folder or (word != run and word not in others and mine):
            shutil.rmtree(path, ignore_errors=True)
            removed.append(path)
    return removed


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", required=True,
                       choices=["present", "listening", "probed", "ended", "absent"]),
            host=dict(type="str", required=True),
            run=dict(type="str", required=True),
            program=dict(type="str", default="porvanta"),
            runs=dict(type="list", elements="dict", default=[]),
            listen_seconds=dict(type="int", default=20),
        ),
        supports_check_mode=True,
    )
    run, state = module.params["run"], module.params["state"]
    if not re.match(r"^[0-9A-Za-z]+$", run):
        module.fail_json(msg="run must be a word of letters and digits")
    host = module.params["host"]
    folder = folder_of(run, host)
    if module.check_mode or (not module.params["runs"] and state not in ("absent", "present")):
        module.exit_json(changed=False, runs=[], folder=folder)
    if state == "absent":
        removed = clear(folder, run)
        # Nothing a user keeps: the play's own processes and files.
        module.exit_json(changed=False, removed=removed, runs=[])
    try:
        os.makedirs(folder, 0o700)
    except OSError as error:
        if error.errno != errno.EEXIST:
            module.fail_json(msg="cannot make %s: %s" % (folder, error))
    if state == "present":
        module.exit_json(changed=False, runs=[], folder=folder)

    def mark_of(r, side):
        return "%s.%s.%s" % (run, r["id"], side)

    if state == "ended":
        module.exit_json(changed=False, runs=end_remotes(module, folder, mark_of))
    program = command(module.params["program"])
    if program is None:
        module.exit_json(changed=False, runs=missing([r["id"] for r in module.params["runs"]],
                                                     module.params["program"], host))
    if state == "listening":
        module.exit_json(changed=False, runs=start_remotes(module, folder, program, mark_of))
    module.exit_json(changed=False, runs=run_probes(module, folder, program, mark_of))


if __name__ == "__main__":
    main()
