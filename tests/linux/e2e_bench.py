#!/usr/bin/env python3
"""zepran's station mode at the bench, end to end in real time: the result
hook (--on-attempt) and the unit's scanned serial (--scanner, a
pseudo-terminal standing in for the scanner) on zepran-devsim's
pseudo-terminals.

Usage: e2e_bench.py CASE --zepran PATH --devsim PATH --source DIR
       e2e_bench.py --list
Each CASE is one CTest test; it exits 0 when every check held. --list prints
the cases, one a line, for CMake to make one test of each."""

import contextlib
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import e2e_harness as h
from e2e_harness import check, DevSim


def read_record(path):
    """The record's attempt lines as written (station mode's events left out)."""
    with open(path, "rb") as f:
        return [l for l in f.read().splitlines(keepends=True) if json.loads(l).get("kind", "attempt") == "attempt"]


def write_hook(folder, name, body):
    """A shell script in `folder` that runs `body`; its path."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def wait_for(what, condition, timeout):
    deadline = time.time() + timeout
    while not condition():
        check(time.time() < deadline, "%s: not within %s s" % (what, timeout))
        time.sleep(0.05)


@contextlib.contextmanager
def exported(name, value):
    """`name`=`value` in the environment zepran, and so its hooks, start with."""
    os.environ[name] = value
    try:
        yield
    finally:
        del os.environ[name]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def hook_gets_the_line_its_facts_and_its_arguments():
    """The hook's standard input is the record line as written, its
    environment the line's facts (and none of the supervisor's own ZEPRAN_
    variables), its arguments those given, never expanded; --once waits for
    it before it ends."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        hook = write_hook(tmp, "hook", """sleep 1
printf '%s\\n' "$@" > "$OUT.args"
env > "$OUT.env"
cat > "$OUT.stdin"
""")
        out = os.path.join(tmp, "out")
        env = dict(os.environ, OUT=out, ZEPRAN_STALE="from the shell")
        argv = [h.ARGS.zepran, "--port", sim.path, "--label", "bench-1", "--once", "--record", record,
                "--on-attempt", hook, "--on-attempt-arg", "-x", "--on-attempt-arg", "a b",
                "--on-attempt-arg=$ZEPRAN_RECORD_ID; rm -rf /"]
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)
        check(p.returncode == 0, "status %d:\n%s" % (p.returncode, p.stdout.decode("latin-1")))
        lines = read_record(record)
        check(len(lines) == 1, "one record line, not %r" % lines)
        check(os.path.exists(out + ".stdin"), "zepran ended before its hook")
        check(open(out + ".stdin", "rb").read() == lines[0], "stdin is not the record line")
        check(open(out + ".args").read() == "-x\na b\n$ZEPRAN_RECORD_ID; rm -rf /\n",
              "arguments %r" % open(out + ".args").read())
        got = dict(l.split("=", 1) for l in open(out + ".env").read().splitlines() if "=" in l)
        line = json.loads(lines[0])
        want = {"ZEPRAN_STATION": sim.path, "ZEPRAN_LABEL": "bench-1", "ZEPRAN_RECORD_ID": line["record_id"],
                "ZEPRAN_OUTCOME": "0", "ZEPRAN_OUTCOME_TEXT": "the update finished", "ZEPRAN_CLASS": "done",
                "ZEPRAN_ID_TEXT": line["id_text"], "ZEPRAN_IMAGE": line["image"]["name"],
                "ZEPRAN_IMAGE_VERSION": line["image"]["version"], "ZEPRAN_BRIDGED": "0",
                "ZEPRAN_ADAPTER_SERIAL": "", "ZEPRAN_UNIT_SERIAL": ""}
        for name, value in want.items():
            check(got.get(name) == value, "%s=%r, wanted %r" % (name, got.get(name), value))
        check("ZEPRAN_STALE" not in got, "the supervisor's own ZEPRAN_ variable reached the hook")
        check(got.get("OUT") == out, "the supervisor's environment did not reach the hook")
    sim.close()


def hooks_that_fail_hang_flood_or_read_nothing():
    """Each hook misbehaving in its own way: a notice that names the hook
    and the record line, and the station's attempt as without a hook; a hook
    that hangs is killed with its process group at --hook-timeout; a flood of
    output reaches neither the terminal nor a pipe that could block it; a
    hook that reads nothing, or closes its input, is no matter."""
    with tempfile.TemporaryDirectory() as tmp:
        cases = [
            ("fails", "exit 3", r"failed \(exit status 3\)$", {"event": "hook_failed", "status": 3}),
            ("crashes", "kill -SEGV $$", r"ended by signal 11 \(Segmentation fault\)$",
             {"event": "hook_crashed", "how": "signal 11"}),
            ("hangs", "sleep 60 & echo $! > \"$OUT\"; wait", r"took longer than 1 s \(--hook-timeout\) and was killed$",
             {"event": "hook_timed_out", "limit_seconds": 1}),
            ("floods", "yes flood | head -c 20000000; yes flood | head -c 20000000 >&2; : > \"$OUT\"", None, None),
            ("reads nothing", "exit 0", None, None),
            ("closes its input", "exec 0<&-; sleep 0.2; : > \"$OUT\"", None, None),
        ]
        for name, body, notice, event in cases:
            sim = DevSim("--uptodate")
            record, out = os.path.join(tmp, name + ".jsonl"), os.path.join(tmp, name + ".out")
            hook = write_hook(tmp, name.replace(" ", "-"), body)
            env = dict(os.environ, OUT=out)
            argv = [h.ARGS.zepran, "--port", sim.path, "--once", "--record", record, "--on-attempt", hook,
                    "--hook-timeout", "1"]
            started = time.time()
            p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)
            sim.close()
            text = p.stdout.decode("latin-1")
            check(p.returncode == 122, "%s: status %d:\n%s" % (name, p.returncode, text))
            lines = read_record(record)
            check(len(lines) == 1, "%s: one record line, not %r" % (name, lines))
            rid = json.loads(lines[0])["record_id"]
            said = [l for l in text.splitlines() if ": the hook " in l]
            if notice is None:
                check(said == [], "%s: %r" % (name, said))
            else:
                check(len(said) == 1, "%s: one notice, not %r" % (name, said))
                check(re.fullmatch(re.escape("%s: the hook %s for the record %s " % (sim.path, hook, rid)) + notice,
                                   said[0]), "%s: the notice %r" % (name, said[0]))
            # The hook's end is a station event in the record too, with the notice's words.
            hooked = [e for e in map(json.loads, open(record, "rb").read().splitlines())
                      if e.get("kind") == "event" and e["event"].startswith("hook_")]
            if event is None:
                check(hooked == [], "%s: hook events %r" % (name, hooked))
            else:
                check(len(hooked) == 1 and hooked[0]["station"] == sim.path and hooked[0]["text"] == said[0] and
                      all(hooked[0].get(k) == v for k, v in event.items()), "%s: the event %r" % (name, hooked))
            check("flood" not in text and b"flood" not in p.stderr, "%s: the hook's output reached zepran's" % name)
            if name == "hangs":
                # The process group is killed, not only its leader.
                wait_for("the hung hook's child gone", lambda: not alive(int(open(out).read())), 5)
            if name in ("floods", "closes its input"):
                check(os.path.exists(out), "%s: the hook did not run to its end" % name)


def hook_queue_keeps_one_waiting_and_a_drain_waits():
    """Three attempts while the first one's hook runs: the second's hook
    waits, the third's takes its place (the second is dropped with a
    notice), and SIGTERM's drain lets the running and the waiting hook
    finish before station mode ends with status 0."""
    sim = DevSim("--uptodate")
    with tempfile.TemporaryDirectory() as tmp:
        record, ran = os.path.join(tmp, "r.jsonl"), os.path.join(tmp, "ran")
        hook = write_hook(tmp, "hook", "sleep 15; echo \"$ZEPRAN_RECORD_ID\" >> \"$OUT\"")
        with exported("OUT", ran):
            run = h.zepran("--port", sim.path, "--record", record, "--on-attempt", hook, "--hook-timeout", "30")
        try:
            P = re.escape(sim.path)
            at = 0
            for n in (1, 2, 3):
                at = run.wait_line(re.compile("^" + P + r": Device is up to date$"), 30, at) + 1
                wait_for("record line %d" % n, lambda: os.path.exists(record) and len(read_record(record)) >= n, 10)
                if n < 3:
                    sim.signal(signal.SIGUSR1)  # unplugged
                    at = run.wait_line(re.compile("^" + P + r": Device searching...$"), 30, at) + 1
                    sim.signal(signal.SIGUSR2)  # the next unit
            ids = [json.loads(l)["record_id"] for l in read_record(record)]
            check(not os.path.exists(ran), "the first hook ended before the third attempt; make it sleep longer")
            run.wait_line("%s: the hook %s for the record %s did not run: a newer attempt's hook waits in its place"
                          % (sim.path, hook, ids[1]), 5)
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(60) == 0, "SIGTERM: status 0")
        finally:
            run.stop()
        dropped = [e for e in map(json.loads, open(record, "rb").read().splitlines())
                   if e.get("kind") == "event" and e["event"] == "hook_dropped"]
        check(len(dropped) == 1 and ids[1] in dropped[0]["text"], "the dropped hook's event: %r" % dropped)
        check(open(ran).read().split() == [ids[0], ids[2]], "hooks ran for %r of %r" % (open(ran).read().split(), ids))
        check(not any(": the hook " in l and "did not run" not in l for l in run.lines), run.text())
    sim.close()


def hook_argument_errors():
    """The hook's wrong arguments: status 2 and a one-line message, before
    any station starts."""
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        hook = write_hook(tmp, "hook", "exit 0")
        plain = os.path.join(tmp, "plain")
        open(plain, "w").close()
        for argv, message in (
                (["--simulate", "--stations", "2", "--on-attempt", hook], "--on-attempt needs --record"),
                (["--simulate", "--record", record, "--on-attempt-arg", "x"], "--on-attempt-arg needs --on-attempt"),
                (["--simulate", "--record", record, "--hook-timeout", "5"], "--hook-timeout needs --on-attempt"),
                (["--simulate", "--record", record, "--on-attempt", hook, "--hook-timeout", "0"],
                 "--hook-timeout needs SECONDS from 1 to 3600"),
                (["--simulate", "--record", record, "--on-attempt", hook, "--on-attempt", hook],
                 "--on-attempt given twice"),
                (["--simulate", "--record", record, "--on-attempt", "sh"],
                 "--on-attempt sh is not a program that can be run; give its path, PATH is not searched"),
                (["--simulate", "--record", record, "--on-attempt", plain],
                 "--on-attempt %s is not a program that can be run" % plain),
                (["--simulate", "--record", record, "--on-attempt", tmp],
                 "--on-attempt %s is not a program that can be run" % tmp)):
            r = h.zepran_run(*argv, timeout=10)
            want = "zepran: %s (see zepran --help)\n" % message
            check(r.status == 2 and r.stderr == want, "%r: status %d, stderr %r" % (argv, r.status, r.stderr))
        check(not os.path.exists(record), "a refused run made the record")


class Scanner:
    """A pseudo-terminal whose other end zepran opens as --scanner."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        os.close(slave)

    def scan(self, data):
        os.write(self.master, data)

    def close(self):
        os.close(self.master)


def unit_serials_from_a_scanner():
    """Scans before, during and after attempts, on a unit and on a bridge:
    each scan is the next device's unit_serial (a scan while a unit is
    programmed is for the one after it), a device plugged in without a scan
    has none, and garbage on the scanner's line (control bytes, too long) is
    refused with a notice while the station goes on. The hook sees the
    serial too."""
    sim, bridge = DevSim(), DevSim("--bridge")
    sim.signal(signal.SIGUSR1)  # no device yet: the first scan comes before it
    bridge.signal(signal.SIGUSR1)
    one, two = Scanner(), Scanner()
    with tempfile.TemporaryDirectory() as tmp:
        record, seen = os.path.join(tmp, "r.jsonl"), os.path.join(tmp, "seen")
        hook = write_hook(tmp, "hook", 'echo "$ZEPRAN_STATION $ZEPRAN_UNIT_SERIAL" >> "$OUT"')
        with exported("OUT", seen):
            run = h.zepran("--port", sim.path, "--label", "bench-1", "--scanner", one.path,
                           "--port", bridge.path, "--scanner", two.path, "--record", record, "--on-attempt", hook)
        try:
            P = "bench-1"
            run.wait_line(re.compile("^" + P + r": Device searching...$"), 20)
            one.scan(b"SN-0001\r")
            at = run.wait_line("bench-1: scanned SN-0001 (for the next device)", 10)
            sim.signal(signal.SIGUSR2)
            at = run.wait_line(re.compile("^" + P + r": Programming, please wait \( *[1-9]\d*%\)"), 30, at)
            one.scan(b"SN-0002\r\n")  # during the attempt: for the next unit
            run.wait_line("bench-1: scanned SN-0002 (for the next device)", 10, at)
            at = run.wait_line(re.compile("^" + P + r": Update done o.k.$"), 60, at)
            for garbage, shown in ((b"\x1b[2Jbad\r", "\\x1B[2Jbad (7 bytes)"),
                                   (b"X" * 70 + b"\n", "X" * 64 + "... (70 bytes)")):
                one.scan(garbage)
                run.wait_line("bench-1: the scanner %s sent %s, refused: a unit serial is 1 to 64 printable ASCII "
                              "characters; scan the unit again" % (one.path, shown), 10, at)
            for n in (2, 3):  # the next unit, then one plugged in without a scan
                wait_for("record line %d" % n, lambda: os.path.exists(record) and len(read_record(record)) >= n - 1, 10)
                sim.signal(signal.SIGUSR1)
                at = run.wait_line(re.compile("^" + P + r": Device searching...$"), 30, at) + 1
                sim.signal(signal.SIGUSR2)
                at = run.wait_line(re.compile("^" + P + r": Update done o.k.$"), 60, at) + 1

            two.scan(b"BR-77 A/1\n")
            run.wait_line("%s: scanned BR-77 A/1 (for the next device)" % bridge.path, 10)
            bridge.signal(signal.SIGUSR2)
            run.wait_line(re.compile("^" + re.escape(bridge.path) + r": Device is up to date$"), 60)
            wait_for("four record lines", lambda: len(read_record(record)) >= 4, 10)
            wait_for("four hooks", lambda: os.path.exists(seen) and len(open(seen).read().splitlines()) >= 4, 10)
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(30) == 0, "SIGTERM: status 0")
        finally:
            run.stop()
        lines = [json.loads(l) for l in read_record(record)]
        got = [(l["station"], l.get("unit_serial", "absent"), l["bridged"] is not None) for l in lines]
        want = [(sim.path, "SN-0001", False), (sim.path, "SN-0002", False), (sim.path, None, False),
                (bridge.path, "BR-77 A/1", True)]
        check(got == want, "the lines' stations and units: %r" % got)
        check(all(list(l)[-1] == "unit_serial" for l in lines), "unit_serial is not the last field")
        check(sorted(open(seen).read().splitlines()) == sorted(
            ["%s SN-0001" % sim.path, "%s SN-0002" % sim.path, "%s " % sim.path, "%s BR-77 A/1" % bridge.path]),
              "the hooks saw %r" % open(seen).read())
    for d in (sim, bridge, one, two):
        d.close()


def scanner_checks_and_waits():
    """--scanner takes the checks of --port: a file, the station's own port,
    another station's scanner are refused before anything starts; one that
    is not there yet is waited for and taken once it comes."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        plain = os.path.join(tmp, "plain")
        open(plain, "w").close()
        shared = Scanner()
        for argv, status, message in (
                (["--port", sim.path, "--scanner", plain, "--record", record], 4,
                 "zepran: scanner %s: not a terminal (a regular file)" % plain),
                (["--port", sim.path, "--scanner", sim.path, "--record", record], 2,
                 "zepran: --scanner %s and --port %s are the same device (see zepran --help)" % (sim.path, sim.path)),
                (["--port", sim.path, "--scanner", shared.path, "--port", os.path.join(tmp, "p2"), "--scanner",
                  shared.path, "--record", record], 2,
                 "zepran: --scanner %s and --scanner %s are the same device (see zepran --help)" % (
                     shared.path, shared.path)),
                (["--port", sim.path, "--scanner", shared.path], 2,
                 "zepran: --scanner needs --record (see zepran --help)"),
                (["--port", sim.path, "--scanner", shared.path, "--port", os.path.join(tmp, "p2"), "--record",
                  record, "--require-scan"], 2,
                 "zepran: --require-scan needs a --scanner for --port %s (see zepran --help)" % os.path.join(tmp, "p2")),
                (["--simulate", "--record", record, "--require-scan"], 2,
                 "zepran: --require-scan needs --port PATH --scanner PATH (see zepran --help)"),
                (["--scanner", shared.path, "--port", sim.path, "--record", record], 2,
                 "zepran: --scanner PATH follows the --port PATH of its station (see zepran --help)")):
            r = h.zepran_run(*argv, timeout=10)
            check(r.status == status and r.stderr == message + "\n", "%r: status %d, stderr %r" % (
                argv, r.status, r.stderr))
        shared.close()

        later = os.path.join(tmp, "scanner")
        run = h.zepran("--port", sim.path, "--scanner", later, "--port", os.path.join(tmp, "nothing"),
                       "--record", record)
        try:
            run.wait_line("%s: the scanner %s is not there; it is waited for" % (sim.path, later), 10)
            at = run.wait_line(re.compile("^" + re.escape(sim.path) + r": Update done o.k.$"), 60)
            scanner = Scanner()
            os.symlink(scanner.path, later)
            at = run.wait_line("%s: the scanner %s is ready" % (sim.path, later), 10, at)
            scanner.scan(b"SN-9\r")
            run.wait_line("%s: scanned SN-9 (for the next device)" % sim.path, 10, at)
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(30) == 0, "SIGTERM: status 0")
            scanner.close()
        finally:
            run.stop()
        lines = [json.loads(l) for l in read_record(record)]
        check(len(lines) == 1 and lines[0]["unit_serial"] is None, "a unit before its scanner came: %r" % lines)
    sim.close()


def require_scan_waits_for_each_units_scan():
    """--require-scan: the station does not look for the device plugged in
    until the unit is scanned, and a unit plugged in after an attempt ended
    waits for a scan of its own; the drain stops a station waiting for one
    at once."""
    sim, scanner = DevSim(), Scanner()
    with tempfile.TemporaryDirectory() as tmp:
        record = os.path.join(tmp, "r.jsonl")
        run = h.zepran("--port", sim.path, "--label", "bench-1", "--scanner", scanner.path, "--require-scan",
                       "--record", record)
        try:
            at = run.wait_line("bench-1: scan the unit", 20)
            time.sleep(3)  # the device is there all along
            check(not any("Device detected." in l for l in run.lines), "looked for a device before a scan:\n" +
                  run.text())
            scanner.scan(b"SN-1\r")
            at = run.wait_line("bench-1: Device detected.", 10, at)
            at = run.wait_line("bench-1: Update done o.k.", 60, at)
            sim.signal(signal.SIGUSR1)  # unplugged: the next attempt waits for its scan
            at = run.wait_line("bench-1: scan the unit", 30, at)
            sim.signal(signal.SIGUSR2)  # the next unit
            time.sleep(3)
            check(not any("Device detected." in l for l in run.lines[at:]), "the next unit without a scan:\n" +
                  run.text())
            scanner.scan(b"SN-2\n")
            at = run.wait_line("bench-1: Device detected.", 10, at)
            at = run.wait_line("bench-1: Update done o.k.", 60, at)
            sim.signal(signal.SIGUSR1)
            at = run.wait_line("bench-1: scan the unit", 30, at)
            sim.signal(signal.SIGUSR2)
            stopped = time.time()
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(20) == 0, "SIGTERM while a station waits for a scan: status 0")
            check(time.time() - stopped < 5, "the drain waited for a scan")
        finally:
            run.stop()
        lines = [json.loads(l) for l in read_record(record)]
        check([l["unit_serial"] for l in lines] == ["SN-1", "SN-2"], "the lines: %r" % lines)
    for d in (sim, scanner):
        d.close()


CASES = [
    hook_gets_the_line_its_facts_and_its_arguments,
    hooks_that_fail_hang_flood_or_read_nothing,
    hook_queue_keeps_one_waiting_and_a_drain_waits,
    hook_argument_errors,
    unit_serials_from_a_scanner,
    scanner_checks_and_waits,
    require_scan_waits_for_each_units_scan,
]


if __name__ == "__main__":
    sys.exit(h.main(CASES))
