#!/usr/bin/env python3
"""zepran's station mode at the bench, end to end in real time: the result
hook (--on-attempt) on zepran-devsim's pseudo-terminals.

Usage: e2e_bench.py CASE --zepran PATH --devsim PATH --source DIR
       e2e_bench.py --list
Each CASE is one CTest test; it exits 0 when every check held. --list prints
the cases, one a line, for CMake to make one test of each."""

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
    with open(path, "rb") as f:
        return f.read().splitlines(keepends=True)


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
                "ZEPRAN_ADAPTER_SERIAL": ""}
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
            ("fails", "exit 3", r"failed \(exit status 3\)$"),
            ("crashes", "kill -SEGV $$", r"ended by signal 11 \(Segmentation fault\)$"),
            ("hangs", "sleep 60 & echo $! > \"$OUT\"; wait", r"took longer than 1 s \(--hook-timeout\) and was killed$"),
            ("floods", "yes flood | head -c 20000000; yes flood | head -c 20000000 >&2; : > \"$OUT\"", None),
            ("reads nothing", "exit 0", None),
            ("closes its input", "exec 0<&-; sleep 0.2; : > \"$OUT\"", None),
        ]
        for name, body, notice in cases:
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
        run = None
        os.environ["OUT"] = ran
        try:
            run = h.zepran("--port", sim.path, "--record", record, "--on-attempt", hook, "--hook-timeout", "30")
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
            del os.environ["OUT"]
            if run:
                run.stop()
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


CASES = [
    hook_gets_the_line_its_facts_and_its_arguments,
    hooks_that_fail_hang_flood_or_read_nothing,
    hook_queue_keeps_one_waiting_and_a_drain_waits,
    hook_argument_errors,
]


if __name__ == "__main__":
    sys.exit(h.main(CASES))
