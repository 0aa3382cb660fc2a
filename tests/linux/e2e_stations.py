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
from e2e_harness import Failure, check, DevSim, OnTerminal, ID_LINE, FIRST_SLOT_IMAGE

ISO_UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
FIELDS = ["format", "record_id", "host", "station", "label", "adapter_serial", "program", "catalogue", "started",
          "ended", "device", "id_text", "image", "bridged", "outcome", "outcome_text", "cause", "percent",
          "records_sent", "retries", "seconds", "operator", "lot", "work_order"]
HEX32 = re.compile(r"^[0-9a-f]{32}$")
HEX64 = re.compile(r"^[0-9a-f]{64}$")
CAUSES = {"no_echo", "no_reply", "frame_check", "refused", "adapter_gone"}
FAILED = {2, 7, 201}
TEXTS = {0: "the update finished", 121: "the catalogue has no firmware for the device",
         122: "the device is up to date", 201: "a record of the firmware was not accepted"}


def stations(*options, own_group=False):
    return h.zepran(*options, own_group=own_group)


def children(pid):
    """The process ids whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError):
            pass
    return found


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


def read_record(path):
    """The record's lines, each checked to be one whole JSON object."""
    data = open(path, "rb").read()
    check(data == b"" or data.endswith(b"\n"), "record does not end with a whole line: %r" % data[-200:])
    lines = []
    for raw in data.split(b"\n")[:-1]:
        try:
            lines.append(json.loads(raw.decode("ascii")))
        except ValueError as e:
            raise Failure("record line is no JSON object (%s): %r" % (e, raw))
    return lines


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


def check_line(line, station, outcome, device=None, image="any", serial="", retries=0):
    """One record line, field by field, each against its documented form."""
    check(list(line.keys()) == FIELDS, "fields of %r" % line)
    check(line["format"] == 2, "format %r" % line["format"])
    check(HEX32.match(line["record_id"]), "record_id %r" % line["record_id"])
    check(line["host"] == socket.gethostname(), "host %r, wanted %r" % (line["host"], socket.gethostname()))
    check(line["label"] is None, "label %r" % line["label"])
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
    check(line["operator"] is None and line["lot"] is None and line["work_order"] is None,
          "operator, lot, work_order %r" % [line["operator"], line["lot"], line["work_order"]])
    check(line["station"] == station, "station %r, wanted %r" % (line["station"], station))
    check(line["adapter_serial"] == serial, "adapter_serial %r" % line["adapter_serial"])
    started, ended = utc(line["started"]), utc(line["ended"])
    span = (ended - started).total_seconds()
    check(0 < line["seconds"] < 600 and abs(span - line["seconds"]) < 0.1,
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
            check(run.wait_exit(10) == 143, "SIGTERM: exit status 143")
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
        limit = len(earlier) + 100  # a line of the record is longer
        run = subprocess.Popen(
            [h.ARGS.zepran, "--port", a.path, "--port", b.path, "--record", record],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        try:
            out, err = run.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            run.kill()
            raise Failure("station mode went on without its record")
        out, err = out.decode("latin-1"), err.decode("latin-1")
        # A station says its update is done only once the record holds it.
        check("Programming, please wait (100%)" in out, "no update got to its end:\n" + out)
        check("Update done o.k." not in out, "an update unrecorded was called done:\n" + out)
        check(run.returncode == 1, "status %d, wanted 1; stderr %r" % (run.returncode, err))
        check(re.search(r"^zepran: the record %s cannot be written: .*; station mode ends\n$" % re.escape(record),
                        err), "stderr %r" % err)
        check(open(record, "rb").read() == earlier, "record not cut back: %r" % open(record, "rb").read())
        # The limit is not a full disk: the message says what the system said.
        check(re.search(r"cannot be written: File too large; station mode ends", err),
              "the short write is not told as the file-size limit: %r" % err)
        time.sleep(0.5)
        check(not stations_on(a.path) and not stations_on(b.path), "stations left behind")
    for sim in (a, b):
        sim.close()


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
            check_line(line, line["station"], 0, device, FIRST_SLOT_IMAGE, "ZS000001")
            numbers.add(device["number2"])
        check(len(numbers) == 4, "four devices of their own: %s" % numbers)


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
        check(run.wait_exit(10) == 130, "SIGINT: exit status 130")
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
                (["--port", a.path, "--port", "/" + "x" * 4096], "is too long for a port (4097 bytes, at most 4095)"),
                (["--port", a.path, "--record", link], "is a symbolic link"),
        ):
            run = stations(*argv)
            code = run.wait_exit(10)
            check(code == 2, "%s: status %d" % (argv, code))
            check(text in run.stderr and run.stderr.count("\n") == 1, "%s: stderr %r" % (argv, run.stderr))
    a.close()


def terminal_overview_in_place():
    """On a terminal: a header, a row per station and the totals, redrawn in
    place; Ctrl-C ends it with status 130 and the cursor shown again."""
    term = OnTerminal([h.ARGS.zepran, "--simulate", "--stations", "2"], rows=30, cols=120,
                      env={"TERM": "xterm"})
    try:
        term.pump(8)
        term.proc.send_signal(signal.SIGINT)
        code = term.wait_exit(10)
    finally:
        if term.proc.poll() is None:
            term.proc.kill()
            term.proc.wait()
    text = term.raw.decode("latin-1")
    check(code == 130, "Ctrl-C: status %r" % code)
    check(re.search(r"STATION +ADAPTER +DONE +FAILED +DEVICE +STATE", text), "no header in %r" % text[-2000:])
    for n in (1, 2):
        check(re.search(r"\rsim-%d +ZS000001 +0 +0 +ID \(02024:\d{5}\) H:" % n, text), "no row for sim-%d" % n)
    check("2 stations: " in text, "no totals row")
    check("\x1b[4A" in text, "the four rows are not redrawn in place")
    check(re.search(r"programming \d+ %", text), "no programming state shown")
    check(text.rfind("\x1b[?25h") > text.rfind("\x1b[?25l"), "cursor not shown again")
    check(": " not in re.sub(r"sim-\d+ +ZS|\d+ stations: ", "", text).split("STATION")[0], "log lines on a terminal")


def overview_that_no_longer_fits_goes_on_as_the_log():
    """Three stations in place on a terminal of 10 rows; the window made 4
    rows mid-update: one notice, the cursor shown, and from then on the
    stations' lines prefixed with their names, nothing more drawn in place."""
    sims = [DevSim(), DevSim(), DevSim()]
    argv = [h.ARGS.zepran]
    for sim in sims:
        argv += ["--port", sim.path]
    term = OnTerminal(argv, rows=10, cols=160, env={"TERM": "xterm"})
    notice = "The overview no longer fits the terminal; what follows is the log."
    try:
        term.wait_screen(re.compile(r"programming \d+ %"), 60)
        check("\x1b[5A" in term.raw.decode("latin-1"), "the five rows are not drawn in place first")
        before = len(term.raw)
        fcntl.ioctl(term.master, termios.TIOCSWINSZ, struct.pack("HHHH", 4, 160, 0, 0))
        term.proc.send_signal(signal.SIGWINCH)
        prefixed = re.compile(r"\n(%s): \S" % "|".join(re.escape(s.path) for s in sims))
        deadline = time.time() + 60
        while time.time() < deadline and not prefixed.search(term.raw[before:].decode("latin-1")):
            term.pump(0.1)
        term.proc.send_signal(signal.SIGINT)
        code = term.wait_exit(10)
    finally:
        if term.proc.poll() is None:
            term.proc.kill()
            term.proc.wait()
    text = term.raw.decode("latin-1")
    after = text[before:]
    check(code == 130, "Ctrl-C: status %r" % code)
    check(after.count(notice) == 1, "no single notice after the resize in %r" % after[:2000])
    log = after.split(notice, 1)[1]
    check(prefixed.search(log), "no prefixed log lines after the notice in %r" % log[:2000])
    check(text.rfind("\x1b[?25h", before, text.find(notice)) >= 0, "cursor not shown again at the notice")
    check(text.rfind("\x1b[?25h") > text.rfind("\x1b[?25l"), "cursor not shown again at the end")
    check(not re.search(r"\x1b\[\d+A", log), "still drawn in place after the notice: %r" % log[:2000])
    check("STATION" not in log, "the overview drawn again after the notice")
    for sim in sims:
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


def signal_answered_while_the_output_is_blocked():
    """SIGTERM while the terminal is stopped with Ctrl-S, and while stdout is
    a pipe nobody reads: station mode ends within a second with 143, its
    stations with it."""
    term = OnTerminal([h.ARGS.zepran, "--simulate", "--stations", "3", "--once"], rows=30, cols=120,
                      env={"TERM": "xterm"})
    try:
        term.wait_screen(re.compile(r"programming [1-9]\d* %"), 60)
        pids = children(term.proc.pid)
        term.type(b"\x13")
        time.sleep(2)
        sent = time.monotonic()
        term.proc.send_signal(signal.SIGTERM)
        try:
            code = term.proc.wait(5)
        except subprocess.TimeoutExpired:
            raise Failure("SIGTERM not answered within 5 s with the terminal stopped")
        took = time.monotonic() - sent
        check(code == 143, "Ctrl-S, SIGTERM: status %r" % code)
        check(took < 1.0, "Ctrl-S, SIGTERM: took %.2f s" % took)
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
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(5)
        except subprocess.TimeoutExpired:
            raise Failure("SIGTERM not answered within 5 s with stdout a full pipe")
        took = time.monotonic() - sent
        check(code == 143, "full pipe, SIGTERM: status %r" % code)
        check(took < 1.0, "full pipe, SIGTERM: took %.2f s" % took)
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
            check(run.wait_exit(10) == 143, "SIGTERM: exit status 143")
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
        check(data.endswith(b"\n") and data.count(b"\n") == 1, "not one whole line: %r" % data[-100:])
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
        run = stations("--port", sim.path, "--once", "--record", os.path.join(tempfile.mkdtemp(), "r.jsonl"))
        code = run.wait_exit(20)
        reason = "in use by another program (process %d)" % holder.proc.pid
        check(code == 4, "a port held by another zepran: status %s:\n%s" % (code, run.text()))
        check("zepran: port %s: %s\n" % (sim.path, reason) in run.stderr, "stderr %r" % run.stderr)
        run.wait_line("%s: Port %s: %s" % (sim.path, sim.path, reason), 1)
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
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(10) == 143, "SIGTERM: exit status 143")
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
    bridged_device_in_the_record,
    once_status_is_the_first_station_that_did_not_finish,
    simulated_stations_once,
    station_that_dies_or_falls_silent_is_started_again,
    argument_errors,
    terminal_overview_in_place,
    overview_that_no_longer_fits_goes_on_as_the_log,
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
