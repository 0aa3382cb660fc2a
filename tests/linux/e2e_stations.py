#!/usr/bin/env python3
"""zepran's station mode end to end, in real time: several stations on
pseudo-terminals of zepran-devsim, and simulated stations; the record read
back field by field, and whole after the supervisor was killed.

Usage: e2e_stations.py CASE --zepran PATH --devsim PATH --source DIR
       e2e_stations.py --list
Each CASE is one CTest test; it exits 0 when every check held. --list prints
the cases, one a line, for CMake to make one test of each."""

import datetime
import fcntl
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import socket
import sys
import tempfile
import termios
import time

import e2e_harness as h
from e2e_harness import Failure, check, DevSim, OnTerminal, Tmux, ID_LINE, FIRST_SLOT_IMAGE

ISO_UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
FIELDS = ["format", "kind", "record_id", "host", "station", "label", "adapter_serial", "program", "catalogue", "started",
          "ended", "device", "id_text", "image", "bridged", "outcome", "outcome_text", "cause", "percent",
          "records_sent", "retries", "seconds", "trace_file", "operator", "lot", "work_order"]
HEX32 = re.compile(r"^[0-9a-f]{32}$")
HEX64 = re.compile(r"^[0-9a-f]{64}$")
CAUSES = {"no_echo", "no_reply", "frame_check", "refused", "adapter_gone"}
FAILED = {2, 7, 201}
TEXTS = {0: "the update finished", 121: "the catalogue has no firmware for the device",
         122: "the device is up to date", 201: "a record of the firmware was not accepted",
         300: "the attempt was interrupted before it ended"}
# The overview's states, each as it must show whole.
STATES = ["starting", "opening the adapter", "waiting for the adapter", "searching for a device",
          "reading the identity", r"programming \d+ %", "done, unplug the device", "up to date, unplug the device",
          "not in the catalogue, unplug the device", "failed 2: final record not acknowledged",
          "failed 7: identity not read", "failed 201: record not accepted", "interrupted, the device not updated",
          "finishing: reading the identity", r"finishing: programming \d+ %", "stopped"]
# What the overview says under the totals once Ctrl-C asked to stop after the units in progress.
DRAINING = "stopping after the units in progress (a second Ctrl-C stops at once)"
# A station that has seen only devices not in the catalogue says so in
# place of its two counts.
ROW = re.compile(r"^(! (?:UNPLUG|CHECK|PORT) *| {9})(\S+) +(?:(\d+) +(\d+)|(not in cat\.))  (.*)$")


def stations(*options, own_group=False):
    return h.zepran(*options, own_group=own_group)


children = h.children


def stations_on(path):
    """The live station processes working on the port `path`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            argv = open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")
        except OSError:
            continue
        if any(a.startswith(b"--station-role") for a in argv) and ("--port=" + path).encode() in argv \
                and alive(int(entry)):
            found.append(int(entry))
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_gone(pids, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline and any(alive(p) for p in pids):
        time.sleep(0.05)
    check(not any(alive(p) for p in pids), "%s: station processes %s still run" % (what, pids))


def read_lines(path):
    """The record's lines of every kind, each checked to be one whole JSON object."""
    data = open(path, "rb").read()
    check(data == b"" or data.endswith(b"\n"), "record does not end with a whole line: %r" % data[-200:])
    lines = []
    for raw in data.split(b"\n")[:-1]:
        try:
            lines.append(json.loads(raw.decode("ascii")))
        except ValueError as e:
            raise Failure("record line is no JSON object (%s): %r" % (e, raw))
    return lines


def read_record(path):
    """The record's attempt lines."""
    return [l for l in read_lines(path) if l.get("kind", "attempt") == "attempt"]


def read_events(path):
    """The record's event lines, each checked against its documented form."""
    events = [l for l in read_lines(path) if l.get("kind") == "event"]
    for e in events:
        check(e["format"] == 3 and HEX32.match(e["record_id"]), "event %r" % e)
        check(e["host"] == socket.gethostname() and HEX64.match(e["catalogue"]), "event %r" % e)
        check(isinstance(e["text"], str) and e["text"], "event without its words: %r" % e)
        utc(e["time"])
    return events


def check_events(path, expected, what):
    """The record's events are `expected`, in order and each once: (event,
    station or None, {field: value}) each; their times never go back."""
    events = read_events(path)
    got = [(e["event"], e["station"]) for e in events]
    check(got == [(e, st) for e, st, _ in expected], "%s: events %r, wanted %r" % (
        what, got, [(e, st) for e, st, _ in expected]))
    for e, (_, _, fields) in zip(events, expected):
        for k, v in fields.items():
            check(e.get(k) == v, "%s: %s's %s is %r, wanted %r" % (what, e["event"], k, e.get(k), v))
    times = [utc(e["time"]) for e in events]
    check(times == sorted(times), "%s: the events' times go back: %r" % (what, [e["time"] for e in events]))
    return events


# A notice on stderr when stderr is no terminal: after its UTC time.
TIMED_NOTICE = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z "


def utc(text):
    check(ISO_UTC.match(text), "not ISO 8601 UTC: %r" % text)
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")


def first_identity(run, station, start=0):
    """The device fields of the first ID line the station showed from line `start` on."""
    i = run.wait_line(re.compile("^" + re.escape(station) + r": ID \("), 1, start)
    m = ID_LINE.match(run.lines[i][len(station) + 2:])
    check(m, "%s: not an ID line: %r" % (station, run.lines[i]))
    return {"number1": int(m.group(1)), "number2": int(m.group(2)), "hardware_id": int(m.group(3), 16),
            "bootloader_id": int(m.group(4), 16), "software_version": int(m.group(5), 16)}, i


def check_line(line, station, outcome, device=None, image="any", serial="", retries=0, label=None, shift=(None,) * 3):
    """One record line, field by field, each against its documented form;
    `shift` is what --operator, --lot and --work-order gave (and no --trace)."""
    simulated = station.startswith("sim-")
    check(list(line.keys()) == FIELDS + (["simulated"] if simulated else []), "fields of %r" % line)
    check(line["trace_file"] is None, "trace_file %r without --trace" % line["trace_file"])
    check(line["format"] == 3 and line["kind"] == "attempt", "format %r" % line["format"])
    check(line.get("simulated") is (True if simulated else None), "simulated %r" % line.get("simulated"))
    check(HEX32.match(line["record_id"]), "record_id %r" % line["record_id"])
    check(line["host"] == socket.gethostname(), "host %r, wanted %r" % (line["host"], socket.gethostname()))
    check(line["label"] == label, "label %r, wanted %r" % (line["label"], label))
    program = line["program"]
    check(sorted(program) == ["build", "name", "version"] and program["name"] == "zepran" and
          program["version"] == h.version() and re.match(r"^([0-9a-f]{12}(-dirty)?|unknown)$", program["build"]),
          "program %r" % program)
    check(HEX64.match(line["catalogue"]), "catalogue %r" % line["catalogue"])
    if line["device"] is None:
        check(line["id_text"] is None, "id_text %r without a device" % line["id_text"])
    else:
        d = line["device"]
        text = "(%05d:%05d) H:%04X B:%04X S:%04X" % (d["number1"], d["number2"], d["hardware_id"],
                                                    d["bootloader_id"], d["software_version"])
        check(line["id_text"] == text, "id_text %r, wanted %r" % (line["id_text"], text))
    if line["image"] is not None:
        check(HEX64.match(line["image"]["sha256"]), "image sha256 %r" % line["image"])
    if outcome in FAILED:
        check(line["cause"] in CAUSES, "cause %r of outcome %r" % (line["cause"], outcome))
    else:
        check(line["cause"] is None, "cause %r of outcome %r" % (line["cause"], outcome))
    check(line["percent"] == (100 if outcome == 0 else line["percent"]) and 0 <= line["percent"] <= 100,
          "percent %r" % line["percent"])
    check(line["records_sent"] > 0 if outcome == 0 else line["records_sent"] >= 0,
          "records_sent %r" % line["records_sent"])
    check([line["operator"], line["lot"], line["work_order"]] == list(shift),
          "operator, lot, work_order %r, wanted %r" % ([line["operator"], line["lot"], line["work_order"]], shift))
    check(line["station"] == station, "station %r, wanted %r" % (line["station"], station))
    check(line["adapter_serial"] == serial, "adapter_serial %r" % line["adapter_serial"])
    started, ended = utc(line["started"]), utc(line["ended"])
    span = (ended - started).total_seconds()
    check(0 < line["seconds"] < 600 and abs(span - line["seconds"]) < 0.2,
          "seconds %r against %s..%s" % (line["seconds"], line["started"], line["ended"]))
    now = datetime.datetime.utcnow()
    check(abs((now - ended).total_seconds()) < 900, "ended %s is not now" % line["ended"])
    check(line["outcome"] == outcome, "%s: outcome %r, wanted %r" % (station, line["outcome"], outcome))
    check(line["outcome_text"] == TEXTS.get(outcome, line["outcome_text"]), "outcome_text %r" % line["outcome_text"])
    if device is not None:
        check(line["device"] == device, "device %r, wanted %r" % (line["device"], device))
    if image != "any":
        got = None if line["image"] is None else {"name": line["image"]["name"], "version": line["image"]["version"]}
        check(got == image, "image %r, wanted %r" % (line["image"], image))
    check(line["bridged"] is None, "bridged %r" % line["bridged"])
    check(line["retries"] == retries, "retries %r, wanted %r" % (line["retries"], retries))


# ---- Cases ---------------------------------------------------------------------------------

def three_stations_one_failing_one_replugged():
    """Three stations at once on devsim ports: one updates, one has no
    firmware in the catalogue, one loses its device mid-update and updates
    the next one plugged in; the record says so, line by line."""
    image = FIRST_SLOT_IMAGE
    good, bad, moved = DevSim(), DevSim("--unsupported"), DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--port", good.path, "--port", bad.path, "--port", moved.path, "--record", record)
        try:
            P = re.escape(moved.path)
            i = run.wait_line(re.compile("^" + P + r": Programming, please wait \( *[1-9]\d%\)"), 60)
            moved.signal(signal.SIGUSR1)  # unplugged mid-update
            i = run.wait_line(re.compile("^" + P + r": Update error. Try again please.$"), 120, i)
            # Plugged in once the station has seen it gone and searches again.
            i = run.wait_line(re.compile("^" + P + r": Device searching...$"), 30, i)
            moved.signal(signal.SIGUSR2)  # the next device
            run.wait_line(re.compile("^" + P + r": Update done o.k.$"), 120, i)
            run.wait_line(re.compile("^" + re.escape(good.path) + r": Update done o.k.$"), 60)
            run.wait_line(re.compile("^" + re.escape(bad.path) + r": Update error. Try again please.$"), 60)
            run.wait_line(re.compile("^" + re.escape(bad.path) + r": Unsupported device$"), 1)
            # The record line of the last attempt is there before its
            # station goes on.
            deadline = time.time() + 10
            while time.time() < deadline and len(read_record(record)) < 4:
                time.sleep(0.1)
            pids = children(run.proc.pid)
            check(len(pids) == 3, "three station processes, not %s" % pids)
            stopped = time.time()
            run.proc.send_signal(signal.SIGTERM)
            # No unit in progress: the stop after them is over at once.
            check(run.wait_exit(10) == 0, "SIGTERM with no unit in progress: exit status 0")
            # The stations stop by themselves at their next wait, well before
            # the supervisor's grace of 3 s would have them killed.
            check(time.time() - stopped < 2.5, "SIGTERM took %.1f s" % (time.time() - stopped))
            wait_gone(pids, 5, "after SIGTERM")
        finally:
            run.stop()
        lines = read_record(record)
        by = {}
        for line in lines:
            by.setdefault(line["station"], []).append(line)
        check(sorted(by) == sorted([good.path, bad.path, moved.path]), "stations in the record: %s" % sorted(by))

        device, _ = first_identity(run, good.path)
        check(len(by[good.path]) == 1, "one attempt on %s: %s" % (good.path, by[good.path]))
        check_line(by[good.path][0], good.path, 0, device, image)

        device, _ = first_identity(run, bad.path)
        check(len(by[bad.path]) == 1, "one attempt on %s: %s" % (bad.path, by[bad.path]))
        check_line(by[bad.path][0], bad.path, 121, device, None)

        first, at = first_identity(run, moved.path)
        check(len(by[moved.path]) == 2, "two attempts on %s: %s" % (moved.path, by[moved.path]))
        lost, done = by[moved.path]
        # Gone while programming: the record then being sent never gets
        # through, and it is the one record that needed more than one try.
        check_line(lost, moved.path, 201, first, image, retries=1)
        at = run.wait_line(re.compile("^" + re.escape(moved.path) + r": Update error"), 1, at)
        second, _ = first_identity(run, moved.path, at)
        check(second["number2"] != first["number2"], "the next device is another one")
        check_line(done, moved.path, 0, second, image)
        check(utc(done["started"]) >= utc(lost["ended"]), "the second attempt starts after the first")
    for sim in (good, bad, moved):
        sim.close()


def record_whole_after_sigkill():
    """The supervisor killed with SIGKILL while two stations program: the
    record holds the finished attempts as whole lines, and the stations end
    with their supervisor."""
    a, b = DevSim(), DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--port", a.path, "--port", b.path, "--record", record)
        try:
            for sim in (a, b):
                run.wait_line(re.compile("^" + re.escape(sim.path) + r": Update done o.k.$"), 60)
            time.sleep(1)
            for sim in (a, b):
                sim.signal(signal.SIGUSR1)
            time.sleep(1)
            for sim in (a, b):
                sim.signal(signal.SIGUSR2)
            for sim in (a, b):
                i = run.wait_line(re.compile("^" + re.escape(sim.path) + r": Update done o.k.$"), 60)
                run.wait_line(re.compile("^" + re.escape(sim.path) + r": Programming, please wait \( *[1-9]\d%\)"),
                              60, i)
            pids = children(run.proc.pid)
            check(len(pids) == 2, "two station processes, not %s" % pids)
            run.proc.send_signal(signal.SIGKILL)
            run.wait_exit(5)
            wait_gone(pids, 5, "after SIGKILL of the supervisor")
        finally:
            run.stop()
        lines = read_record(record)
        check(len(lines) == 2, "the two finished attempts, not %d lines" % len(lines))
        check(sorted(l["station"] for l in lines) == sorted([a.path, b.path]), "stations %r" % lines)
        for line in lines:
            check_line(line, line["station"], 0)
    for sim in (a, b):
        sim.close()


EARLIER_LINE = (b'{"station":"earlier","adapter_serial":"","started":"2026-12-21T04:20:00.123Z",'
                 b'"ended":"2026-12-21T04:20:29.081Z","device":null,"image":null,"bridged":null,"outcome":0,'
                 b'"outcome_text":"the update finished","retries":0,"seconds":28.958}\n')  # of format 1


def record_that_cannot_be_written_ends_station_mode():
    """A record line that does not fit (the file-size limit) is cut back to
    the last whole line, and station mode ends with a message that gives the
    system's reason and status 1, its stations stopped."""
    a, b = DevSim(), DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        earlier = EARLIER_LINE
        with open(record, "wb") as f:
            f.write(earlier)
        # Room for the event of station mode's start, not for an attempt's line after it.
        limit = len(earlier) + 1100
        # stderr a file, as a service's log is: the message there after its time.
        errors = open(os.path.join(tmp, "stderr.log"), "w+b")
        run = subprocess.Popen(
            [h.ARGS.zepran, "--port", a.path, "--port", b.path, "--record", record],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        try:
            out, _ = run.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            run.kill()
            raise Failure("station mode went on without its record")
        errors.seek(0)
        out, err = out.decode("latin-1"), errors.read().decode("latin-1")
        errors.close()
        # A station says its update is done only once the record holds it.
        check("Programming, please wait (100%)" in out, "no update got to its end:\n" + out)
        check("Update done o.k." not in out, "an update unrecorded was called done:\n" + out)
        check(run.returncode == 1, "status %d, wanted 1; stderr %r" % (run.returncode, err))
        check(re.search(TIMED_NOTICE + r"zepran: the record %s cannot be written: .*; station mode ends\n\Z" %
                        re.escape(record), err, re.M), "stderr %r" % err)
        after = open(record, "rb").read()
        check(after.startswith(earlier) and [e["event"] for e in read_lines(record)[1:]] == ["started"],
              "record not cut back to its whole lines: %r" % after)
        # The limit is not a full disk: the message says what the system said.
        check(re.search(r"cannot be written: File too large; station mode ends", err),
              "the short write is not told as the file-size limit: %r" % err)
        time.sleep(0.5)
        check(not stations_on(a.path) and not stations_on(b.path), "stations left behind")
    for sim in (a, b):
        sim.close()


def record_that_cannot_take_the_last_event_fails_the_run():
    """The record takes station mode's first lines but not its last (the
    file-size limit between them): the run ends with the record's message
    and status 1, not with the status it would have had."""
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        argv = [h.ARGS.zepran, "--port", "/dev/null", "--once", "--record", record]
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        check(p.returncode == 4, "without a limit: status %s" % p.returncode)
        events = [e["event"] for e in read_events(record)]
        check(events == ["started", "port_refused", "stopped"], "events %r" % events)
        before = open(record, "rb").read()
        last = before.rstrip(b"\n").rsplit(b"\n", 1)[1]
        os.unlink(record)
        limit = len(before) - len(last) // 2  # all but half the stopped line
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=20,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        err = p.stderr.decode("latin-1")
        check(p.returncode == 1, "status %s, wanted 1; stderr %r" % (p.returncode, err))
        check(re.search(TIMED_NOTICE + r"zepran: the record .* cannot be written: File too large; station mode ends$",
                        err, re.M), "stderr %r" % err)
        check([e["event"] for e in read_events(record)] == ["started", "port_refused"],
              "the record keeps its whole lines: %r" % open(record, "rb").read()[-300:])


def bridged_device_in_the_record():
    """A bridge unit on a devsim port: the record's line holds the unit as
    it first reported itself, and the device behind it in an object of its
    own. (Breaks do not cross a pseudo-terminal, so the unit's own half of
    the attempt reaches the updated device again: up to date.)"""
    sim = DevSim("--bridge")
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--port", sim.path, "--once", "--record", record)
        code = run.wait_exit(120)
        check(code == 122, "status %d, wanted 122; output:\n%s" % (code, run.text()))
        unit, at = first_identity(run, sim.path)
        at = run.wait_line(re.compile("^" + re.escape(sim.path) + r": Bridge mode activated$"), 1, at)
        behind, at = first_identity(run, sim.path, at)
        # The device behind the unit is a ZX-100 Deutsch (H:1A02).
        run.wait_line(sim.path + ": ZX-100 Deutsch ver. 02.13", 1, at)
        image = {"name": "ZX-100 Deutsch", "version": "02.13"}
        lines = read_record(record)
        check(len(lines) == 1, "one line: %r" % lines)
        line = lines[0]
        check(line["device"] == unit, "the unit %r, wanted %r" % (line["device"], unit))
        check(line["image"] is None and line["outcome"] == 122, "the unit's half: %r" % line)
        bridged = line["bridged"]
        check(bridged is not None and bridged["device"] == behind and bridged["outcome"] == 0 and
              {"name": bridged["image"]["name"], "version": bridged["image"]["version"]} == image,
              "bridged %r, wanted the device %r" % (bridged, behind))
    sim.close()


def once_status_is_the_first_station_that_did_not_finish():
    """--once with several stations: each ends after its first attempt; the
    status is that of the first station, in the order given, whose update
    did not finish."""
    good, bad, up = DevSim(), DevSim("--unsupported"), DevSim("--uptodate")
    for order, status in (((good, up, bad), 122), ((good, bad, up), 121), ((good,), 0)):
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "r.jsonl")
            argv = []
            for sim in order:
                argv += ["--port", sim.path]
            run = stations(*(argv + ["--once", "--record", record]))
            code = run.wait_exit(120)
            check(code == status, "order %s: status %d, wanted %d; output:\n%s" % (
                [s.path for s in order], code, status, run.text()))
            lines = read_record(record)
            check(sorted(l["station"] for l in lines) == sorted(s.path for s in order), "one line a station")
        for sim in order:  # the next device for the next round
            sim.signal(signal.SIGUSR1)
            sim.signal(signal.SIGUSR2)
        time.sleep(0.5)
    for sim in (good, bad, up):
        sim.close()


def simulated_stations_once():
    """zepran --simulate --stations 4 --once --record: status 0, four lines
    naming sim-1 to sim-4, every update finished."""
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--simulate", "--stations", "4", "--once", "--record", record)
        code = run.wait_exit(150)
        check(code == 0, "status %d; output:\n%s" % (code, run.text()))
        lines = read_record(record)
        check(sorted(l["station"] for l in lines) == ["sim-1", "sim-2", "sim-3", "sim-4"],
              "stations %r" % [l["station"] for l in lines])
        numbers = set()
        for line in lines:
            device, _ = first_identity(run, line["station"])
            # Each simulated adapter has a serial number of its own.
            check_line(line, line["station"], 0, device, FIRST_SLOT_IMAGE, "ZS%06d" % int(line["station"][4:]))
            numbers.add(device["number2"])
        check(len(numbers) == 4, "four devices of their own: %s" % numbers)
        # Every line of a simulated run says so, the events' too.
        events = check_events(record, [("started", None, {"stations": 4, "simulated": True}),
                                       ("stopped", None, {"how": "once", "status": 0, "simulated": True})], "--simulate")
        check(events[0]["options"] == "--simulate --stations 4 --once --record " + record, "options %r" % events[0])
        # The summary at the end: one row a station, all done.
        for n in range(1, 5):
            check(re.search(r"^sim-%d +1 +0 +0 +0 +0 +0$" % n, run.text(), re.M), "no summary row for sim-%d" % n)


def simulated_stations_with_a_mix_and_labels():
    """--simulate --stations N --mix SEED: each station's devices drawn from
    its own stream of the mix (here every one without an identity: outcome
    7, the --once status), and --label names the simulated stations in
    order, sim-1 first; a station without one keeps its name."""
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--simulate", "--stations", "3", "--label", "bench-a", "--label", "bench-b", "--mix", "5",
                       "--mix-rates", "noidentity=100", "--once", "--record", record)
        code = run.wait_exit(90)
        check(code == 7, "status %d; output:\n%s" % (code, run.text()))
        by = {l["station"]: l for l in read_record(record)}
        check(sorted(by) == ["sim-1", "sim-2", "sim-3"], "stations %r" % sorted(by))
        for station, label in (("sim-1", "bench-a"), ("sim-2", "bench-b"), ("sim-3", None)):
            check_line(by[station], station, 7, None, None, "ZS%06d" % int(station[4:]), label=label)
        for name in ("bench-a", "bench-b", "sim-3"):
            run.wait_line("%s: Error_GetDeviceInfo !!!" % name, 1)


def station_that_dies_or_falls_silent_is_started_again():
    """A station killed, and one stopped (silent), are each started again
    without touching the other station."""
    a, b = DevSim(), DevSim()
    # A process group of its own under this one, as a shell gives a job: in a
    # group without a parent outside it (CTest starts a session per test), a
    # stopped member would get the kernel's SIGHUP as soon as any member ends.
    run = stations("--port", a.path, "--port", b.path, own_group=True)
    try:
        for sim in (a, b):
            run.wait_line(re.compile("^" + re.escape(sim.path) + r": Update done o.k.$"), 60)
        pids = children(run.proc.pid)
        check(len(pids) == 2, "two station processes, not %s" % pids)
        os.kill(pids[0], signal.SIGKILL)
        i = run.wait_line(re.compile(r": the station ended \(signal 9\); it starts again$"), 10)
        time.sleep(2)
        now = children(run.proc.pid)
        check(len(now) == 2 and pids[1] in now and pids[0] not in now, "restarted alone: %s -> %s" % (pids, now))
        os.kill(pids[1], signal.SIGSTOP)
        started = time.time()
        run.wait_line(re.compile(r": the station sent nothing for 10 s; it starts again$"), 20, i)
        took = time.time() - started
        check(9.5 <= took <= 15, "given up after %.1f s of silence" % took)
        time.sleep(2)
        later = children(run.proc.pid)
        check(len(later) == 2 and pids[1] not in later and set(now) - {pids[1]} <= set(later),
              "the silent one restarted alone: %s -> %s" % (now, later))
        run.proc.send_signal(signal.SIGINT)
        check(run.wait_exit(10) == 0, "SIGINT with no unit in progress: exit status 0")
        wait_gone(later, 5, "after SIGINT")
    finally:
        run.stop()
    for sim in (a, b):
        sim.close()


def argument_errors():
    """Station mode's wrong arguments: status 2 and a one-line message."""
    a = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        link = os.path.join(tmp, "link")
        os.symlink(a.path, link)
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        for argv, text in (
                (["--port", a.path, "--port", link], "are the same port"),
                (["--port", a.path, "--port", a.path], "are the same port"),
                (["--port", a.path, "--record", fifo], "is not a regular file"),
                (["--port", a.path, "--record", tmp], "is not a regular file"),
                (["--record", os.path.join(tmp, "r")], "--record needs --port, --all or --simulate"),
                (["--stations", "2"], "--stations needs --simulate"),
                (["--simulate", "--stations", "0"], "--stations needs a number from 1 to 32"),
                (["--all", "--port", a.path], "--all excludes --port and --simulate"),
                (["--simulate", "--stations", "2", "--stats"], "--stats takes one update"),
                (["--port", a.path, "--label", "x" * 65, "--record", os.path.join(tmp, "r")],
                 "--label needs a NAME of 1 to 64 printable ASCII characters"),
                (["--port", a.path, "--label", "tab\there", "--record", os.path.join(tmp, "r")],
                 "--label needs a NAME of 1 to 64 printable ASCII characters"),
                (["--port", a.path, "--label", "b", "--port", link + "x", "--label", "b"], "--label b given to two ports"),
                (["--label", "b", "--port", a.path, "--record", os.path.join(tmp, "r")], "--label NAME follows the --port"),
                (["--port", a.path, "--label", "b"], "--label needs station mode"),
                (["--port", a.path, "--operator", "jd"], "--operator needs --record"),
                (["--simulate", "--stations", "2", "--lot", "L1"], "--lot needs --record"),
                (["--simulate", "--stations", "2", "--record", os.path.join(tmp, "r"), "--work-order", "\x7f"],
                 "--work-order needs a NAME of 1 to 64 printable ASCII characters"),
                (["--simulate", "--stations", "2", "--operator", "é", "--record", os.path.join(tmp, "r")],
                 "--operator needs a NAME"),
                (["--simulate", "--stations", "2", "--json"], "--json needs --list or --check-adapter"),
                (["--simulate", "--stations", "2", "--trace", os.path.join(tmp, "r")], "is not a folder"),
                (["--port", a.path, "--port", "/" + "x" * 4096], "is too long for a port (4097 bytes, at most 4095)"),
                (["--port", a.path, "--record", link], "is a symbolic link"),
                (["--port", a.path, "--mix", "1"], "--mix needs --simulate"),
                (["--simulate", "--mix-rates", "flaky=5"], "--mix-rates needs --mix"),
                (["--simulate=bridge", "--stations", "2", "--mix", "1"], "--mix takes the default or the noecho"),
                (["--simulate", "--mix", "1", "--stats"], "--stats and --mix exclude each other"),
                (["--simulate", "--stations", "2", "--mix", "x"], "--mix needs a SEED from 0 to 4294967295"),
                (["--simulate", "--stations", "2", "--mix", "1", "--mix-rates", "flaky=60,uptodate=50"],
                 "--mix-rates: the rates add up to 110%"),
                (["--simulate", "--stations", "2", "--label", "x", "--label", "y", "--label", "z", "--once"],
                 "3 labels for 2 simulated stations"),
                (["--simulate", "--stations", "2", "--label", "x", "--label", "x", "--once"],
                 "--label x given to two stations"),
                (["--simulate", "--label", "x"], "--label needs station mode"),
                (["--port", a.path, "--job-file", os.path.join(tmp, "job")], "--job-file needs --record"),
                (["--port", a.path, "--record", os.path.join(tmp, "r"), "--job-file"], "--job-file needs a FILE"),
                (["--port", a.path, "--drain-timeout", "5"], "--drain-timeout needs station mode"),
                (["--simulate", "--stations", "2", "--drain-timeout", "-1"],
                 "--drain-timeout needs SECONDS from 0 to 86400"),
                (["--simulate", "--stations", "2", "--drain-timeout", "86401"],
                 "--drain-timeout needs SECONDS from 0 to 86400"),
                (["--simulate", "--stations", "2", "--drain-timeout", "5s"],
                 "--drain-timeout needs SECONDS from 0 to 86400"),
                (["--check-adapter", "--all", "--drain-timeout", "5"], "--check-adapter takes only --port (one or more)"),
        ):
            if argv[-1] == os.path.join(tmp, "r") and argv[-2] == "--trace":
                open(argv[-1], "w").close()
            run = stations(*argv)
            code = run.wait_exit(10)
            check(code == 2, "%s: status %d" % (argv, code))
            check(text in run.stderr and run.stderr.count("\n") == 1, "%s: stderr %r" % (argv, run.stderr))
    a.close()


def terminal_overview_in_place():
    """On a terminal: a header, a row per station and the totals, redrawn in
    place; Ctrl-C mid-update says that station mode stops after the units in
    progress, a second one ends it with status 130, the summary and the
    cursor shown again."""
    term = OnTerminal([h.ARGS.zepran, "--simulate", "--stations", "2"], rows=30, cols=120,
                      env={"TERM": "xterm"})
    try:
        term.pump(8)
        term.proc.send_signal(signal.SIGINT)
        term.wait_screen(DRAINING, 10)
        term.wait_screen(re.compile(r"^ {9}sim-1 .* finishing: programming \d+ %$"), 5)
        term.proc.send_signal(signal.SIGINT)
        code = term.wait_exit(10)
    finally:
        if term.proc.poll() is None:
            term.proc.kill()
            term.proc.wait()
    text = term.raw.decode("latin-1")
    check(code == 130, "Ctrl-C: status %r" % code)
    check(re.search(r"STATION +ADAPTER +DONE FAILED +DEVICE +STATE", text), "no header in %r" % text[-2000:])
    for n in (1, 2):
        check(re.search(r"\r {9}sim-%d +ZS00000%d +0 +0 +ID \(02024:\d{5}\) H:" % (n, n), text),
              "no row for sim-%d" % n)
    check("2 stations: " in text, "no totals row")
    check("\x1b[4A" in text, "the four rows are not redrawn in place")
    check(re.search(r"programming \d+ %", text), "no programming state shown")
    check(text.rfind("\x1b[?25h") > text.rfind("\x1b[?25l"), "cursor not shown again")
    check(": " not in re.sub(r"sim-\d+ +ZS|\d+ stations: ", "", text).split("STATION")[0], "log lines on a terminal")
    check(re.search(r"Summary of 2 stations after \d+:\d\d:\d\d\r?\n", text), "no summary at the end")
    for line in term.screen.lines():
        check(len(line) <= 119, "a row wider than the terminal: %r" % line)


def stop_at_once(term):
    """Ctrl-C in the tmux window while units are in progress: the overview
    says it stops after them; a second Ctrl-C stops at once (status 130).
    The screen as the first Ctrl-C left it."""
    term.keys("C-c")
    lines = term.wait_screen(lambda ls: any(l.startswith("stopping after the units in progress") for l in ls), 10,
                             "the stop after the units in progress")
    term.keys("C-c")
    check(term.wait_exit(10) == 130, "Ctrl-C twice: status")
    return lines


def screen_rows(lines):
    """The station rows of an overview screen: (mark, name, done, failed, state);
    done and failed are "not in cat." where the row says so."""
    rows = []
    for line in lines:
        m = ROW.match(line)
        if m and m.group(2) != "STATION":
            done, failed = (int(m.group(3)), int(m.group(4))) if m.group(3) else (m.group(5), m.group(5))
            rows.append((m.group(1).strip(), m.group(2), done, failed, m.group(6)))
    return rows


def check_states_whole(lines, width):
    for line in lines:
        check(len(line) < width, "a row of %d columns on a terminal of %d: %r" % (len(line), width, line))
    rows = screen_rows(lines)
    for mark, name, _, _, state in rows:
        check(any(re.fullmatch(s, state) for s in STATES), "%s: state %r is not whole" % (name, state))
    return rows


def terminal_overview_fits_80_by_24():
    """Three --port stations on a terminal of 80x24, read back from tmux: every
    state whole, the identity on a second line, a station that needs the
    technician marked (in colour), the totals by outcome class; Ctrl-C ends
    it with the summary. The screen is printed for the record of the run."""
    good, bad, silent = DevSim(), DevSim("--unsupported"), DevSim("--no-final-ack")
    term = Tmux([h.ARGS.zepran, "--port", good.path, "--label", "bench-1", "--port", bad.path, "--port",
                 silent.path], 80, 24)
    try:
        def settled(lines):
            states = [r[4] for r in screen_rows(lines)]
            return sorted(states) == ["done, unplug the device", "failed 2: final record not acknowledged",
                                      "not in the catalogue, unplug the device"]
        lines = term.wait_screen(settled, 90, "three stations that need the technician")
        print("The overview at 80x24:\n" + "\n".join(lines).rstrip())
        rows = check_states_whole(lines, 80)
        by = {r[1]: r for r in rows}
        short = lambda p: p[len("/dev/"):]
        check(sorted(by) == sorted(["bench-1", short(bad.path), short(silent.path)]), "stations %s" % sorted(by))
        check(by["bench-1"][:4] == ("! UNPLUG", "bench-1", 1, 0), "bench-1: %r" % (by["bench-1"],))
        check(by[short(bad.path)][:4] == ("! CHECK", short(bad.path), "not in cat.", "not in cat.")
              and by[short(silent.path)][:4] == ("! CHECK", short(silent.path), 0, 1), "marks %r" % rows)
        ids = [l for l in lines if re.match(r"^ {9}ID \(\d{5}:\d{5}\) H:[0-9A-F]{4} B:[0-9A-F]{4} S:[0-9A-F]{4}$", l)]
        check(len(ids) == 3, "an identity line under each station:\n" + "\n".join(lines))
        check(any(l == "3 stations: 1 done, 0 up to date, 1 not in the catalogue, 1 failed" for l in lines),
              "totals by class:\n" + "\n".join(lines))
        coloured = "\n".join(term.screen(escapes=True))
        check(re.search(r"\x1b\[[0-9;]*m! UNPLUG", coloured) and re.search(r"\x1b\[[0-9;]*m! CHECK", coloured),
              "the marks are not in colour: %r" % coloured[:600])
        term.keys("C-c")
        check(term.wait_exit(10) == 0, "Ctrl-C with no unit in progress: status")
        text = term.text()
        # (The terminal echoes the Ctrl-C as ^C.)
        check(re.search(r"^(\^C)?Summary of 3 stations after \d+:\d\d:\d\d$", text, re.M), "no summary:\n" + text)
        check(re.search(r"^bench-1 +1 +0 +0 +0 +0 +0$", text, re.M), "no summary row for bench-1:\n" + text)
        check(re.search(r"^%s +0 +0 +1 +0 +0 +0$" % re.escape(short(bad.path)), text, re.M), "summary:\n" + text)
    finally:
        term.close()
    for sim in (good, bad, silent):
        sim.close()


def long_notice_is_whole_in_the_overview_at_80_columns():
    """A notice longer than the terminal is wide (the record moved away, its
    path named twice) stands whole above the overview at 80 columns, wrapped
    between its words, with nothing cut off."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "records-of-the-line-three-pc-two")
        os.mkdir(folder)
        record = os.path.join(folder, "line3-pc2.jsonl")
        term = Tmux([h.ARGS.zepran, "--port", sim.path, "--record", record], 80, 24)
        try:
            term.wait_screen(lambda lines: any("programming" in l for l in lines), 60, "programming")
            os.rename(record, record + ".1")
            notice = "zepran: the record %s was removed or moved away; the record goes on in a new file at %s" % (
                record, record)
            check(len(notice) > 160, "a notice of %d columns only" % len(notice))
            def whole(lines):
                return notice in " ".join(l.strip() for l in lines if l.strip())
            lines = term.wait_screen(whole, 60, "the notice whole")
            print("The overview at 80x24 below a long notice:\n" + "\n".join(lines).rstrip())
            check(all(len(l) < 80 for l in lines), "a line as wide as the terminal:\n" + "\n".join(lines))
            term.keys("C-c")
            term.keys("C-c")
            term.wait_exit(10)
        finally:
            term.close()
    sim.close()


def terminal_overview_fits_100_by_30_with_eight_stations():
    """Eight simulated stations on 100x30: a row and an identity line each,
    every state whole; Ctrl-C records none of the attempts as done."""
    term = Tmux([h.ARGS.zepran, "--simulate", "--stations", "8"], 100, 30)
    try:
        lines = term.wait_screen(lambda ls: len([r for r in screen_rows(ls) if r[4].startswith("programming")]) == 8,
                                 60, "eight stations programming")
        rows = check_states_whole(lines, 100)
        check([r[1] for r in rows] == ["sim-%d" % n for n in range(1, 9)], "stations %r" % rows)
        ids = [l for l in lines if re.match(r"^ {9}ID \(02024:\d{5}\) H:1A01 B:0207 S:0212  adapter ZS00000\d$", l)]
        check(len(ids) == 8, "identity and adapter under each station:\n" + "\n".join(lines))
        lines = stop_at_once(term)
        check(all(re.fullmatch(r"finishing: programming \d+ %", r[4]) for r in check_states_whole(lines, 100)),
              "every station finishing its unit:\n" + "\n".join(lines))
        check(re.search(r"^TOTAL +0 +0 +0 +0 +8 +0$", term.text(), re.M), "summary:\n" + term.text())
    finally:
        term.close()


def more_stations_than_rows_stay_a_table():
    """Twelve stations on 80x10: one short row each as far as they fit, the
    rest counted, no log; made 80x40, each station gets its identity line."""
    term = Tmux([h.ARGS.zepran, "--simulate", "--stations", "12"], 80, 10)
    try:
        lines = term.wait_screen(lambda ls: any(re.search(r"programming \d+ %", l) for l in ls), 60,
                                 "a station programming")
        lines = term.screen()
        check_states_whole(lines, 80)
        text = "\n".join(lines)
        check(re.search(r"^ {9}STATION +DONE FAILED  STATE$", text, re.M), "no header:\n" + text)
        check(re.search(r"^ {9}\.\.\. \d+ more stations$", text, re.M), "the rest not counted:\n" + text)
        check(re.search(r"^12 stations: 0 done, 0 up to date, 0 not in the catalogue, 0 failed$", text, re.M),
              "no totals:\n" + text)
        check("ID (" not in text and ": " not in text.replace("stations: ", ""), "not the short table:\n" + text)
        term.resize(80, 40)
        lines = term.wait_screen(lambda ls: len([l for l in ls if l.startswith("         ID (")]) == 12, 10,
                                 "twelve identity lines")
        check([r[1] for r in check_states_whole(lines, 80)] == ["sim-%d" % n for n in range(1, 13)],
              "every station once:\n" + "\n".join(lines))
        stop_at_once(term)
    finally:
        term.close()


def overview_is_drawn_anew_after_a_resize():
    """Four stations in tmux, 80x24 made 80x6 and 80x24 again: one header,
    one row per station and the totals, nothing drawn before left above
    them; made 60 columns wide, each identity line whole (the adapter
    dropped), nothing wrapped or cut mid-word."""
    term = Tmux([h.ARGS.zepran, "--simulate", "--stations", "4"], 80, 24)
    identity = re.compile(r"^ {9}ID \(02024:\d{5}\) H:1A01 B:0207 S:0212( {2}adapter ZS00000\d)?$")
    try:
        programming = lambda ls: len([r for r in screen_rows(ls) if r[4].startswith("programming")]) == 4
        term.wait_screen(lambda ls: programming(ls) and len([l for l in ls if identity.match(l)]) == 4, 60,
                         "four stations programming")
        term.resize(80, 6)
        term.wait_screen(lambda ls: any(re.match(r"^ {9}\.\.\. \d more stations$", l) for l in ls), 10,
                         "the short table")
        term.resize(80, 24)
        lines = term.wait_screen(lambda ls: len([l for l in ls if identity.match(l)]) == 4, 10,
                                 "four identity lines again")
        time.sleep(0.5)
        lines = term.screen()
        print("The overview at 80x24 after 80x6:\n" + "\n".join(lines).rstrip())
        drawn = [l for l in lines if l.strip()]
        check(drawn[0] == "         STATION   DONE FAILED  STATE", "not the header first:\n" + "\n".join(lines))
        check(len([l for l in lines if "STATION" in l]) == 1, "a second header:\n" + "\n".join(lines))
        check([r[1] for r in check_states_whole(lines, 80)] == ["sim-1", "sim-2", "sim-3", "sim-4"],
              "each station once:\n" + "\n".join(lines))
        check(len([l for l in lines if "programming" in l]) == 4 and len(drawn) == 1 + 2 * 4 + 1,
              "rows left over from before:\n" + "\n".join(lines))
        term.resize(60, 24)
        lines = term.wait_screen(lambda ls: len([l for l in ls if identity.match(l) and "adapter" not in l]) == 4, 10,
                                 "four whole identity lines at 60 columns")
        time.sleep(0.5)
        lines = term.screen()
        print("The overview at 60x24:\n" + "\n".join(lines).rstrip())
        check_states_whole(lines, 60)
        for line in lines:
            check(line == "" or line.startswith("         ") or re.match(r"^(4 stations: |  \d)", line),
                  "a line wrapped by the terminal: %r\n%s" % (line, "\n".join(lines)))
            check("adapter" not in line and (not line.startswith("         ID") or identity.match(line)),
                  "an identity line not whole: %r" % line)
        stop_at_once(term)
    finally:
        term.close()


def attention_marks_colour_unless_no_color():
    """Ports that are not there yet are marked ! PORT; in colour on a
    terminal, without it when NO_COLOR is set, and a log marks its line."""
    with tempfile.TemporaryDirectory() as tmp:
        argv = [h.ARGS.zepran, "--port", os.path.join(tmp, "ttyA"), "--port", os.path.join(tmp, "ttyB")]
        for env, coloured in (({}, True), ({"NO_COLOR": "1"}, False)):
            term = Tmux(argv, 80, 24, env=env, unset=() if env else ("NO_COLOR",))
            try:
                marked = lambda ls: len([r for r in screen_rows(ls) if r[0] == "! PORT"]) == 2
                term.wait_screen(marked, 20, "two ports marked")
                raw = "\n".join(term.screen(escapes=True))
                check(bool(re.search(r"\x1b\[[0-9;]*m! PORT", raw)) == coloured,
                      "NO_COLOR=%s: colour %r" % (env.get("NO_COLOR"), raw[:400]))
                term.keys("C-c")
                check(term.wait_exit(10) == 0, "Ctrl-C, the adapters waited for: status")
            finally:
                term.close()
        run = stations(*argv[1:])
        try:
            run.wait_line("! PORT %s: waiting for the adapter" % os.path.join(tmp, "ttyA"), 20)
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(10) == 0, "SIGTERM, the adapters waited for: status")
            check("\x1b" not in run.text(), "colour in a log")
        finally:
            run.stop()


def interrupted_attempt_is_recorded_once_for_each_stop_at_once():
    """Each way to stop at once mid-update: Ctrl-C twice (to the whole job,
    as from the terminal), SIGTERM twice, a hang-up, and SIGTERM once with
    the units outlasting --drain-timeout. The run ends with the status of
    the signal that began the stop within its usual time, and the record
    holds exactly one line of outcome 300 that says how far it came."""
    cases = (("Ctrl-C twice", [signal.SIGINT, signal.SIGINT], [], 130,
              [("drain_begun", {"signal": "SIGINT"}), ("stopping_at_once", {"how": "second_signal", "signal": "SIGINT"}),
               ("stopped", {"how": "at_once", "signal": "SIGINT", "status": 130})]),
             ("SIGTERM twice", [signal.SIGTERM, signal.SIGTERM], [], 143,
              [("drain_begun", {"signal": "SIGTERM"}),
               ("stopping_at_once", {"how": "second_signal", "signal": "SIGTERM"}),
               ("stopped", {"how": "at_once", "signal": "SIGTERM", "status": 143})]),
             ("SIGHUP", [signal.SIGHUP], [], 129, [("stopped", {"how": "at_once", "signal": "SIGHUP", "status": 129})]),
             ("SIGTERM and --drain-timeout 1", [signal.SIGTERM], ["--drain-timeout", "1"], 143,
              [("drain_begun", {"signal": "SIGTERM", "limit_seconds": 1}),
               ("stopping_at_once", {"how": "drain_timeout", "limit_seconds": 1}),
               ("stopped", {"how": "at_once", "signal": "SIGTERM", "status": 143})]))
    for name, signals, options, status, events in cases:
        sim = DevSim()
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "r.jsonl")
            run = stations("--port", sim.path, "--record", record, *options, own_group=True)
            try:
                P = re.escape(sim.path)
                run.wait_line(re.compile("^" + P + r": Programming, please wait \( *[1-9]\d%\)"), 60)
                device, _ = first_identity(run, sim.path)
                began = time.time()
                for n, sig in enumerate(signals):
                    if n:  # the first one taken before the next
                        run.wait_line(re.compile(r"^zepran: .*: stopping after the units in progress"), 5)
                    if sig == signal.SIGINT:
                        os.killpg(run.proc.pid, sig)
                    else:
                        run.proc.send_signal(sig)
                stopped = time.time()
                check(run.wait_exit(10) == status, "%s: status" % name)
                took, limit = time.time() - stopped, 1.0 if options else 0.0
                check(limit <= time.time() - began and took < limit + 2.5, "%s took %.1f s" % (name, took))
            finally:
                run.stop()
            lines = read_record(record)
            check(len(lines) == 1, "%s: one line, not %r" % (name, lines))
            line = lines[0]
            check_line(line, sim.path, 300, device, FIRST_SLOT_IMAGE)
            check(0 < line["percent"] < 100 and 0 < line["records_sent"] < 41,
                  "%s: how far it came: %r %% %r records" % (name, line["percent"], line["records_sent"]))
            check(re.search("^! CHECK " + re.escape(sim.path) + ": interrupted, the device not updated$", run.text(),
                            re.M), "%s: no marked line in the log:\n%s" % (name, run.text()))
            check_events(record, [("started", None, {"stations": 1})] + [(e, None, f) for e, f in events], name)
        sim.close()


def drain_finishes_the_units_in_progress():
    """Ctrl-C (to the whole job) or SIGTERM once while one station programs,
    one searches for a device and one waits for its adapter: the two
    waiting stop at once, the unit is finished and recorded, no station
    starts anew; status 0, and with --once that of the station stopped
    before its device was found (143). The record, line by line: the one
    finished unit."""
    for sig, once, status in ((signal.SIGINT, False, 0), (signal.SIGTERM, True, 143)):
        busy, idle = DevSim(), DevSim()
        idle.signal(signal.SIGUSR1)  # no device on its line
        with tempfile.TemporaryDirectory() as tmp:
            record, absent = os.path.join(tmp, "r.jsonl"), os.path.join(tmp, "ttyGONE")
            run = stations("--port", busy.path, "--port", idle.path, "--port", absent, "--record", record,
                           *(["--once"] if once else []), own_group=True)
            try:
                run.wait_line(re.compile("^" + re.escape(idle.path) + r": Device searching...$"), 20)
                run.wait_line("! PORT %s: waiting for the adapter" % absent, 20)
                P = re.escape(busy.path)
                run.wait_line(re.compile("^" + P + r": Programming, please wait \( *[1-9]\d%\)"), 60)
                device, _ = first_identity(run, busy.path)
                workers = {path: stations_on(path) for path in (busy.path, idle.path, absent)}
                check(all(len(p) == 1 for p in workers.values()), "one process per station: %r" % workers)
                if sig == signal.SIGINT:
                    os.killpg(run.proc.pid, sig)
                else:
                    run.proc.send_signal(sig)
                wait_gone(workers[idle.path] + workers[absent], 1.5, "%s: the waiting stations" % sig.name)
                check(alive(workers[busy.path][0]), "%s: the unit in progress was not finished" % sig.name)
                check(run.wait_exit(60) == status, "%s: status" % sig.name)
            finally:
                run.stop()
            text = run.text()
            expect = [re.compile(r"^zepran: .*: stopping after the units in progress \(for at most \d+ s; "),
                      busy.path + ": finishing the unit in progress", busy.path + ": Update done o.k.",
                      "zepran: every unit in progress is finished and recorded"]
            h.expect_in_order(run.lines, expect, sig.name)
            for path in (idle.path, absent):
                check(path + ": stopped" in run.lines, "%s: %s not said stopped:\n%s" % (sig.name, path, text))
            check(text.count("USB adapter o.k.") == 2, "%s: a station started anew:\n%s" % (sig.name, text))
            lines = read_record(record)
            check(len(lines) == 1, "%s: one line, not %r" % (sig.name, lines))
            check_line(lines[0], busy.path, 0, device, FIRST_SLOT_IMAGE)
            check_events(record, [("started", None, {"stations": 3}), ("adapter_missing", absent, {}),
                                  ("drain_begun", None, {"signal": sig.name}),
                                  ("stopped", None, {"how": "drained", "signal": sig.name, "status": status})],
                         sig.name)
        for sim in (busy, idle):
            sim.close()


def station_killed_mid_attempt_is_recorded_by_the_supervisor():
    """A station killed while it programs: the supervisor writes the line
    from what the station last told it (outcome 300, the percent and the
    records so far), once; the station starts again."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--port", sim.path, "--record", record)
        try:
            P = re.escape(sim.path)
            i = run.wait_line(re.compile("^" + P + r": Programming, please wait \( *[2-9]\d%\)"), 60)
            percent = int(re.search(r"(\d+)%", run.lines[i]).group(1))
            device, _ = first_identity(run, sim.path)
            pids = children(run.proc.pid)
            check(len(pids) == 1, "one station process, not %s" % pids)
            sim.signal(signal.SIGUSR1)  # the device goes too, so that the next start finds none
            os.kill(pids[0], signal.SIGKILL)
            run.wait_line(re.compile(r": the station ended \(signal 9\); it starts again$"), 10, i)
            deadline = time.time() + 5
            while time.time() < deadline and not read_record(record):
                time.sleep(0.1)
            time.sleep(2)  # started again, searching: nothing more is written
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(10) == 0, "SIGTERM, the station searching: status")
        finally:
            run.stop()
        lines = read_record(record)
        check(len(lines) == 1, "one line, not %r" % lines)
        line = lines[0]
        check_line(line, sim.path, 300, device, FIRST_SLOT_IMAGE)
        check(percent <= line["percent"] < 100 and line["records_sent"] > 0,
              "how far it came: %r %% (the log showed %d %%), %r records" % (line["percent"], percent,
                                                                            line["records_sent"]))
        check(re.search(r"^%s +0 +0 +0 +0 +1 +1$" % re.escape(sim.path[len("/dev/"):]), run.text(), re.M),
              "summary:\n" + run.text())
        ended = check_events(record, [("started", None, {}), ("station_ended", sim.path, {"how": "signal 9"}),
                                      ("drain_begun", None, {}), ("stopped", None, {"how": "drained"})], "SIGKILL")[1]
        check(ended["text"] == sim.path + ": the station ended (signal 9); it starts again", "its words: %r" % ended)
        check(utc(ended["time"]) >= utc(line["ended"]), "the station's end is recorded after its cut attempt")
        check(re.search(TIMED_NOTICE + re.escape(ended["text"]) + "$", run.stderr, re.M),
              "the notice on stderr with its time: %r" % run.stderr)
    sim.close()


def adapter_missing_and_back_is_recorded_with_how_long():
    """A station whose port is not there yet: the record says its adapter
    is missing, and back once the port appears, with how long it was gone;
    the notices on stderr (a pipe) with their times."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record, port = os.path.join(tmp, "r.jsonl"), os.path.join(tmp, "ttyLATER")
        run = stations("--port", port, "--record", record)
        try:
            run.wait_line("! PORT %s: waiting for the adapter" % port, 20)
            time.sleep(2)
            os.symlink(sim.path, port)
            run.wait_line(re.compile("^" + re.escape(port) + r": Programming, please wait"), 60)
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(60) == 0, "SIGTERM: status")
        finally:
            run.stop()
        events = check_events(record, [("started", None, {}), ("adapter_missing", port, {}), ("adapter_back", port, {}),
                                       ("drain_begun", None, {}), ("stopped", None, {"how": "drained"})], "an adapter")
        missing, back = events[1], events[2]
        gone = (utc(back["time"]) - utc(missing["time"])).total_seconds()
        check(2 <= back["seconds"] and abs(back["seconds"] - gone) < 0.5,
              "gone for %r s, the times %.3f s apart" % (back["seconds"], gone))
        for e in (missing, back):
            check(re.search(TIMED_NOTICE + re.escape(e["text"]) + "$", run.stderr, re.M),
                  "%s on stderr with its time: %r" % (e["event"], run.stderr))
    sim.close()


def labels_and_shift_texts_reach_the_record():
    """--label names a station in the log and the record; --operator, --lot
    and --work-order are in every line; a finished station's log line says
    to unplug the device."""
    a, b = DevSim(), DevSim()
    shift = ("J. Doe", "L-2026-51", "WO 7/1 \"rush\"")
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--port", a.path, "--label", "bench-1", "--port", b.path, "--once", "--record", record,
                       "--operator", shift[0], "--lot", shift[1], "--work-order", shift[2])
        check(run.wait_exit(120) == 0, "status; output:\n" + run.text())
        lines = read_record(record)
        by = {l["station"]: l for l in lines}
        check(sorted(by) == sorted([a.path, b.path]), "stations %r" % sorted(by))
        device, _ = first_identity(run, "bench-1")
        check_line(by[a.path], a.path, 0, device, FIRST_SLOT_IMAGE, label="bench-1", shift=shift)
        device, _ = first_identity(run, b.path)
        check_line(by[b.path], b.path, 0, device, FIRST_SLOT_IMAGE, shift=shift)
        for name in ("bench-1", b.path):
            run.wait_line("! UNPLUG %s: done, unplug the device" % name, 1)
            run.wait_line("%s: Update done o.k." % name, 1)
        check(not any(l.startswith(a.path + ":") for l in run.lines), "bench-1 logged by its path")
    for sim in (a, b):
        sim.close()


# The frames an attempt sends, from the catalogue's own files.
def job_file_changes_the_texts_while_running():
    """--job-file over --operator and --lot: read at the start; rewritten
    while a unit is programmed, the change is said and that unit keeps the
    texts it started with, the next one takes the new ones; a malformed
    file read on SIGUSR1 is said and changes nothing. The record, line by
    line."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record, job = os.path.join(tmp, "r.jsonl"), os.path.join(tmp, "job")
        with open(job, "w") as f:
            f.write("# shift B\noperator = anna\n")
        run = stations("--port", sim.path, "--record", record, "--operator", "jd", "--lot", "L-1",
                       "--job-file", job)
        try:
            P = re.escape(sim.path)
            said = "zepran: the job from %s: operator %%s, lot %%s, work order none; each attempt that finds its " \
                   "device from now on takes it" % job
            run.wait_line(said % ("anna", "L-1"), 10)
            i = run.wait_line(re.compile("^" + P + r": Programming, please wait \( *[1-9]\d%\)"), 60)
            first, _ = first_identity(run, sim.path)
            with open(job + ".new", "w") as f:
                f.write("operator = anna\nlot = L-2\n")
            os.rename(job + ".new", job)  # as an editor saves it
            j = run.wait_line(said % ("anna", "L-2"), 5, i)
            check(not any(re.match(P + r": Update done o.k.$", l) for l in run.lines[:j]),
                  "the unit was done before the change was seen:\n" + run.text())
            i = run.wait_line(re.compile("^" + P + r": Update done o.k.$"), 60, i)
            with open(job, "w") as f:
                f.write("lot = L-3\nlot L-4\n")
            run.proc.send_signal(signal.SIGUSR1)
            run.wait_line("zepran: the job file %s is refused: line 2: not a key = value line; the job stays "
                          "operator anna, lot L-2, work order none" % job, 5, i)
            sim.signal(signal.SIGUSR1)  # unplugged, and the next device
            searching = run.wait_line(re.compile("^" + P + r": Device searching...$"), 30, i)
            sim.signal(signal.SIGUSR2)
            run.wait_line(re.compile("^" + P + r": Update done o.k.$"), 60, searching)
            second, _ = first_identity(run, sim.path, searching)
            check(second != first, "the second unit is another device")
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(10) == 0, "SIGTERM: status")
        finally:
            run.stop()
        lines = read_record(record)
        check(len(lines) == 2, "two lines, not %r" % lines)
        check_line(lines[0], sim.path, 0, first, FIRST_SLOT_IMAGE, shift=("anna", "L-1", None))
        check_line(lines[1], sim.path, 0, second, FIRST_SLOT_IMAGE, shift=("anna", "L-2", None))
        events = check_events(record, [("started", None, {}), ("job_changed", None, {"operator": "anna", "lot": "L-1"}),
                                       ("job_changed", None, {"operator": "anna", "lot": "L-2"}),
                                       ("job_file_refused", None, {"operator": "anna", "lot": "L-2"}),
                                       ("drain_begun", None, {"signal": "SIGTERM"}),
                                       ("stopped", None, {"how": "drained", "status": 0})], "the job file")
        check(events[2]["text"] == said % ("anna", "L-2"), "the change in its words: %r" % events[2]["text"])
        check(utc(lines[0]["ended"]) > utc(events[2]["time"]) > utc(lines[0]["started"]),
              "the change is recorded while the first unit is programmed")
    sim.close()


def record_shared_by_two_logins_of_one_group():
    """Two operators (ordinary uids of one group, as setpriv makes them:
    root would pass any file mode) take turns on one record in the crew's
    folder (2775 root:GROUP, as the package makes it): the first, with
    umask 077, creates it group-writable, the second appends, the first
    again. In a folder that is not the crew's the umask decides: the
    second may not append and is told why and what to do (status 1), as is
    one outside the group, with the group to be added to."""
    group, first, second, stranger = 61000, 61001, 61002, 61003
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        crew, plain = os.path.join(tmp, "records"), os.path.join(tmp, "plain")
        for folder, mode in ((crew, 0o2775), (plain, 0o775)):
            os.mkdir(folder)
            os.chown(folder, 0, group)
            os.chmod(folder, mode)

        def turn(uid, gid, umask, record):
            return h.zepran_run("--simulate=uptodate", "--once", "--record", record, timeout=60,
                                prefix=["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups", "--",
                                        "sh", "-c", 'umask %s && exec "$0" "$@"' % umask])

        record = os.path.join(crew, "pc1.jsonl")
        for n, (uid, umask) in enumerate(((first, "077"), (second, "022"), (first, "022")), 1):
            r = turn(uid, group, umask, record)
            check(r.status == 122, "turn %d (uid %d): status %d, stderr %r" % (n, uid, r.status, r.stderr))
            st = os.stat(record)
            check((st.st_uid, st.st_gid, st.st_mode & 0o7777) == (first, group, 0o664),
                  "turn %d: the record is %d:%d %04o" % (n, st.st_uid, st.st_gid, st.st_mode & 0o7777))
            lines = read_record(record)
            check([l["outcome"] for l in lines] == [122] * n, "turn %d: the record %r" % (n, lines))
        check(len({l["record_id"] for l in read_record(record)}) == 3, "three lines of their own")

        other = os.path.join(plain, "pc1.jsonl")
        r = turn(first, group, "022", other)
        check(r.status == 122 and os.stat(other).st_mode & 0o7777 == 0o644, "umask 022 elsewhere: %d %04o" % (
            r.status, os.stat(other).st_mode & 0o7777))
        for uid, gid, more in ((second, group, ""),
                               (stranger, stranger, ", and to add you to the group %d: sudo usermod -aG %d %d "
                                                    "(then log in again)" % (group, group, stranger))):
            r = turn(uid, gid, "022", other)
            said = ("zepran: the record %s cannot be opened: Permission denied: it belongs to %d:%d with mode 0644; "
                    "ask an administrator to make it group-writable: sudo chmod g+w %s%s\n" % (other, first, group,
                                                                                             other, more))
            check(r.status == 1 and r.stderr == said, "uid %d: status %d, stderr %r, wanted %r" % (
                uid, r.status, r.stderr, said))
        check(len(read_record(other)) == 1, "the refused turns wrote nothing")


def catalogue_frames():
    data = os.path.join(h.ARGS.source, "catalogue/data")

    def stored(name):
        raw = open(os.path.join(data, name), "rb").read()
        return raw[2:2 + raw[1]]

    image = open(os.path.join(data, "zx100-en.bin"), "rb").read()
    records, at = [], 16
    while at < len(image) and image[at] & 0x0F != 0:
        kind, length = image[at] & 0x0F, (image[at] >> 4) << 8 | image[at + 1]
        if kind in (1, 2, 3, 5):
            records.append(image[at + 2:at + 2 + length])
        at += 2 + length
    return bytes([0x35, 0x3A, 0xF0, 0x01, 0x64]), stored("identity-request.bin"), stored("bridge-request.bin"), records


TRACE_LINE = re.compile(r"^(\d+) ([a-z_]+)(.*)$")


def utc_ms(text):
    """Milliseconds since 1970 of a UTC time as the record and the trace write it."""
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return round(t.timestamp() * 1000)


def parse_trace(path):
    """The trace's lines as (us, what, rest, bytes), each checked against its
    documented form."""
    out = []
    for text in open(path, encoding="ascii").read().splitlines():
        if text.startswith("# "):
            continue
        m = TRACE_LINE.match(text)
        check(m, "%s: not a trace line: %r" % (path, text))
        rest, data = m.group(3), b""
        if m.group(2) in ("write", "read", "reads") and ": " in rest:
            rest, hexes = rest.split(": ", 1)
            check(re.fullmatch(r"(?:[0-9A-F]{2} )*[0-9A-F]{2}", hexes), "%s: bytes %r" % (path, hexes))
            data = bytes.fromhex(hexes)
        out.append((int(m.group(1)), m.group(2), rest, data))
    return out


def trace_folder_holds_one_file_per_station():
    """--trace DIR with two stations: one file each, named for the station;
    read back, the bytes each wrote are the frames of its update (probes,
    the stored requests and the image's records in order), in time order.
    Each station's record line names its file, and the attempt there begins
    with the line's record_id, station and start."""
    probe, info, bridge, records = catalogue_frames()
    a, b = DevSim(), DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "traces")
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--port", a.path, "--label", "bench-1", "--port", b.path, "--once", "--trace", folder,
                       "--record", record)
        check(run.wait_exit(120) == 0, "status; output:\n" + run.text())
        names = sorted(os.listdir(folder))
        other = b.path[len("/dev/"):].replace("/", "_") + ".trace"
        check(names == sorted(["bench-1.trace", other]), "trace files %s" % names)
        by_file = {l["trace_file"]: l for l in read_record(record)}
        check(sorted(by_file) == names, "the record names the trace files %s" % sorted(by_file))
        for name in names:
            lines = parse_trace(os.path.join(folder, name))
            check(open(os.path.join(folder, name)).readline() == "# zepran line trace, format 2\n", "header")
            line = by_file[name]
            begun = [l for l in lines if l[1] == "attempt"]
            check(len(begun) == 1, "%s: attempt lines %r" % (name, begun))
            m = re.fullmatch(r' record_id (\S+) station "(.*)" utc (\S+)', begun[0][2])
            check(m and m.group(1) == line["record_id"] and m.group(2) == line["station"],
                  "%s: %r for the record's %s at %s" % (name, begun[0][2], line["record_id"], line["station"]))
            # The trace and the record read the clock one after the other, a write between them.
            check(abs(utc_ms(m.group(3)) - utc_ms(line["started"])) <= 50, "%s: %s, started %s" % (
                name, m.group(3), line["started"]))
            times = [l[0] for l in lines]
            check(times == sorted(times), "%s: not in time order" % name)
            written, next_record = 0, 0
            for us, what, rest, data in lines:
                if what != "write":
                    continue
                check(re.fullmatch(r" %d -> 0 wrote %d" % (len(data), len(data)), rest), "%s: %r" % (name, rest))
                written += len(data)
                if data in (probe, info, bridge):
                    continue
                check(next_record < len(records) and data == records[next_record],
                      "%s: a write that is not the next record (%d): %s" % (name, next_record, data[:8].hex()))
                next_record += 1
            check(next_record == len(records), "%s: %d of %d records written" % (name, next_record, len(records)))
            whats = [l[1] for l in lines]
            for what in ("open", "set_baud_rate", "set_latency_timer", "break_on", "break_off", "close", "event"):
                check(what in whats, "%s: no %s line" % (name, what))
            check(any(l[1] == "event" and re.fullmatch(r" attempt_ended result 0 cause none utc \S+Z", l[2])
                      for l in lines), "%s: no attempt_ended" % name)
            check(written >= sum(len(r) for r in records) + 3 * len(info), "%s: %d bytes written" % (name, written))
    for sim in (a, b):
        sim.close()


# ---- Hostile conditions ---------------------------------------------------------------------

SILENCE_NOTICE = re.compile(r": the station sent nothing for 10 s; it starts again")


def check_all_updated(record, stations_wanted):
    lines = read_record(record)
    check(sorted(l["station"] for l in lines) == sorted(stations_wanted), "stations in the record: %r" % lines)
    for line in lines:
        check(line["outcome"] == 0, "outcome %r: %r" % (line["outcome"], line))


def output_stopped_with_ctrl_s_costs_no_station_its_update():
    """On a terminal stopped with Ctrl-S for longer than the silence limit:
    the supervisor goes on reading its stations (its output waits for the
    writer thread), no station is killed as silent, and after Ctrl-Q every
    update finishes and is in the record."""
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        term = OnTerminal([h.ARGS.zepran, "--simulate", "--stations", "3", "--once", "--record", record],
                          rows=30, cols=120, env={"TERM": "xterm"})
        try:
            term.wait_screen(re.compile(r"programming [1-9]\d* %"), 60)
            term.type(b"\x13")  # Ctrl-S: the terminal takes no output
            term.pump(1)
            stopped = len(term.raw)
            term.pump(11)
            check(len(term.raw) == stopped, "output came through Ctrl-S")
            term.type(b"\x11")  # Ctrl-Q
            code = term.wait_exit(90)
        finally:
            if term.proc.poll() is None:
                term.proc.kill()
                term.proc.wait()
        text = term.raw.decode("latin-1")
        check(not SILENCE_NOTICE.search(text), "a station was given up while the output was stopped:\n%s" %
              "\n".join(term.screen.lines()))
        check(code == 0, "status %r, wanted 0:\n%s" % (code, "\n".join(term.screen.lines())))
        check_all_updated(record, ["sim-1", "sim-2", "sim-3"])


def sigterm_twice(proc, how):
    """SIGTERM while units are in progress: taken, they go on; a second one
    ends the run. Its status, and how long it took after the second."""
    proc.send_signal(signal.SIGTERM)
    time.sleep(0.5)
    check(proc.poll() is None, "%s: ended before the units in progress were done: %s" % (how, proc.returncode))
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(5)
    except subprocess.TimeoutExpired:
        raise Failure("SIGTERM not answered within 5 s " + how)
    return code, time.monotonic() - sent


def signal_answered_while_the_output_is_blocked():
    """SIGTERM twice while the terminal is stopped with Ctrl-S, and while
    stdout is a pipe nobody reads: the first is taken (the units in progress
    go on), after the second station mode ends within a second with 143,
    its stations with it."""
    term = OnTerminal([h.ARGS.zepran, "--simulate", "--stations", "3", "--once"], rows=30, cols=120,
                      env={"TERM": "xterm"})
    try:
        term.wait_screen(re.compile(r"programming [1-9]\d* %"), 60)
        pids = children(term.proc.pid)
        term.type(b"\x13")
        time.sleep(2)
        code, took = sigterm_twice(term.proc, "with the terminal stopped")
        check(code == 143, "Ctrl-S, SIGTERM twice: status %r" % code)
        check(took < 1.0, "Ctrl-S, SIGTERM twice: took %.2f s" % took)
        wait_gone(pids, 5, "Ctrl-S, SIGTERM")
    finally:
        term.type(b"\x11")
        if term.proc.poll() is None:
            term.proc.kill()
            term.proc.wait()

    r, w = h.full_pipe()
    proc = subprocess.Popen([h.ARGS.zepran, "--simulate", "--stations", "3", "--once"], stdin=subprocess.DEVNULL,
                            stdout=w, stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        time.sleep(4)  # the stations are programming, the pipe long full
        check(proc.poll() is None, "ended before the signal: %s" % proc.returncode)
        pids = children(proc.pid)
        check(len(pids) == 3, "three stations, not %s" % pids)
        code, took = sigterm_twice(proc, "with stdout a full pipe")
        check(code == 143, "full pipe, SIGTERM twice: status %r" % code)
        check(took < 1.0, "full pipe, SIGTERM twice: took %.2f s" % took)
        wait_gone(pids, 5, "full pipe, SIGTERM")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(r)


def supervisor_held_up_while_reading_gives_up_no_station():
    """The supervisor held up in the middle of its reading for longer than
    the silence limit (as by a slow disk under the record: here a debugger
    holds it inside the record's write), its other station going on: once it
    runs again, what that station sent meanwhile counts from when it was
    sent, and no station is given up."""
    quick, busy = DevSim("--uptodate"), DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = stations("--port", quick.path, "--port", busy.path, "--record", record, own_group=True)
        hold = None
        try:
            run.wait_line(re.compile("^" + re.escape(busy.path) + r": USB adapter o.k.$"), 20)
            # The up-to-date device's attempt is written first, while the other programs.
            hold = subprocess.Popen(["gdb", "-p", str(run.proc.pid), "-batch", "-nx",
                                     "-ex", "break AppendRecordLine", "-ex", "continue",
                                     "-ex", "shell sleep 12", "-ex", "detach"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            try:
                out, _ = hold.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                raise Failure("the debugger never held the supervisor in the record's write")
            check(b"Breakpoint 1, " in out, "the debugger did not stop it in the write:\n%s" % out.decode()[-2000:])
            run.wait_line(re.compile("^" + re.escape(busy.path) + r": Update done o.k.$"), 60)
            time.sleep(1)
            check(not any(SILENCE_NOTICE.search(l) for l in run.lines),
                  "a station was given up for the supervisor's own hold-up:\n%s" % run.text())
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(10) == 0, "SIGTERM with no unit in progress: exit status 0")
        finally:
            if hold and hold.poll() is None:
                hold.kill()
                hold.wait()
            run.stop()
        outcomes = sorted(l["outcome"] for l in read_record(record))
        check(outcomes[:2] == [0, 122], "the record: %r" % outcomes)
    for sim in (quick, busy):
        sim.close()


def output_that_cannot_be_written_is_status_1():
    """Station mode with stdout a full device or a pipe closed after a line:
    every station's update finishes, the status is 1."""
    a, b = DevSim(), DevSim()
    try:
        with open("/dev/full", "wb") as full:
            p = subprocess.run([h.ARGS.zepran, "--port", a.path, "--port", b.path, "--once"],
                               stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.DEVNULL, timeout=90)
            check(p.returncode == 1, "> /dev/full: status %s, wanted 1" % p.returncode)
        for sim in (a, b):
            sim.signal(signal.SIGUSR1)
            sim.signal(signal.SIGUSR2)
        time.sleep(0.5)
        # pipefail: the pipeline's status is the program's.
        p = subprocess.run(["/bin/bash", "-c", "set -o pipefail; %s --port %s --port %s --once | head -1" % (
            h.ARGS.zepran, a.path, b.path)], stdin=subprocess.DEVNULL, capture_output=True, timeout=90)
        check(p.returncode == 1, "| head -1: status %s, wanted 1 (%r)" % (p.returncode, p.stderr))
        check(p.stdout.count(b"\n") == 1, "head printed %r" % p.stdout)
    finally:
        a.close()
        b.close()


def closed_stdout_leaves_the_record_to_its_lines():
    """stdout closed (>&-): the record does not take its number, holds only
    its JSON lines, and the status is 1 (the output could not be written)."""
    a, b = DevSim(), DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        p = subprocess.run([h.ARGS.zepran, "--port", a.path, "--port", b.path, "--once", "--record", record],
                           stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=90,
                           preexec_fn=lambda: os.close(1))
        check(p.returncode == 1, "status %s, wanted 1; stderr %r" % (p.returncode, p.stderr))
        lines = read_record(record)  # each line a JSON object: nothing of the log
        check(sorted(l["station"] for l in lines) == sorted([a.path, b.path]), "the record: %r" % lines)
    a.close()
    b.close()


def refused_records_are_left_as_they_are():
    """--record naming a link (to a copy of a program, to notes), a program,
    a notes file, /dev/stdout, or the log's own file: refused as a wrong
    argument before any station starts, every file as it was."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        program = os.path.join(tmp, "true-copy")
        shutil.copy("/bin/true", program)
        notes = os.path.join(tmp, "notes.txt")
        with open(notes, "wb") as f:
            f.write(b"first\nsecond\nthird")
        good = os.path.join(tmp, "good.jsonl")
        with open(good, "wb") as f:
            f.write(EARLIER_LINE)
        log = os.path.join(tmp, "so.log")
        with open(log, "wb") as f:
            f.write(EARLIER_LINE)
        for name, target in (("e.jsonl", program), ("n.jsonl", notes), ("g.jsonl", good)):
            os.symlink(target, os.path.join(tmp, name))
        before = {p: open(p, "rb").read() for p in (program, notes, good, log)}
        cases = [
            (os.path.join(tmp, "e.jsonl"), None, "is a symbolic link"),
            (os.path.join(tmp, "n.jsonl"), None, "is a symbolic link"),
            (os.path.join(tmp, "g.jsonl"), None, "is a symbolic link"),
            (program, None, "does not end with a line of a record"),
            (notes, None, "does not end with a line of a record"),
            ("/dev/stdout", log, "is a symbolic link"),
            (log, log, "is the program's own output"),
        ]
        for record, stdout, text in cases:
            out = open(stdout, "ab") if stdout else subprocess.DEVNULL
            try:
                p = subprocess.run([h.ARGS.zepran, "--port", sim.path, "--once", "--record", record],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, timeout=20)
            finally:
                if stdout:
                    out.close()
            err = p.stderr.decode("latin-1")
            check(p.returncode == 2, "%s: status %s, wanted 2; %r" % (record, p.returncode, err))
            check(text in err and err.count("\n") == 1, "%s: stderr %r, wanted %r" % (record, err, text))
        for path, data in before.items():
            check(open(path, "rb").read() == data, "%s was changed" % path)
        # Nothing was programmed: the device still takes its update.
        p = subprocess.run([h.ARGS.zepran, "--port", sim.path, "--once", "--record", good],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        check(p.returncode == 0, "the update after the refusals: status %s" % p.returncode)
        lines = read_record(good)
        check(len(lines) == 2 and lines[0]["station"] == "earlier", "appended to the record: %r" % lines)
    sim.close()


def record_removed_or_rotated_goes_on_at_its_path():
    """The record removed while two stations program, and in a second run
    moved away with an empty file put in its place: each time the lines go
    into the file at the path, and a notice says so once."""
    a, b = DevSim(), DevSim()
    notice = re.compile(r"^zepran: the record .* was removed or moved away; the record goes on in a new file at ")
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "f.jsonl")
        for rotate in (False, True):
            run = stations("--port", a.path, "--port", b.path, "--once", "--record", record)
            try:
                for sim in (a, b):
                    run.wait_line(re.compile("^" + re.escape(sim.path) + r": Programming, please wait"), 60)
                if rotate:
                    os.rename(record, record + ".1")
                    open(record, "wb").close()
                else:
                    os.unlink(record)
                code = run.wait_exit(90)
            finally:
                run.stop()
            check(code == 0, "status %s; %s" % (code, run.text()))
            check(os.path.exists(record), "no record at the path")
            check(sorted(l["station"] for l in read_record(record)) == sorted([a.path, b.path]),
                  "the new file: %r" % read_record(record))
            check(len([l for l in run.lines if notice.match(l)]) == 1, "the notice once:\n%s" % run.text())
            reopened = [e for e in read_events(record) if e["event"] == "record_reopened"]
            check(len(reopened) == 1 and reopened[0]["station"] is None, "reopened once in the new file: %r" % reopened)
            if rotate:
                check(len(read_record(record + ".1")) == 2, "the rotated file keeps the first run's lines")
            for sim in (a, b):
                sim.signal(signal.SIGUSR1)
                sim.signal(signal.SIGUSR2)
            time.sleep(0.5)
    for sim in (a, b):
        sim.close()


def long_station_name_ends_with_a_whole_record_line():
    """A port path of 3,030 bytes, most of them outside ASCII (each written
    as \\u00XX, six bytes), is a station's name: the update ends with one
    whole record line naming it, byte for byte (the line is sized for the
    longest name the program takes, 4,095 bytes)."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.fsencode(tmp)
        while len(path) < 3030 - 250:
            path = os.path.join(path, b"\xe9" * 200)
            os.mkdir(path)
        path = os.path.join(path, b"p" * (3030 - len(path) - 1))
        os.symlink(sim.path, path)
        check(len(path) == 3030, "path of %d bytes" % len(path))
        record = os.path.join(tmp, "r.jsonl")
        p = subprocess.run([os.fsencode(h.ARGS.zepran), b"--port", path, b"--once", b"--record", os.fsencode(record)],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=90)
        check(p.returncode == 0, "status %d; stderr %r" % (p.returncode, p.stderr[:300]))
        data = open(record, "rb").read()
        check(data.endswith(b"\n") and len(read_record(record)) == 1, "not one whole line: %r" % data[-100:])
        check(len(data) > 6 * 2700, "the name was not escaped byte by byte (%d bytes)" % len(data))
        check(read_record(record)[0]["station"] == path.decode("latin-1"), "the line names another station")
    sim.close()


def refused_ports_in_station_mode_say_why_and_end_with_once():
    """Station mode on /dev/null and a regular file, and on a port another
    zepran holds: each refused with its reason in the log, before the
    adapter's own lines, and on stderr, as the single updater says it; with
    --once status 4. --all --once without an adapter says so, status 6."""
    with tempfile.TemporaryDirectory() as tmp:
        victim = os.path.join(tmp, "victim.bin")
        with open(victim, "wb") as f:
            f.write(b"precious\n")
        run = stations("--port", "/dev/null", "--port", victim, "--once")
        code = run.wait_exit(20)
        check(code == 4, "status %s, wanted 4:\n%s" % (code, run.text()))
        for path, reason in (("/dev/null", "not a terminal (a character device of the mem subsystem)"),
                             (victim, "not a terminal (a regular file)")):
            check("zepran: port %s: %s\n" % (path, reason) in run.stderr, "stderr %r" % run.stderr)
            i = run.wait_line("%s: Port %s: %s" % (path, path, reason), 1)
            run.wait_line("%s: USB adapter connection - Failed" % path, 1, i)
        check(open(victim, "rb").read() == b"precious\n", "the file was changed")

    sim = DevSim()
    holder = h.zepran("--port", sim.path, "--yes")
    try:
        holder.wait_line("USB adapter o.k.", 10)
        record = os.path.join(tempfile.mkdtemp(), "r.jsonl")
        run = stations("--port", sim.path, "--once", "--record", record)
        code = run.wait_exit(20)
        reason = "in use by another program (process %d)" % holder.proc.pid
        check(code == 4, "a port held by another zepran: status %s:\n%s" % (code, run.text()))
        check("zepran: port %s: %s\n" % (sim.path, reason) in run.stderr, "stderr %r" % run.stderr)
        run.wait_line("%s: Port %s: %s" % (sim.path, sim.path, reason), 1)
        check_events(record, [("started", None, {}),
                              ("port_refused", sim.path, {"text": "zepran: port %s: %s" % (sim.path, reason)}),
                              ("stopped", None, {"how": "once", "status": 4})], "a refused port, no adapter missing")
    finally:
        holder.stop()
        sim.close()

    run = stations("--all", "--once")
    code = run.wait_exit(10)
    check(code == 6, "--all --once without adapters: status %s" % code)
    check(run.stderr == 'zepran: no "FT232R USB UART" adapter found among the USB serial ports\n',
          "stderr %r" % run.stderr)


def stations_run_the_program_that_started_them():
    """Stations started from a copy of zepran that is then removed: a station
    killed starts again from the running program, not from its vanished
    file."""
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "zepran")
        shutil.copy(h.ARGS.zepran, copy)
        run = h.Program([copy, "--simulate", "--stations", "2"], own_group=True)
        try:
            for n in (1, 2):
                run.wait_line("sim-%d: USB adapter o.k." % n, 20)
            os.unlink(copy)
            pids = children(run.proc.pid)
            check(len(pids) == 2, "two stations, not %s" % pids)
            os.kill(pids[0], signal.SIGKILL)
            i = run.wait_line(re.compile(r": the station ended \(signal 9\); it starts again$"), 10)
            time.sleep(3)
            now = children(run.proc.pid)
            check(len(now) == 2 and all(alive(p) for p in now), "the station is not back: %s" % now)
            check(not any("exit status 127" in l for l in run.lines[i:]), "the station could not start:\n%s" %
                  run.text())
            run.wait_line(re.compile(r"^sim-\d: USB adapter o.k.$"), 10, i)
            run.proc.send_signal(signal.SIGHUP)  # at once, the units in progress cut
            check(run.wait_exit(10) == 129, "SIGHUP: exit status 129")
        finally:
            run.stop()


def names_from_outside_are_shown_escaped():
    """Control bytes in a port's name and in a record's path reach no
    terminal: the supervisor's notices and messages show them as \\xNN."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        name = os.path.join(tmp, "port\x1b]0;pwned\x07")
        os.symlink(sim.path, name)
        shown = name.replace("\x1b", "\\x1B").replace("\x07", "\\x07")
        other = DevSim()
        run = stations("--port", name, "--port", other.path, own_group=True)
        try:
            run.wait_line(re.compile(r": USB adapter o.k.$"), 20)
            pids = stations_on(name)
            check(len(pids) == 1, "the station on the named port: %s" % pids)
            os.kill(pids[0], signal.SIGKILL)
            i = run.wait_line(re.compile(r": the station ended \(signal 9\); it starts again$"), 10)
            check(run.lines[i] == shown + ": the station ended (signal 9); it starts again",
                  "the notice %r" % run.lines[i])
            run.proc.send_signal(signal.SIGTERM)
            run.wait_exit(10)
        finally:
            run.stop()
            other.close()
        for argv, text in (
                (["--port", name, "--port", sim.path], "zepran: --port %s and --port %s are the same port" % (
                    shown, sim.path)),
                (["--port", sim.path, "--record", os.path.join(tmp, "no\x1b[2Jdir", "r")],
                 "zepran: the record %s cannot be opened" % os.path.join(tmp, "no\\x1B[2Jdir", "r"))):
            p = subprocess.run([h.ARGS.zepran] + argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
            err = p.stderr.decode("latin-1")
            check(text in err and "\x1b" not in err and "\x07" not in err, "%r: stderr %r" % (argv, err))
    sim.close()


CASES = [
    three_stations_one_failing_one_replugged,
    record_whole_after_sigkill,
    record_that_cannot_be_written_ends_station_mode,
    record_that_cannot_take_the_last_event_fails_the_run,
    bridged_device_in_the_record,
    once_status_is_the_first_station_that_did_not_finish,
    simulated_stations_once,
    simulated_stations_with_a_mix_and_labels,
    station_that_dies_or_falls_silent_is_started_again,
    argument_errors,
    terminal_overview_in_place,
    terminal_overview_fits_80_by_24,
    long_notice_is_whole_in_the_overview_at_80_columns,
    terminal_overview_fits_100_by_30_with_eight_stations,
    more_stations_than_rows_stay_a_table,
    overview_is_drawn_anew_after_a_resize,
    attention_marks_colour_unless_no_color,
    interrupted_attempt_is_recorded_once_for_each_stop_at_once,
    drain_finishes_the_units_in_progress,
    job_file_changes_the_texts_while_running,
    record_shared_by_two_logins_of_one_group,
    station_killed_mid_attempt_is_recorded_by_the_supervisor,
    adapter_missing_and_back_is_recorded_with_how_long,
    labels_and_shift_texts_reach_the_record,
    trace_folder_holds_one_file_per_station,
    output_stopped_with_ctrl_s_costs_no_station_its_update,
    signal_answered_while_the_output_is_blocked,
    supervisor_held_up_while_reading_gives_up_no_station,
    output_that_cannot_be_written_is_status_1,
    closed_stdout_leaves_the_record_to_its_lines,
    refused_records_are_left_as_they_are,
    record_removed_or_rotated_goes_on_at_its_path,
    long_station_name_ends_with_a_whole_record_line,
    refused_ports_in_station_mode_say_why_and_end_with_once,
    stations_run_the_program_that_started_them,
    names_from_outside_are_shown_escaped,
]


if __name__ == "__main__":
    sys.exit(h.main(CASES))
