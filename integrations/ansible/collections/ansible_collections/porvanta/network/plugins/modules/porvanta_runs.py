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
    a copy of the program, and starts the play's watchdog on the host. The
    watchdog holds the folder's lock while the play runs; once no call of
    the play has been running on the host, and none of the ssh connections
    that carried them left, for C(idle_seconds), it ends the play's runs
    there and removes the folder (a control node that died between two
    calls).
  - C(state=listening) starts the remotes (C(porvanta -r)) in the
    background and returns once each is seen listening on its port in the
    system's tables, or has ended, or was not seen listening in time (then
    it is ended).
  - C(state=probed) runs the probes side by side and returns what each
    printed and ended with; on a host that only has remotes in the round
    it waits for them to hear their probes, C(hold_seconds) at most, so
    that every host of the round has a call running while the probes try.
  - Should the session of any call go away (the play was interrupted, or
    the control node died), the call ends every run of the play on the
    host, its watchdog too, and removes the run's folder at once.
  - C(state=ended) reads back the remotes of C(state=listening); those
    still waiting are ended, since their probes have given up.
  - C(state=absent) ends every run that still carries this play's mark and
    removes the run's folder, and folders of other plays that are known to
    be over, their lock free (their watchdog gone).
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
  remotes:
    description:
      - For C(state=probed), this host's remotes of the round, each with
        C(id) and the C(pid) that C(state=listening) returned.
    type: list
    elements: dict
    default: []
  hold_seconds:
    description: For C(state=probed), how long to wait at most for this host's remotes to hear their probes.
    type: int
    default: 0
  idle_seconds:
    description:
      - For C(state=present), how long the watchdog waits once no call and no
        ssh connection of the play is left on the host before it ends the
        play's runs there; at least the longest the play may leave the host
        without a call.
    type: int
    default: 60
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

import fcntl
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import sys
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
# The folder's lock: held by the play's watchdog while the play runs.
LOCK = "lock"
# One entry a running call of the play and a connection that carried one,
# named PID.START so that a PID used again is not taken for it.
ALIVE = "alive"


def host_word(host):
    return re.sub(r"[^0-9A-Za-z_-]", "_", host)


def folder_of(run, host):
    # Hosts may share a file system (containers, a test's namespaces).
    return os.path.join(tempfile.gettempdir(), FOLDER_PREFIX + run + "." + host_word(host))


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


def started_at(pid):
    """The process's start time, which tells it from a later one at its PID."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def connection():
    """The sshd process of the connection that carried this call, if any:
    the first sshd above it, which lives as long as the connection does
    (shared by the play's calls when ssh keeps a master connection)."""
    pid = parent_of(os.getpid())
    while pid > 1:
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == "sshd":
                    return pid
        except OSError:
            return None
        pid = parent_of(pid)
    return None


def register(folder):
    """Tells the watchdog that the play is still running here: this call,
    and the connection that carried it."""
    alive = os.path.join(folder, ALIVE)
    for pid in (os.getpid(), connection()):
        start = pid and started_at(pid)
        if start:
            open(os.path.join(alive, "%d.%s" % (pid, start)), "w").close()


# The play's watchdog on one host, a process of its own (with the play's
# mark, so that the play's end ends it too). It holds the folder's lock
# while it runs, and ends the play here once nothing of the play has
# been running for IDLE seconds: no call, and no ssh connection that
# carried one. It reads /proc only, as the module does.
WATCHDOG = r"""
import os, shutil, signal, sys, time
folder, prefix, idle = sys.argv[1], sys.argv[2].encode(), float(sys.argv[3])
alive = os.path.join(folder, "alive")
def start_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None
def still(entry):
    pid, _, start = entry.partition(".")
    return pid.isdigit() and start_of(int(pid)) == start
last = time.monotonic()
while os.path.isdir(alive):
    try:
        entries = os.listdir(alive)
    except OSError:
        break
    gone = [e for e in entries if not still(e)]
    for entry in gone:
        try:
            os.remove(os.path.join(alive, entry))
        except OSError:
            pass
    if len(gone) < len(entries):
        last = time.monotonic()
    elif time.monotonic() - last > idle:
        for environ in os.listdir("/proc"):
            if not environ.isdigit() or int(environ) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % environ, "rb") as f:
                    marked = any(e.startswith(prefix) for e in f.read().split(b"\0"))
                if marked:
                    os.kill(int(environ), signal.SIGTERM)
            except OSError:
                pass
        shutil.rmtree(folder, ignore_errors=True)
        break
    time.sleep(0.2)
"""


def make_folder(module, folder, mark):
    """Makes the run's folder with its lock held by a new watchdog. The
    folder appears under its name only once locked, so another play never
    sees it free."""
    if os.path.isdir(folder):
        return
    try:
        making = tempfile.mkdtemp(prefix=".porvanta.making.", dir=os.path.dirname(folder))
        os.mkdir(os.path.join(making, ALIVE))
        lock = os.open(os.path.join(making, LOCK), os.O_RDWR | os.O_CREAT, 0o600)
    except OSError as error:
        module.fail_json(msg="cannot make %s: %s" % (folder, error))
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        env = dict(os.environ)
        env[MARK] = mark + ".watch"
        subprocess.Popen([sys.executable, "-c", WATCHDOG, folder, MARK + "=" + mark + ".",
                          str(module.params["idle_seconds"])],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=env, close_fds=True, pass_fds=(lock,), start_new_session=True, cwd="/")
        os.rename(making, folder)
    except OSError as error:
        shutil.rmtree(making, ignore_errors=True)
        module.fail_json(msg="cannot make %s: %s" % (folder, error))
    finally:
        os.close(lock)


def over(path):
    """Whether the play of another run folder is known to be over: its
    lock is free, so its watchdog is gone."""
    try:
        lock = os.open(os.path.join(path, LOCK), os.O_RDWR)
    except OSError:
        return False
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(lock)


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


def start_remotes(module, folder, program, mark_of, watch):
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
        watch()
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


def run_probes(module, folder, program, mark_of, watch):
    started = []
    for run in module.params["runs"]:
        name = "%s.probe" % run["id"]
        argv = [program, str(run["address"]), run["proto"], str(run["port"]), "-t%d" % int(run["seconds"])]
        started.append((run, name, start(argv, folder, name, mark_of(run, "probe"), False)))
    now = time.monotonic()
    # Bounded: a probe ends at its time-out, a few seconds of name look-up
    # aside.
    deadline = now + max([int(r["seconds"]) for r in module.params["runs"]] + [0]) + 60
    # This host's remotes of the round hear their probes meanwhile: one
    # that heard its probe has ended, one that hears nothing is read back
    # by the next step. Until then this call stands for the play here.
    remotes = [(int(r["pid"]), mark_of(r, "remote")) for r in module.params["remotes"] if r.get("pid")]
    hold = now + module.params["hold_seconds"]
    report = []
    while started or remotes:
        watch()
        if started and time.monotonic() >= deadline:
            for run, name, process in started:
                end(process.pid, mark_of(run, "probe"))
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
        remotes = [(pid, mark) for pid, mark in remotes
                   if carries_mark(pid, mark) and not zombie(pid) and time.monotonic() < hold]
        if started or remotes:
            time.sleep(0.05)
    return report


def end_remotes(module, folder, mark_of, watch):
    """A remote ends at its first probe, and says so within its next look,
    a second at most; one still waiting after that heard nothing."""
    runs = [r for r in module.params["runs"] if r.get("pid")]
    deadline = time.monotonic() + 1.5
    report = []
    for run in runs:
        pid, mark = int(run["pid"]), mark_of(run, "remote")
        while carries_mark(pid, mark) and not zombie(pid) and time.monotonic() < deadline:
            watch()
            time.sleep(0.05)
        name = "%s.remote" % run["id"]
        entry = ended_with(folder, name)
        waited = entry["result"] is None and carries_mark(pid, mark) and not zombie(pid)
        if waited:
            end(pid, mark)
        entry.update(id=run["id"], finished=True, ended=waited)
        report.append(entry)
    return report


def marked():
    """Every process with a play's mark, and the mark."""
    found = []
    for environ in glob.glob("/proc/[0-9]*/environ"):
        try:
            with open(environ, "rb") as f:
                entries = f.read().split(b"\0")
        except OSError:
            continue
        for entry in entries:
            if entry.startswith((MARK + "=").encode()):
                found.append((int(environ.split("/")[2]), entry.split(b"=", 1)[1].decode("utf-8", "replace")))
    return found


def clear(folder, mine):
    """Ends what still carries this play's mark on this host (its watchdog
    included) and removes its folder."""
    for pid, mark in marked():
        if mark.startswith(mine + "."):
            end(pid, mark)
    shutil.rmtree(folder, ignore_errors=True)


def clear_others(run):
    """Removes the folders of other plays that are known to be over: their
    lock is free, as their watchdog is gone (an interrupted play's, or a
    dead host's). A play still running keeps its folder even while none of
    its runs is running."""
    words = {mark.split(".")[0] for _, mark in marked()}
    removed = []
    for path in glob.glob(os.path.join(tempfile.gettempdir(), FOLDER_PREFIX + "*")):
        word = os.path.basename(path)[len(FOLDER_PREFIX):].split(".")[0]
        try:
            mine = os.stat(path).st_uid == os.geteuid()
        except OSError:
            continue
        if word == run or not mine:
            continue
        # A folder without a lock was made before plays had watchdogs: it
        # goes once no process carries its play's mark.
        if over(path) if os.path.exists(os.path.join(path, LOCK)) else word not in words:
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
            remotes=dict(type="list", elements="dict", default=[]),
            hold_seconds=dict(type="int", default=0),
            idle_seconds=dict(type="int", default=60),
        ),
        supports_check_mode=True,
    )
    run, state = module.params["run"], module.params["state"]
    if not re.match(r"^[0-9A-Za-z]+$", run):
        module.fail_json(msg="run must be a word of letters and digits")
    host = module.params["host"]
    folder = folder_of(run, host)
    # The marks of this play's processes on this host: RUN.HOST.ID.SIDE,
    # and RUN.HOST.watch for the watchdog.
    mine = "%s.%s" % (run, host_word(host))
    idle = not module.params["runs"] and not module.params["remotes"]
    if module.check_mode or (idle and state not in ("absent", "present")):
        module.exit_json(changed=False, runs=[], folder=folder)
    if state == "absent":
        clear(folder, mine)
        # Nothing a user keeps: the play's own processes and files.
        module.exit_json(changed=False, removed=[folder] + clear_others(run), runs=[])
    if state == "present":
        make_folder(module, folder, mine)
        # Its connection, when ssh keeps one for the play, holds the play
        # here until the first round.
        register(folder)
        module.exit_json(changed=False, runs=[], folder=folder)
    if not os.path.isdir(os.path.join(folder, ALIVE)):
        module.fail_json(msg="the run's folder %s on %s is gone: the play was ended there" % (folder, host))
    register(folder)

    def watch():
        # The play was interrupted, or its control node is gone: nothing
        # it started here has a reader any more.
        if session_gone():
            clear(folder, mine)
            os._exit(1)

    def mark_of(r, side):
        return "%s.%s.%s" % (mine, r["id"], side)

    if state == "ended":
        module.exit_json(changed=False, runs=end_remotes(module, folder, mark_of, watch))
    program = command(module.params["program"])
    if program is None:
        module.exit_json(changed=False, runs=missing([r["id"] for r in module.params["runs"]],
                                                     module.params["program"], host))
    if state == "listening":
        module.exit_json(changed=False, runs=start_remotes(module, folder, program, mark_of, watch))
    module.exit_json(changed=False, runs=run_probes(module, folder, program, mark_of, watch))


if __name__ == "__main__":
    main()
