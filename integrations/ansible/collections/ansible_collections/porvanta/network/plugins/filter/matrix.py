# SPDX-License-Identifier: MIT
"""The matrix's logic, kept out of Jinja: the flows checked and turned into
rows, runs and rounds, each host's runs of a round, and the verdict and
its table.

porvanta_matrix_plan     flows, groups, hostvars, timeout, play hosts -> the plan
porvanta_matrix_busy     whether a round has a run to make
porvanta_matrix_remotes  the remotes a host starts in a round
porvanta_matrix_probes   the probes a host runs in a round
porvanta_matrix_waiting  what the remotes' start gave -> those to read back
porvanta_matrix_verdict  the plan and every host's ends -> the report's rows
                         and the problems that fail the play
porvanta_matrix_table    the verdict -> the lines of the table the play prints
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import functools
import ipaddress
import re
import uuid

from ansible.errors import AnsibleFilterError
from jinja2 import Undefined

PROTOCOLS = ("tcp", "udp")
EXPECT = {"open": 0, "closed": 1}
SERVICES = ("absent", "present")
KEYS = {"from", "to", "proto", "port", "expect", "service"}
REPORT_KEYS = ("from", "to", "address", "proto", "port", "expect", "status", "result", "ok", "note")
LOOPBACK_NAMES = ("localhost", "localhost.localdomain", "ip6-localhost", "ip6-loopback")


def _refuse(index, flow, why):
    raise AnsibleFilterError(f"porvanta_matrix_flows[{index}] {flow!r}: {why}")


def _hosts(index, flow, key, groups, hostvars):
    """The inventory hosts that a from or to names: a group, a host, or a
    list of them, in the inventory's order and each once."""
    words = flow.get(key)
    if isinstance(words, str):
        words = [words]
    if not words or not isinstance(words, list):
        _refuse(index, flow, f"'{key}' must name an inventory group or host, or a list of them")
    hosts = []
    for word in words:
        if not isinstance(word, str):
            _refuse(index, flow, f"'{key}' holds {word!r}, which is not a name")
        if word in groups:
            found = list(groups[word])
            if not found:
                _refuse(index, flow, f"the group '{word}' has no hosts")
        elif word in hostvars:
            found = [word]
        else:
            _refuse(index, flow, f"'{word}' is neither a group nor a host of the inventory")
        hosts += [h for h in found if h not in hosts]
    return hosts


def _address(hostvars, host):
    """The address the probes aim at, and the variable it came from."""
    values = hostvars[host]
    for name in ("porvanta_address", "ansible_host"):
        value = values.get(name)
        if value:
            return str(value), name
    return host, "the inventory name"


def _loopback(address):
    name = address.strip().lower().rstrip(".")
    if name in LOOPBACK_NAMES or name.endswith(".localhost"):
        return True
    try:
        return ipaddress.ip_address(name).is_loopback
    except ValueError:
        return False


def _misread(address):
    """Why porvanta would take this address for something else, or None."""
    if not address.strip() or address != address.strip():
        return "it is empty or has blanks around it"
    if address.startswith("-"):
        return "porvanta would read it as an option"
    if address.lower() in PROTOCOLS:
        return "porvanta would read it as a protocol"
    if any(c.isspace() or not c.isprintable() for c in address):
        return "it holds blanks or control characters"
    return None


def _port(index, flow):
    port = flow.get("port")
    # A port given as a word ("5432") is read too; YAML's booleans are not,
    # nor digits of other scripts.
    if isinstance(port, str) and re.fullmatch(r"[0-9]{1,5}", port):
        port = int(port)
    if isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 65535:
        _refuse(index, flow, "'port' must be a number from 1 to 65535")
    return port


def _seconds(value, name):
    if isinstance(value, str) and re.fullmatch(r"[0-9]{1,6}", value.strip()):
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise AnsibleFilterError(f"{name} must be a whole number of seconds, 1 or more (not {value!r})")
    return value


def _rows(flows, groups, hostvars):
    rows, services = {}, {}
    for index, flow in enumerate(flows):
        if not isinstance(flow, dict):
            _refuse(index, flow, "a flow is a mapping with from, to, proto and port")
        unknown = sorted(set(flow) - KEYS)
        if unknown:
            _refuse(index, flow, f"unknown key {', '.join(unknown)}: a flow has {', '.join(sorted(KEYS))}")
        proto = str(flow.get("proto", "")).lower()
        if proto not in PROTOCOLS:
            _refuse(index, flow, "'proto' must be tcp or udp")
        port = _port(index, flow)
        expect = str(flow.get("expect", "open")).lower()
        if expect not in EXPECT:
            _refuse(index, flow, "'expect' must be open or closed")
        service = str(flow.get("service", "absent")).lower()
        if service not in SERVICES:
            _refuse(index, flow, "'service' must be absent or present")
        if proto == "udp" and service == "present":
            _refuse(index, flow, "udp with service: present cannot be checked: an ordinary UDP "
                                 "service does not send the probe's byte back, so only "
                                 "porvanta -r can answer it (service: absent)")
        sources = _hosts(index, flow, "from", groups, hostvars)
        targets = _hosts(index, flow, "to", groups, hostvars)
        for target in targets:
            address, source_of = _address(hostvars, target)
            why = _misread(address)
            if why:
                _refuse(index, flow, f"the address of {target}, {address!r} (from {source_of}), "
                                     f"cannot be probed: {why}")
            # A remote started for one row would answer the other's probe:
            # a port either has its own service or is the remote's.
            other = services.setdefault((target, proto, port), (service, index))
            if other[0] != service:
                _refuse(index, flow, f"{target} {proto}/{port} is said to have a service "
                                     f"{service} here and {other[0]} in porvanta_matrix_flows[{other[1]}]")
            for source in sources:
                if source != target and _loopback(address):
                    _refuse(index, flow, f"{source} would probe its own loopback for {target}: "
                                         f"{target}'s address {address!r} (from {source_of}) is a "
                                         "loopback address; set porvanta_address to an address "
                                         f"that {source} reaches {target} at")
                key = (source, target, proto, port)
                row = {"from": source, "to": target, "address": address,
                       "proto": proto, "port": port, "expect": expect, "service": service}
                earlier = rows.get(key)
                if earlier and (earlier["expect"], earlier["service"]) != (expect, service):
                    _refuse(index, flow, f"{source} to {target} {proto}/{port} is already "
                                         f"expected {earlier['expect']} with the service "
                                         f"{earlier['service']}")
                rows.setdefault(key, row)
    return list(rows.values())


def porvanta_matrix_plan(flows, groups, hostvars, timeout, play_hosts):
    """Checks the flows and gives the rows, and the runs that prove them in
    rounds. A remote answers one probe: the sources expected closed on one
    target port share one remote in the first round, and take turns only
    when it heard one of them, in rounds at the end that run only then;
    those expected open take turns. A present service answers everybody
    at once."""
    if flows is None:
        raise AnsibleFilterError("porvanta_matrix_flows is not set: pass a flows file, as in -e @flows.yml")
    if not isinstance(flows, list) or not flows:
        raise AnsibleFilterError("porvanta_matrix_flows must be a list of flows, each with from, "
                                 "to, proto and port")
    timeout = _seconds(timeout, "porvanta_matrix_timeout")
    rows = _rows(flows, groups, hostvars)
    for number, row in enumerate(rows):
        row["id"] = number
    # The play must reach every host of a flow, or its rows would pass
    # unproven.
    outside = [r for r in rows if r["from"] not in play_hosts or r["to"] not in play_hosts]
    if outside:
        left = sorted({h for r in outside for h in (r["from"], r["to"]) if h not in play_hosts})
        raise AnsibleFilterError(
            f"the play does not reach {', '.join(left)} (a --limit, or the play's hosts), so "
            f"these rows cannot run: " +
            "; ".join(f"{r['from']} -> {r['to']} {r['proto']}/{r['port']}" for r in outside))
    runs = []

    def add(round_, target, proto, port, members, service, after=None):
        runs.append({"id": str(len(runs)), "round": round_, "to": target, "proto": proto,
                     "port": port, "rows": [m["id"] for m in members], "service": service,
                     "after": after})

    present = [r for r in rows if r["service"] == "present"]
    for row in present:
        add(0, row["to"], row["proto"], row["port"], [row], "present")
    queues = {}
    for row in rows:
        if row["service"] == "absent":
            queues.setdefault((row["to"], row["proto"], row["port"]), []).append(row)
    turns_at_end = []
    for (target, proto, port), queue in queues.items():
        closed = [r for r in queue if r["expect"] == "closed"]
        opened = [r for r in queue if r["expect"] == "open"]
        round_ = 0
        if len(closed) > 1:
            add(0, target, proto, port, closed, "absent")
            turns_at_end.append((runs[-1]["id"], target, proto, port, closed))
            round_ = 1
        elif closed:
            opened = closed + opened
        for row in opened:
            add(round_, target, proto, port, [row], "absent")
            round_ += 1
    first = 1 + max(r["round"] for r in runs)
    for after, target, proto, port, closed in turns_at_end:
        for turn, row in enumerate(closed):
            add(first + turn, target, proto, port, [row], "absent", after)
    hosts = []
    for row in rows:
        for host in (row["from"], row["to"]):
            if host not in hosts:
                hosts.append(host)
    return {
        "run": uuid.uuid4().hex,
        "timeout": timeout,
        "rows": rows,
        "runs": runs,
        "rounds": 1 + max(r["round"] for r in runs),
        "hosts": hosts,
    }


def _ends(hostvars, host):
    return {e["key"]: e for e in (hostvars[host].get("porvanta_matrix_ends") or [])}


def _active(run, hostvars):
    """Whether a run takes place: a turn only when the shared remote before
    it heard a probe."""
    if run["after"] is None:
        return True
    shared = _ends(hostvars, run["to"]).get(f"{run['after']}.remote")
    return bool(shared) and shared.get("result") == "Connection Established"


def porvanta_matrix_busy(plan, round_, hostvars):
    """Whether a round has a run to make: the turns after a shared remote
    that heard nothing are left out, and cost nothing."""
    return any(run["round"] == int(round_) and _active(run, hostvars) for run in plan["runs"])


def porvanta_matrix_remotes(plan, round_, host, hostvars, margin):
    """The remotes this host starts in this round. A remote waits for its
    probes' whole try plus the margin, the time the play may take to start
    them once it listens; that is also all it lives should the play be
    interrupted while no call of it runs on the host."""
    seconds = plan["timeout"] + _seconds(margin, "porvanta_matrix_remote_margin")
    return [{"id": run["id"], "proto": run["proto"], "port": run["port"], "seconds": seconds}
            for run in plan["runs"]
            if run["round"] == int(round_) and run["to"] == host and run["service"] == "absent"
            and _active(run, hostvars)]


def porvanta_matrix_probes(plan, round_, host, hostvars):
    """The probes this host runs in this round: each only once its remote
    is seen listening."""
    rows = {row["id"]: row for row in plan["rows"]}
    probes = []
    for run in plan["runs"]:
        if run["round"] != int(round_) or not _active(run, hostvars):
            continue
        if run["service"] == "absent":
            started = hostvars[run["to"]].get("porvanta_matrix_started") or {}
            if not any(r["id"] == run["id"] and r.get("listening") for r in started.get("runs") or []):
                continue
        for row_id in run["rows"]:
            row = rows[row_id]
            if row["from"] == host:
                probes.append({"id": f"{run['id']}_{row_id}", "address": row["address"],
                               "proto": row["proto"], "port": row["port"], "seconds": plan["timeout"]})
    return probes


def porvanta_matrix_waiting(started):
    """The remotes to read back and end: those that were seen listening."""
    return [{"id": r["id"], "pid": r["pid"]} for r in (started or {}).get("runs") or []
            if r.get("listening")]


def porvanta_matrix_keep(ends, *registered):
    """This host's ends so far, with those of a round's module calls: each
    run under its id and side."""
    kept = list(ends or [])
    for side, result in zip(("remote", "remote", "probe"), registered):
        for end in (result or {}).get("runs") or []:
            if end.get("finished"):
                kept.append(dict(end, key=f"{end['id']}.{side}"))
    return kept


def _hint(row, said):
    if row["port"] < 1024 and said and ("ermission" in said or "privileged" in said
                                         or "denied" in said):
        return said + " (a port below 1024: run the play with become, or use a higher port)"
    return said


def porvanta_matrix_verdict(plan, hostvars):
    """The report's rows, and the problems that fail the play: every row
    that is not ok, and every remote that could not start."""
    problems, report = [], []
    for row in plan["rows"]:
        where = f"{row['from']} -> {row['to']} {row['proto']}/{row['port']}"
        runs = [r for r in plan["runs"] if row["id"] in r["rows"] and _active(r, hostvars)]
        run = runs[-1] if runs else None
        probe = remote = None
        if run:
            probe = _ends(hostvars, row["from"]).get(f"{run['id']}_{row['id']}.probe")
            remote = _ends(hostvars, row["to"]).get(f"{run['id']}.remote")
        status = result = None
        notes = []
        heard = None  # whether the remote heard a probe; None: no word from it
        if row["service"] == "absent":
            if remote is None:
                notes.append(hostvars[row["to"]].get("porvanta_matrix_failed")
                             or f"the remote did not run on {row['to']}")
            elif remote.get("result") == "Connection Established":
                heard = True
                if len(run["rows"]) > 1:
                    notes.append(f"the remote on {row['to']} heard one of {len(run['rows'])} sources")
            elif remote.get("result") == "Connection Timed Out" or remote.get("ended"):
                heard = False
                if remote.get("result") == "Connection Timed Out":
                    notes.append(f"the remote on {row['to']} timed out before the probe ended: "
                                 "raise porvanta_matrix_remote_margin")
            else:
                why = remote.get("said") or remote.get("result") or f"status {remote.get('status')}"
                notes.append(f"the remote on {row['to']} could not serve: "
                             + _hint(row, (remote.get("result") + ": " if remote.get("result")
                                           and remote.get("said") else "") + why))
        if probe is None:
            if not notes:
                notes.append(hostvars[row["from"]].get("porvanta_matrix_failed")
                             or f"the probe did not run on {row['from']}")
        else:
            status, result = probe.get("status"), probe.get("result")
            if result is None or status not in EXPECT.values() or probe.get("said"):
                notes.insert(0, _hint(row, probe.get("said") or "") or f"status {status}")
        if heard and status == 1:
            notes.append(f"the probe reached the remote on {row['to']}")
        ok = status == EXPECT[row["expect"]] and result is not None
        if row["service"] == "absent":
            # A remote that could not serve proves nothing; and a time-out
            # alone could hide a probe that got there and whose answer was
            # lost: the remote must have heard nothing either.
            ok = ok and heard is not None and (row["expect"] == "open" or heard is False)
        note = "; ".join(n for n in notes if n)
        if not ok:
            problems.append(f"{where}: expected {row['expect']}, got {result or 'no result'}"
                            + (f" ({note})" if note else ""))
        report.append(dict(zip(REPORT_KEYS, (row["from"], row["to"], row["address"], row["proto"],
                                             row["port"], row["expect"], status, result, ok, note))))
    return {"rows": report, "problems": problems}


def porvanta_matrix_table(verdict):
    """The verdict as lines of aligned columns, one a row."""
    head = ["FROM", "TO", "ADDRESS", "PORT", "EXPECT", "STATUS", "RESULT", "OK", "NOTE"]
    lines = [head]
    for row in verdict["rows"]:
        lines.append([row["from"], row["to"], row["address"], f"{row['proto']}/{row['port']}",
                      row["expect"], "-" if row["status"] is None else str(row["status"]),
                      row["result"] or "-", "ok" if row["ok"] else "NOT OK", row["note"]])
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    return ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip()
            for line in lines]


def porvanta_matrix_rounds(plan):
    """The planned rounds as lines, for a run in check mode."""
    rows = {row["id"]: row for row in plan["rows"]}
    lines = []
    for number in range(plan["rounds"]):
        for run in plan["runs"]:
            if run["round"] != number:
                continue
            sources = ", ".join(rows[i]["from"] for i in run["rows"])
            how = ("a service there" if run["service"] == "present"
                   else "one remote" + (" if the shared one heard a probe" if run["after"] else ""))
            lines.append(f"round {number + 1}: {sources} -> {run['to']} {run['proto']}/{run['port']} ({how})")
    return lines


def _defined(function):
    """An undefined variable reaches a filter as a value, and a filter's own
    refusal of it would read as a fault of the filter's. Touching it raises
    Ansible's own "is undefined" instead: a play reports the variable by
    name, and a template that may leave variables undefined (ansible-lint's,
    which renders every task without the play's variables) is left as it
    was written."""
    @functools.wraps(function)
    def checked(*args):
        for arg in args:
            if isinstance(arg, Undefined):
                arg._fail_with_undefined_error()
        return function(*args)
    return checked


class FilterModule:
    def filters(self):
        return {name: _defined(function) for name, function in (
            ("porvanta_matrix_plan", porvanta_matrix_plan),
            ("porvanta_matrix_busy", porvanta_matrix_busy),
            ("porvanta_matrix_remotes", porvanta_matrix_remotes),
            ("porvanta_matrix_probes", porvanta_matrix_probes),
            ("porvanta_matrix_waiting", porvanta_matrix_waiting),
            ("porvanta_matrix_keep", porvanta_matrix_keep),
            ("porvanta_matrix_verdict", porvanta_matrix_verdict),
            ("porvanta_matrix_table", porvanta_matrix_table),
            ("porvanta_matrix_rounds", porvanta_matrix_rounds),
        )}
