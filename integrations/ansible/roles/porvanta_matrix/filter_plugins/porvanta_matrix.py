# SPDX-License-Identifier: MIT
"""The matrix's logic, kept out of Jinja: the flows checked and turned into
rows and rounds, the runs' ends read back, and the verdict and its table.

porvanta_plan     flows, groups, hostvars, timeout -> the plan
porvanta_outputs  a wait task's results -> the files its finished runs printed into
porvanta_ends     a wait task's results and those files -> what each run printed
                  and ended with
porvanta_left     PID files -> those of the runs not seen to end
porvanta_waiting  a look at the remotes -> the PID files of those still waiting
porvanta_verdict  the plan and every host's ends -> the report's rows and the
                  problems that fail the play
porvanta_table    the verdict -> the lines of the table the play prints
"""
import base64
import uuid

from ansible.errors import AnsibleFilterError

PROTOCOLS = ("tcp", "udp")
EXPECT = {"open": 0, "closed": 1}
SERVICES = ("absent", "present")
KEYS = {"from", "to", "proto", "port", "expect", "service"}
# Each run ends with one of these lines on standard output, and the status
# that goes with it; -1 reaches the caller as 255.
RESULTS = {
    "Connection Established": 0,
    "Connection Timed Out": 1,
    "Failed:Port in Use": 2,
    "Hostname is not found": 3,
    "Not a IPv4 address": 4,
    "Create socket error": 5,
    "Unknown Error": 255,
}
REPORT_KEYS = ("from", "to", "address", "proto", "port", "expect", "status", "result", "ok")


def _refuse(index, flow, why):
    raise AnsibleFilterError(f"porvanta_flows[{index}] {flow!r}: {why}")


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
    values = hostvars[host]
    for name in ("porvanta_address", "ansible_host"):
        value = values.get(name)
        if value:
            return str(value)
    return host


def _port(index, flow):
    port = flow.get("port")
    # A port given as a word ("5432") is read too; YAML's booleans are not.
    if isinstance(port, str) and port.isdigit():
        port = int(port)
    if isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 65535:
        _refuse(index, flow, "'port' must be a number from 1 to 65535")
    return port


def porvanta_plan(flows, groups, hostvars, timeout):
    """Checks the flows and gives one row per source, target, protocol and
    port, each in a round: a remote answers a single probe, so the sources
    aimed at one target port take turns, one a round, while all else runs
    side by side."""
    if flows is None or (hasattr(flows, "_undefined_name")):
        raise AnsibleFilterError("porvanta_flows is not set: pass a flows file, as in -e @flows.yml")
    if not isinstance(flows, list) or not flows:
        raise AnsibleFilterError("porvanta_flows must be a list of flows, each with from, to, proto and port")
    try:
        timeout = int(timeout)
    except (TypeError, ValueError):
        timeout = 0
    if timeout < 1:
        raise AnsibleFilterError("porvanta_timeout must be a whole number of seconds, 1 or more")
    rows = {}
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
        for source in sources:
            for target in targets:
                key = (source, target, proto, port)
                row = {"from": source, "to": target, "address": _address(hostvars, target),
                       "proto": proto, "port": port, "expect": expect, "service": service}
                earlier = rows.get(key)
                if earlier and (earlier["expect"], earlier["service"]) != (expect, service):
                    _refuse(index, flow, f"{source} to {target} {proto}/{port} is already "
                                         f"expected {earlier['expect']} with the service "
                                         f"{earlier['service']}")
                rows.setdefault(key, row)
    # A remote serves one probe, so the sources of one target address and
    # port take turns; those expected closed go first, where they wait out
    # the time-out side by side with the other ports' slow rows. A service
    # that is present answers everybody at once.
    turns = {}
    for row in rows.values():
        if row["service"] == "present":
            row["round"] = 0
        else:
            turns.setdefault((row["address"], row["proto"], row["port"]), []).append(row)
    for queue in turns.values():
        queue.sort(key=lambda r: (EXPECT[r["expect"]] == 0, r["from"]))
        for number, row in enumerate(queue):
            row["round"] = number
    ordered = list(rows.values())
    for number, row in enumerate(ordered):
        row["id"] = number
    hosts = []
    for row in ordered:
        for host in (row["from"], row["to"]):
            if host not in hosts:
                hosts.append(host)
    return {
        "run": uuid.uuid4().hex,
        "rows": ordered,
        "rounds": 1 + max(row["round"] for row in ordered),
        "hosts": hosts,
    }


def _text(value):
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    return value if isinstance(value, str) else ""


def _row_id(result):
    """The row a wait task's result is about, or None."""
    row = (result.get("item") or {}).get("item") or {}
    return row.get("id")


def porvanta_outputs(results, folder, side):
    """The files that the finished runs of a wait task printed into."""
    return [f"{folder}/{_row_id(result)}.{side}.out"
            for result in results or []
            if _row_id(result) is not None and result.get("rc") is not None]


def porvanta_ends(results, prints, side):
    """What each finished run printed and ended with, from an async_status
    loop over the jobs that a start task registered and the slurp loop over
    the files the runs printed into."""
    printed = {}
    for read in prints or []:
        if "content" in read:
            printed[read["item"].rsplit("/", 1)[-1]] = base64.b64decode(read["content"])
    ends = []
    for result in results or []:
        row_id = _row_id(result)
        if row_id is None:
            continue
        # Both streams went to the file: the result line is the one line
        # that is a result, and the rest is the program's (or the shell's)
        # word on what went wrong. A run that never reached the program
        # may have said why on the job's own error output.
        lines = [line.strip() for line in _text(printed.get(f"{row_id}.{side}.out")).splitlines()]
        results_printed = [line for line in lines if line in RESULTS]
        said = [line for line in lines if line and line not in RESULTS]
        said += [line for line in _text(result.get("stderr")).splitlines() if line.strip()]
        ends.append({
            "id": row_id,
            "job": (result.get("item") or {}).get("ansible_job_id"),
            # A status lost on the way ("could not find job") says finished
            # too; only a run's own exit status shows that it ended.
            "finished": bool(result.get("finished")) and result.get("rc") is not None,
            "rc": result.get("rc"),
            "line": results_printed[-1] if results_printed else None,
            # Ended by this play's SIGTERM: a remote still waiting once its
            # probe had given up.
            "ended": result.get("rc") == -15,
            "why": said[-1] if said else _text(result.get("msg")),
        })
    return ends


def _ended(ends, row_id):
    for end in ends:
        if end["id"] == row_id and end["finished"]:
            return end
    return None


def porvanta_left(pid_files, probe_ends, remote_ends):
    """The PID files of the runs that were not seen to end."""
    ended = {f"{end['id']}.{side}.pid"
             for side, ends in (("probe", probe_ends), ("remote", remote_ends))
             for end in ends if end["finished"]}
    return [path for path in pid_files if path.rsplit("/", 1)[-1] not in ended]


def porvanta_waiting(looks, folder):
    """The PID files of the remotes that a look found still waiting."""
    return [f"{folder}/{look['item']['item']['id']}.remote.pid"
            for look in looks or [] if look.get("rc") is None and "item" in look]


def porvanta_verdict(plan, hostvars):
    """The report's rows, and the problems that fail the play: every row
    that is not ok, and every remote that could not start."""
    probes, remotes = {}, {}
    for host in plan["hosts"]:
        values = hostvars[host]
        probes[host] = values.get("porvanta_probe_ends") or []
        remotes[host] = values.get("porvanta_remote_ends") or []
    rows, problems, notes = [], [], []
    for row in plan["rows"]:
        where = f"{row['from']} -> {row['to']} {row['proto']}/{row['port']}"
        probe = _ended(probes[row["from"]], row["id"])
        status = result = None
        note = ""
        if probe is None:
            note = f"the probe did not run on {row['from']}"
        elif probe["line"] is None:
            note = f"porvanta did not run on {row['from']}: {probe['why'] or 'status %s' % probe['rc']}"
        else:
            status, result = probe["rc"], probe["line"]
        heard = None  # whether the remote heard a probe; None: no verdict from it
        if row["service"] == "absent":
            remote = _ended(remotes[row["to"]], row["id"])
            if remote is None:
                note = note or f"the remote did not run on {row['to']}"
                problems.append(f"{where}: the remote did not run on {row['to']}")
            elif remote["line"] == "Failed:Port in Use":
                note = note or f"port in use on {row['to']}"
                problems.append(f"{where}: the remote could not start: {row['proto']} port "
                                f"{row['port']} is in use on {row['to']} (Failed:Port in Use)")
            elif remote["line"] == "Connection Established":
                heard = True
                if status == 1:
                    # It got there, and its answer was lost on the way back.
                    note = note or f"the probe reached the remote on {row['to']}"
            elif remote["line"] == "Connection Timed Out" or remote["ended"]:
                heard = False
                if status == 1 and row["expect"] == "open":
                    note = note or (f"the remote on {row['to']} heard nothing" if remote["ended"]
                                    else f"the remote on {row['to']} timed out before the probe "
                                         "ended: raise porvanta_remote_margin")
            else:
                why = remote["line"] or remote["why"] or "status %s" % remote["rc"]
                note = note or f"the remote could not start on {row['to']}: {why}"
                problems.append(f"{where}: the remote could not start on {row['to']}: {why}")
        ok = status == EXPECT[row["expect"]]
        if row["expect"] == "closed" and row["service"] == "absent":
            # A time-out alone could hide a probe that got there and whose
            # answer was lost: the remote must have heard nothing either.
            ok = ok and heard is False
        if not ok:
            problems.append(f"{where}: expected {row['expect']}, "
                            f"got {result or 'no result'}" + (f" ({note})" if note else ""))
        rows.append(dict(zip(REPORT_KEYS, (row["from"], row["to"], row["address"], row["proto"],
                                           row["port"], row["expect"], status, result, ok))))
        notes.append(note)
    return {"rows": rows, "notes": notes, "problems": problems}


def porvanta_table(verdict):
    """The verdict as lines of aligned columns, one a row."""
    head = ["FROM", "TO", "ADDRESS", "PORT", "EXPECT", "STATUS", "RESULT", "OK", "NOTE"]
    lines = [head]
    for row, note in zip(verdict["rows"], verdict["notes"]):
        lines.append([row["from"], row["to"], row["address"], f"{row['proto']}/{row['port']}",
                      row["expect"], "-" if row["status"] is None else str(row["status"]),
                      row["result"] or "-", "ok" if row["ok"] else "NOT OK", note])
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    return ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip()
            for line in lines]


class FilterModule:
    def filters(self):
        return {
            "porvanta_plan": porvanta_plan,
            "porvanta_outputs": porvanta_outputs,
            "porvanta_ends": porvanta_ends,
            "porvanta_left": porvanta_left,
            "porvanta_waiting": porvanta_waiting,
            "porvanta_verdict": porvanta_verdict,
            "porvanta_table": porvanta_table,
        }
