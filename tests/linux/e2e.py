#!/usr/bin/env python3
"""zepran end to end on Linux, in real time: against zepran-devsim on a
pseudo-terminal, against its built-in simulator, on a terminal and in a log,
and against ports that can never serve.

Usage: e2e.py CASE --zepran PATH --devsim PATH --source DIR
       e2e.py --list
Each CASE is one CTest test; it exits 0 when every check held. --list prints
the cases, one a line, for CMake to make one test of each."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import e2e_harness as h

from e2e_harness import (Failure, check, matches, describe, expect_in_order, Program, DevSim, zepran,
                         OnTerminal, ABOUT, SLOT_LINES, FIRST_SLOT_LINE, SUPPORTED_DEVICES, ID_LINE,
                         PROGRESS)


# ---- Cases: against zepran-devsim ------------------------------------------------

def full_update_texts():
    return (["USB adapter o.k.", "Device searching...", "Device detected.", ID_LINE,
             FIRST_SLOT_LINE, ""] +
            [re.compile(r"^Programming, please wait \(  0%\)$"),
             re.compile(r"^Programming, please wait \(100%\)$")] +
            [ID_LINE, "", "Update done o.k.", "Disconnect device please."])


def check_log_format(run):
    """Plain lines for a log: no terminal control, each percentage once,
    rising."""
    check(b"\x1b" not in run.raw and b"\r" not in run.raw, "terminal control in the log output")
    percents = [int(PROGRESS.match(l).group(1)) for l in run.lines if PROGRESS.match(l)]
    check(percents, "no progress lines")
    check(percents == sorted(set(percents)), "progress lines repeated or out of order: %s" % percents)
    check(percents[0] == 0 and percents[-1] == 100, "progress from %s to %s" % (percents[0], percents[-1]))
    # The progress step passes two or three percentages per record of the 41;
    # a log prints only where each burst ends (a line or two more on a busy
    # machine), not every percentage.
    check(len(percents) <= 60, "%d progress lines, bursts not taken together: %s" % (len(percents), percents))


def full_update():
    sim = DevSim()
    try:
        run = zepran("--once", "--port", sim.path)
        code = run.wait_exit(90)
        check(code == 0, "exit %s, wanted 0:\n%s" % (code, run.text()))
        expect_in_order(run.lines, full_update_texts(), "full update")
        check_log_format(run)
        check(not any("Failed" in l for l in run.lines), "a setting failed on the pseudo-terminal")
        # The device took the image: the next run finds it up to date.
        again = zepran("--once", "--port", sim.path)
        code = again.wait_exit(60)
        check(code == 122, "second run exit %s, wanted 122:\n%s" % (code, again.text()))
        expect_in_order(again.lines, ["Device detected.", FIRST_SLOT_LINE, "Device is up to date",
                                      "Update error. Try again please."], "second run")
    finally:
        sim.close()


def echoless_line():
    sim = DevSim("--noecho")
    try:
        run = zepran("--once", "--port", sim.path)
        code = run.wait_exit(90)
        check(code == 0, "exit %s, wanted 0:\n%s" % (code, run.text()))
        expect_in_order(run.lines, full_update_texts(), "update without echo")
    finally:
        sim.close()


def unsupported_device():
    sim = DevSim("--unsupported")
    try:
        run = zepran("--once", "--port", sim.path)
        code = run.wait_exit(60)
        check(code == 121, "exit %s, wanted 121:\n%s" % (code, run.text()))
        check(not any(PROGRESS.match(l) for l in run.lines), "an unsupported device was programmed")
        expect_in_order(run.lines, [
            ID_LINE, "Error: No update data found", "Unsupported device",
            "  Firmware for your device is not included.",
            re.compile(r"^  Your device: \(\d{5}:\d{5}\) H:[0-9A-F]{4} B:[0-9A-F]{4} S:[0-9A-F]{4}$"),
            "", "  Supported devices:"], "unsupported device")
        # The box lists the shipped catalogue's devices, as they are, right
        # after the blank line below the device.
        supported = run.lines.index("  Supported devices:")
        block = run.lines[supported:supported + len(SUPPORTED_DEVICES) + 2]
        check(block == SUPPORTED_DEVICES + ["", "Update error. Try again please."],
              "the supported devices:\n%s\nwanted:\n%s" % ("\n".join(block), "\n".join(SUPPORTED_DEVICES)))
        your = [l for l in run.lines if l.startswith("  Your device: ")][0]
        ident = [l for l in run.lines if ID_LINE.match(l)][0]
        check(your[len("  Your device: "):] == ident[len("ID "):], "the block names another device")
    finally:
        sim.close()


def device_up_to_date():
    sim = DevSim("--uptodate")
    try:
        run = zepran("--once", "--port", sim.path)
        code = run.wait_exit(60)
        check(code == 122, "exit %s, wanted 122:\n%s" % (code, run.text()))
        expect_in_order(run.lines, ["Device detected.", ID_LINE, FIRST_SLOT_LINE, "Device is up to date",
                                    "Update error. Try again please."], "up to date")
        check(not any(PROGRESS.match(l) for l in run.lines), "an up-to-date device was programmed")
    finally:
        sim.close()


def simulator_gone_while_programming():
    link = os.path.join(tempfile.mkdtemp(prefix="zepran-e2e-"), "device")
    sim = DevSim("--link", link)
    run = zepran("--port", link)
    try:
        at = run.wait_line(re.compile(r"^Programming, please wait \( *[1-9]\d%\)$"), 60)
        sim.close()  # mid-programming: the pseudo-terminal and the link go away
        gone = run.wait_line("Error_flash_prog_1 !!!", 30, at)
        run.wait_line("Update error. Try again please.", 10, gone)
        waiting = run.wait_line("Insert USB adapter please.", 20, gone)
        sim = DevSim("--link", link)  # back, with a fresh device
        back = run.wait_line("USB adapter o.k.", 20, waiting)
        done = run.wait_line("Disconnect device please.", 90, back)
        expect_in_order(run.lines[back:], full_update_texts(), "the update after the return")
        sim.signal(signal.SIGUSR1)  # the device is unplugged: the question follows
        run.wait_line("Update another device? [y/N] No", 30, done)
        code = run.wait_exit(10)
        check(code == 0, "exit %s, wanted 0:\n%s" % (code, run.text()))
    finally:
        run.stop()
        sim.close()


def yes_for_every_device():
    sim = DevSim()
    run = zepran("--yes", "--port", sim.path)
    try:
        first = run.wait_line("Disconnect device please.", 90)
        sim.signal(signal.SIGUSR1)
        asked = run.wait_line("Update another device? [y/N] Yes", 30, first)
        # No device for a while: the reconnect prompt turns its spinner, and
        # the log gets it once, not twice a second.
        run.wait_line(re.compile(r"^Reconnect device please\. \(.\)$"), 10, asked)
        time.sleep(2)
        sim.signal(signal.SIGUSR2)  # the next device
        second = run.wait_line("Disconnect device please.", 90, asked)
        prompts = [l for l in run.lines[asked:second] if l.startswith("Reconnect device please.")]
        check(len(prompts) == 1, "the reconnect prompt was logged %d times" % len(prompts))
        ids = [l for l in run.lines[asked:second] if ID_LINE.match(l)]
        first_ids = [l for l in run.lines[:first] if ID_LINE.match(l)]
        check(ids and first_ids and ids[0] != first_ids[0], "the second update did not reach a new device")
        run.proc.send_signal(signal.SIGTERM)
        code = run.wait_exit(10)
        check(code == 143, "exit %s after SIGTERM, wanted 143" % code)
    finally:
        run.stop()
        sim.close()


# ---- Cases: the command line ---------------------------------------------------------

def argument_errors():
    bad = [["--bogus"], ["-x"], ["extra"], ["--port"], ["--port="], ["--port", "--once"],
           ["--simulate=nothing"], ["--simulate", "noecho"], ["--yes", "--once"],
           ["--port", "/dev/null", "--simulate"], ["--about", "--once"], ["--help", "--version"],
           ["--yes=1"], ["--once", "--once"], ["--version", "extra"]]
    for argv in bad:
        p = subprocess.run([h.ARGS.zepran] + argv, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=10)
        err = p.stderr.decode("latin-1")
        check(p.returncode == 2, "%s: exit %s, wanted 2" % (argv, p.returncode))
        check(p.stdout == b"", "%s: printed on stdout: %r" % (argv, p.stdout))
        check(err.count("\n") == 1 and err.endswith("\n") and err.startswith("zepran: "),
              "%s: not a one-line message: %r" % (argv, err))


def about_and_version():
    p = subprocess.run([h.ARGS.zepran, "--about"], capture_output=True, timeout=10)
    check(p.returncode == 0, "--about exit %s" % p.returncode)
    expected = ABOUT + ["Firmware update:"] + ["  " + line for line in SLOT_LINES]
    got = p.stdout.decode("latin-1").splitlines()
    check(got == expected, "--about printed:\n%s\nwanted:\n%s" % ("\n".join(got), "\n".join(expected)))
    p = subprocess.run([h.ARGS.zepran, "--version"], capture_output=True, timeout=10)
    check(p.returncode == 0 and p.stdout.decode() == ABOUT[0] + "\n", "--version: %r" % p.stdout)
    # The short forms, for zepran and zepran-devsim alike.
    for program, long, short in ((h.ARGS.zepran, "--version", "-V"), (h.ARGS.zepran, "--help", "-h"),
                                 (h.ARGS.devsim, "--version", "-V"), (h.ARGS.devsim, "--help", "-h")):
        a = subprocess.run([program, long], capture_output=True, timeout=10)
        b = subprocess.run([program, short], capture_output=True, timeout=10)
        check(a.returncode == 0 and b.returncode == 0 and a.stdout == b.stdout and a.stdout,
              "%s %s and %s differ: %r %r" % (program, long, short, a.stdout[:80], b.stdout[:80]))
    p = subprocess.run([h.ARGS.devsim, "--version"], capture_output=True, timeout=10)
    check(p.stdout.decode() == "zepran-devsim (%s)\n" % ABOUT[0], "zepran-devsim --version: %r" % p.stdout)


def help_scenarios():
    text = subprocess.run([h.ARGS.zepran, "--help"], capture_output=True, timeout=10, check=True).stdout
    text = text.decode("latin-1")
    block = text[text.index("SCENARIO is one of:"):]
    names = re.findall(r"^ {20,}([a-z]+) {2,}\S", block, re.M)
    required = {"default", "noecho", "bridge", "uptodate", "unsupported", "flaky"}
    check(required <= set(names), "scenarios in --help: %s" % names)
    return text, names


def every_scenario_in_help_runs_and_ctrl_c_ends_it():
    text, names = help_scenarios()
    for word in ["--port", "--simulate", "--yes", "--once", "--about", "--version", "121", "122", "201"]:
        check(word in text, "--help does not mention %s" % word)
    for name in names:
        run = zepran("--simulate=" + name)
        try:
            run.wait_line(re.compile(r"^(USB adapter o\.k\.|Insert USB adapter please\.)$"), 10)
            run.proc.send_signal(signal.SIGINT)
            code = run.wait_exit(5)
            check(code == 130, "--simulate=%s: exit %s after SIGINT, wanted 130" % (name, code))
        finally:
            run.stop()


def make_run_answers_no():
    """The README's run command with no terminal on stdin."""
    run = zepran("--simulate")
    try:
        code = run.wait_exit(120)
        check(code == 0, "exit %s, wanted 0:\n%s" % (code, run.text()))
        expect_in_order(run.lines, full_update_texts() + ["Update another device? [y/N] No"], "make run")
        check(run.lines[-1] == "Update another device? [y/N] No", "the question is not the end")
        check_log_format(run)
    finally:
        run.stop()


def devsim_options():
    p = subprocess.run([h.ARGS.devsim, "--help"], capture_output=True, timeout=10)
    text = p.stdout.decode("latin-1")
    check(p.returncode == 0 and "break" in text and "--bridge" in text, "zepran-devsim --help:\n" + text)
    options = [o for o in re.findall(r"^  (--[a-z]+)  ", text, re.M) if o not in ("--help", "--link")]
    check(len(options) >= 5, "scenario options in zepran-devsim --help: %s" % options)
    for option in options:
        DevSim(option).close()
    p = subprocess.run([h.ARGS.devsim, "--late"], capture_output=True, timeout=10)
    check(p.returncode == 2 and p.stderr.count(b"\n") == 1, "a scenario devsim lacks was taken")


def devsim_device_numbers():
    """zepran-devsim numbers its devices from --first-number, or else from the
    clock, so that a later run does not repeat the numbers of an earlier one;
    each next device counts on by two."""
    def identity(sim):
        run = zepran("--once", "--port", sim.path)
        check(run.wait_exit(90) == 0, "update:\n" + run.text())
        return [l for l in run.lines if ID_LINE.match(l)][0]

    sim = DevSim("--first-number", "2024:1")
    try:
        check(identity(sim).startswith("ID (02024:00001) "), "the first device")
        sim.signal(signal.SIGUSR1)
        sim.signal(signal.SIGUSR2)
        time.sleep(0.2)
        check(identity(sim).startswith("ID (02024:00003) "), "the next device")
    finally:
        sim.close()
    seen = []
    for _ in range(2):
        sim = DevSim()
        try:
            m = ID_LINE.match(identity(sim))
            seen.append(int(m.group(1)) << 16 | int(m.group(2)))
        finally:
            sim.close()
    check(seen[0] != seen[1], "two runs of zepran-devsim gave one number: %s" % seen)
    for bad in ("2024", "70000:1", "1:-1", "a:b", "1:2:3"):
        p = subprocess.run([h.ARGS.devsim, "--first-number", bad], capture_output=True, timeout=10)
        check(p.returncode == 2 and p.stderr.count(b"\n") == 1, "--first-number %s: status %d" % (bad, p.returncode))


def trace_of_a_single_update():
    """--trace FILE: the update's trace, whole; a folder or a FILE that
    cannot be made is refused before the adapter is touched."""
    sim = DevSim()
    with tempfile.TemporaryDirectory() as d:
        try:
            trace = os.path.join(d, "line.trace")
            run = zepran("--once", "--port", sim.path, "--trace", trace)
            check(run.wait_exit(90) == 0, "update:\n" + run.text())
            lines = open(trace).read().splitlines()
            check(lines[0] == "# zepran line trace, format 2" and lines[3] == "# station " + sim.path,
                  "header %r" % lines[:4])
            body = [l for l in lines if not l.startswith("# ")]
            check(all(re.match(r"^\d+ [a-z_]+( |$)", l) for l in body), "not every line is a trace line")
            utc = r" utc \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"
            check(all(re.search(utc, l) for l in body if re.match(r"^\d+ event ", l)), "an event line without its UTC")
            begun = [l for l in body if re.match(r"^\d+ attempt record_id [0-9a-f]{32} station \"%s\"%s" % (
                re.escape(sim.path), utc), l)]
            check(len(begun) == 1, "attempt lines %r" % [l for l in body if " attempt " in l])
            check(any(re.search(r" event attempt_ended result 0 cause none" + utc, l) for l in body), "no attempt_ended")
            check(body[-1].endswith(" trace_closed"), "the trace is not closed: %r" % body[-1])
        finally:
            sim.close()
        for path, status, text in ((d, 2, "is a folder"), (os.path.join(d, "no", "t"), 1, "cannot be opened")):
            p = subprocess.run([h.ARGS.zepran, "--simulate", "--once", "--trace", path], capture_output=True, timeout=10)
            err = p.stderr.decode()
            check(p.returncode == status and text in err and err.count("\n") == 1 and not p.stdout,
                  "--trace %s: status %d, %r, %r" % (path, p.returncode, err, p.stdout[:200]))


STATS_FIGURE = re.compile(r"^\s+(\S.*?):\s+(-?\d+\.\d+|-)(?: (s|ms|%))?(?:   (.*))?$")
STATS_LABELS = [
    ("wall time", "s"), ("line busy", "s"), ("device busy", "s"), ("floor", "s"),
    ("wall time / floor", None), ("pauses", "s"), ("rests after exchanges", "s"),
    ("break pulses", "s"), ("rests after a break", "s"), ("detection turns", "s"),
    ("probes between tries", "s"), ("unanswered tries", "s"), ("floor + pauses", "s"),
    ("overhead beyond pauses", "%"), ("CPU time", "s"), ("CPU share of one core", "%"),
    ("detection", "ms"), ("disconnect wait", "ms"),
]


def stats_report():
    """--stats: the figures block after a whole update, every figure in its
    place and consistent with the others (no timing is judged here)."""
    for argv in (["--stats"], ["--stats=1", "--simulate"], ["--port", "/dev/null", "--stats"],
                 ["--simulate", "--stats", "--stats"]):
        p = subprocess.run([h.ARGS.zepran] + argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        check(p.returncode == 2 and p.stdout == b"" and p.stderr.count(b"\n") == 1,
              "%s: exit %s, stderr %r" % (argv, p.returncode, p.stderr))
    run = zepran("--simulate", "--stats")
    try:
        code = run.wait_exit(120)
    finally:
        run.stop()
    check(code == 0, "exit %s, wanted 0:\n%s" % (code, run.text()))
    expect_in_order(run.lines, full_update_texts() + ["Update another device? [y/N] No"], "the update")
    header = run.lines.index("Statistics of the first update (--stats):")
    check(header > run.lines.index("Update another device? [y/N] No"), "the figures come before the end")
    figures = {}
    for line in run.lines[header + 1:]:
        m = STATS_FIGURE.match(line)
        check(m, "not a figure line: %r" % line)
        figures[m.group(1).strip()] = (m.group(2), m.group(3), m.group(4) or "")
    check([l for l, _ in STATS_LABELS] == list(figures), "figures %s, wanted %s" % (
        list(figures), [l for l, _ in STATS_LABELS]))
    for label, unit in STATS_LABELS:
        value, got_unit, _ = figures[label]
        check(value != "-" and got_unit == unit, "%s: %r %r, wanted a number in %s" % (label, value, got_unit, unit))

    def number(label):
        return float(figures[label][0])

    def count_times(label):
        m = re.match(r"^(\d+) x (\d+) ms$", figures[label][2])
        check(m, "%s: no count in %r" % (label, figures[label][2]))
        return int(m.group(1)), int(m.group(2))

    check(abs(number("floor") - number("line busy") - number("device busy")) <= 0.002, "floor is not line + device")
    parts = ["rests after exchanges", "break pulses", "rests after a break", "detection turns",
             "probes between tries", "unanswered tries"]
    check(abs(number("pauses") - sum(number(p) for p in parts)) <= 0.004, "the pauses do not add up")
    for label in parts[:-1]:
        count, ms = count_times(label)
        check(abs(number(label) - count * ms / 1000.0) <= 0.0005, "%s: %s is not %d x %d ms" % (
            label, number(label), count, ms))
    # One device on an echoing line: two break pulses with one rest after the
    # second, at least four detection turns, no probe between tries, and the
    # three tries of the bridge request that an ordinary device leaves unanswered.
    check(count_times("break pulses")[0] == 2 and count_times("rests after a break")[0] == 1,
          "breaks: %s, %s" % (figures["break pulses"], figures["rests after a break"]))
    check(count_times("detection turns")[0] >= 4 and count_times("probes between tries")[0] == 0,
          "probes: %s, %s" % (figures["detection turns"], figures["probes between tries"]))
    check(figures["unanswered tries"][2].startswith("3,") and abs(number("unanswered tries") - 4.5) <= 0.0005,
          "unanswered tries: %s" % (figures["unanswered tries"],))
    wall, required = number("wall time"), number("floor + pauses")
    check(required <= number("floor") + number("pauses") + 0.002, "floor + pauses exceeds their sum")
    overhead = (wall / required - 1.0) * 100.0
    check(abs(overhead - number("overhead beyond pauses")) <= 0.02, "overhead %s is not wall / required - 1" % (
        figures["overhead beyond pauses"],))


# ---- Cases: on a terminal ------------------------------------------------------------------

def terminal_pane_in_place():
    term = OnTerminal([h.ARGS.zepran, "--simulate=uptodate", "--once"])
    code = term.wait_exit(60)
    check(code == 122, "exit %s, wanted 122" % code)
    lines = term.screen.lines()
    expected = ["USB adapter o.k.", "Device searching...", "Device detected.", ID_LINE,
                FIRST_SLOT_LINE, "Device is up to date", "Update error. Try again please."]
    top = lines.index("USB adapter o.k.")
    for offset, pattern in enumerate(expected):
        check(matches(pattern, lines[top + offset]), "row %d is %r, wanted %r:\n%s" % (
            top + offset, lines[top + offset], describe(pattern), "\n".join(lines)))
    check(lines.count("Device searching...") == 1, "pane rows repeated on the screen")
    check(term.screen.scrolled == 0, "the screen scrolled %d lines" % term.screen.scrolled)
    check(b"\x1b[2J" not in term.raw, "the screen was cleared")
    term.check_restored()


def terminal_ctrl_c_restores():
    term = OnTerminal([h.ARGS.zepran, "--simulate"])
    term.wait_screen("Device searching...", 20)
    term.type(b"\x03")
    code = term.wait_exit(5)
    check(code == 130, "exit %s after Ctrl-C, wanted 130" % code)
    term.check_restored()


def terminal_question_on_the_keyboard():
    sim = DevSim()
    term = OnTerminal([h.ARGS.zepran, "--port", sim.path])
    try:
        term.wait_screen("Disconnect device please.", 90)
        term.type(b"y")  # typed before the question: must not answer it
        sim.signal(signal.SIGUSR1)
        term.wait_screen("Update another device? [y/N]", 30)
        term.pump(0.5)
        check(term.proc.poll() is None and "Update another device? [y/N] Yes" not in term.screen.lines(),
              "a key typed before the question answered it")
        term.type(b"y")
        term.wait_screen("Update another device? [y/N] Yes", 5)
        sim.signal(signal.SIGUSR2)
        deadline = time.time() + 90
        while time.time() < deadline and term.screen.lines().count("Disconnect device please.") < 2:
            term.pump(0.2)
        check(term.screen.lines().count("Disconnect device please.") == 2,
              "no second update:\n" + "\n".join(term.screen.lines()))
        sim.signal(signal.SIGUSR1)
        deadline = time.time() + 30
        while time.time() < deadline and "Update another device? [y/N]" not in term.screen.lines():
            term.pump(0.2)
        term.type(b"\r")  # Enter takes the default, No
        code = term.wait_exit(10)
        check(code == 0, "exit %s after No, wanted 0" % code)
        lines = term.screen.lines()
        check("Update another device? [y/N] No" in lines, "the answer No is not shown")
        ids = [l for l in lines if ID_LINE.match(l)]
        check(len(set(ids)) == 2, "two devices expected on the screen: %s\n%s" % (ids, "\n".join(lines)))
        check(term.screen.scrolled == 0, "the screen scrolled")
        term.check_restored()
    finally:
        if term.proc.poll() is None:
            term.proc.kill()
        sim.close()



# ---- Cases: ports that can never serve, a second program, signals ----------------------

PORT_REFUSED = 4


def refused_once(path, reason, env=None, prefix=()):
    """zepran --once --port PATH: ends at once with status 4, naming the path
    and the reason in the log and in one line on stderr."""
    p = subprocess.run(list(prefix) + [h.ARGS.zepran, "--once", "--port", path], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=20, env=env)
    out, err = p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
    shown = path if len(path) < 200 else path[:200]
    check(p.returncode == PORT_REFUSED, "%r: exit %s, wanted %d:\n%s%s" % (shown, p.returncode, PORT_REFUSED,
                                                                        out, err))
    check(err.startswith("zepran: port %s: %s" % (path, reason)) and err.count("\n") == 1,
          "%r: stderr %r, wanted the path and %r" % (shown, err[:300], reason))
    line = "Port %s: %s" % (path, reason)
    if len(line) > 259:  # the pane's line keeps the path's start and end
        logged = [l for l in out.splitlines() if l.startswith("Port " + path[:100]) and
                  (path[-100:] + ": " + reason) in l]
        check(len(logged) == 1 and len(logged[0]) <= 259, "%r: the log does not show the reason:\n%s" % (
            shown, out[:600]))
    else:
        check(line in out.splitlines(), "%r: the log does not show the reason:\n%s" % (shown, out[:600]))
    return out, err


@contextlib.contextmanager
def scratch_dir():
    d = tempfile.mkdtemp(prefix="zepran-e2e-")
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)


def symlink_chain(d, target, length):
    """`length` symbolic links, each to the next, the last to `target`; the first's path."""
    at = target
    for i in range(length):
        link = os.path.join(d, "link%d" % i)
        os.symlink(at, link)
        at = link
    return at


def ports_that_can_never_serve():
    """/dev/null, a regular file, a FIFO, a directory, the pseudo-terminal
    multiplexer, a symbolic link loop, a long symbolic link chain and a path
    too long: each refused with its reason, never waited for; none is opened
    (a FIFO opened would block the program, or be seen by a reader)."""
    with scratch_dir() as d:
        regular = os.path.join(d, "file")
        open(regular, "w").close()
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        os.symlink("loop-b", os.path.join(d, "loop-a"))
        os.symlink("loop-a", os.path.join(d, "loop-b"))
        chain = symlink_chain(d, regular, 30)
        too_long = os.path.join(d, *(["x" * 200] * 21))
        table = [
            ("/dev/null", "not a terminal (a character device of the mem subsystem)"),
            (regular, "not a terminal (a regular file)"),
            (fifo, "not a terminal (a FIFO)"),
            (d, "not a terminal (a directory)"),
            ("/dev/ptmx", "not a terminal (the pseudo-terminal multiplexer)"),
            (os.path.join(d, "loop-a"), "too many levels of symbolic links"),
            (chain, "not a terminal (a regular file)"),
            (too_long, "path too long"),
        ]
        for path, reason in table:
            refused_once(path, reason)
        # Without --once the program goes on, shows the reason once, and takes
        # the port once something usable is there.
        sim = DevSim()
        run = zepran("--port", regular)
        try:
            run.wait_line("Port %s: not a terminal (a regular file)" % regular, 10)
            time.sleep(1)
            check(run.proc.poll() is None, "the program ended on a refused port without --once")
            os.unlink(regular)
            os.symlink(sim.path, regular)
            run.wait_line("USB adapter o.k.", 10)
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(5) == 143, "SIGTERM did not end it with 143")
            shown = [l for l in run.lines if l.startswith("Port ")]
            check(len(shown) == 1, "the reason was logged %d times" % len(shown))
            check(run.stderr.count("not a terminal") == 1, "stderr: %r" % run.stderr)
        finally:
            run.stop()
            sim.close()


def long_path_and_long_symlink_chain():
    """A port path of more than 255 bytes and a chain of 35 symbolic links are
    used whole: with another device at the path cut to 255 bytes, the update
    reaches the named one."""
    sim = DevSim()
    decoy = DevSim("--uptodate")
    try:
        with scratch_dir() as d:
            deep = os.path.join(d, "a" * 150)
            os.mkdir(deep)
            path = os.path.join(deep, "b" * 200)
            check(len(path) > 255, "path not long enough")
            os.symlink(symlink_chain(d, sim.path, 35), path)
            os.symlink(decoy.path, path[:255])
            run = zepran("--once", "--port", path)
            code = run.wait_exit(90)
            check(code == 0, "exit %s, wanted 0 (122 is the device at the cut path):\n%s" % (code, run.text()))
            expect_in_order(run.lines, full_update_texts(), "update through the long path")
    finally:
        sim.close()
        decoy.close()


def two_updaters_on_one_pty():
    """The port is locked by device number for the whole run, also while the
    adapter is closed between devices: a second program, by the same path or
    another one, finds it in use and names the holder; once the first ends,
    a waiting second takes the port."""
    sim = DevSim()
    with scratch_dir() as d:
        other_path = os.path.join(d, "same-port")
        os.symlink(sim.path, other_path)
        first = zepran("--yes", "--port", sim.path)
        second = None
        try:
            first.wait_line("USB adapter o.k.", 10)
            in_use = "in use by another program (process %d)" % first.proc.pid
            refused_once(other_path, in_use)
            first.wait_line("Disconnect device please.", 60)
            sim.signal(signal.SIGUSR1)  # unplugged: the adapter is closed and reopened
            first.wait_line("Update another device? [y/N] Yes", 30)
            refused_once(sim.path, in_use)
            second = zepran("--port", sim.path)
            second.wait_line("Port %s: %s" % (sim.path, in_use), 10)
            first.proc.send_signal(signal.SIGTERM)
            check(first.wait_exit(5) == 143, "the first did not end with 143")
            check(not any(l.startswith("Port ") for l in first.lines), "the first was refused its port")
            second.wait_line("USB adapter o.k.", 10)
            second.proc.send_signal(signal.SIGTERM)
            check(second.wait_exit(5) == 143, "the second did not end with 143")
        finally:
            first.stop()
            if second:
                second.stop()
            sim.close()


def signals_with_a_full_pipe_as_stdout():
    """stdout a pipe nobody reads: SIGTERM, SIGINT and SIGHUP still end the
    program within a generous bound (300 ms is the aim), with 143, 130, 129,
    and the update stops: the device has not taken the image."""
    for sig, status in [(signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129)]:
        sim = DevSim()
        r, w = h.full_pipe()
        proc = subprocess.Popen([h.ARGS.zepran, "--port", sim.path], stdin=subprocess.DEVNULL, stdout=w,
                                stderr=subprocess.DEVNULL)
        os.close(w)
        try:
            time.sleep(2.5)  # detected and programming by now (about 5 s in all on a pseudo-terminal)
            check(proc.poll() is None, "ended before the signal: %s" % proc.returncode)
            sent = time.monotonic()
            proc.send_signal(sig)
            try:
                code = proc.wait(5)
            except subprocess.TimeoutExpired:
                raise Failure("%s not acted on within 5 s with stdout blocked" % sig.name)
            took = time.monotonic() - sent
            check(code == status, "%s: exit %s, wanted %d" % (sig.name, code, status))
            check(took < 1.0, "%s: took %.2f s to end with stdout blocked" % (sig.name, took))
            if sig == signal.SIGTERM:
                again = zepran("--once", "--port", sim.path)
                code = again.wait_exit(90)
                check(code == 0, "after the signal the device was not left to update (exit %s):\n%s" % (
                    code, again.text()))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(r)
            sim.close()


def permission_denied_as_an_ordinary_user():
    """As nobody (CI runs as root, which opens anything): a port the user may
    not open is refused with the hint; without --once the program takes it
    once the permission is fixed."""
    sim = DevSim()
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    try:
        # Root's lock file left by an earlier program killed on this pseudo-terminal
        # would be refused to the ordinary user.
        if os.path.lexists(lock_path_of(sim.path)):
            os.unlink(lock_path_of(sim.path))
        os.chmod(sim.path, 0o600)
        _, err = refused_once(sim.path, "permission denied", prefix=nobody)
        check("(install the package's udev rule, or add yourself to the dialout group and log in again)" in err,
              "no hint: %r" % err)
        run = Program(nobody + [h.ARGS.zepran, "--port", sim.path])
        try:
            run.wait_line("Port %s: permission denied" % sim.path, 10)
            run.wait_line("install the package's udev rule, or add yourself to the dialout group and log in again", 2)
            os.chmod(sim.path, 0o666)
            run.wait_line("USB adapter o.k.", 10)
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(5) == 143, "SIGTERM did not end it with 143")
        finally:
            run.stop()
    finally:
        sim.close()


def final_record_not_acknowledged():
    """A device that never answers the final record: with --once the run
    ends with 3, not with 2 (wrong arguments)."""
    sim = DevSim("--no-final-ack")
    try:
        run = zepran("--once", "--port", sim.path)
        code = run.wait_exit(90)
        check(code == 3, "exit %s, wanted 3:\n%s" % (code, run.text()))
        expect_in_order(run.lines, [re.compile(r"^Programming, please wait \(100%\)$"), ID_LINE,
                                    "Update error. Try again please."], "final record unanswered")
        check("Update done o.k." not in run.lines, "an unacknowledged update was reported done")
    finally:
        sim.close()


def devsim_faults_end_with_their_status():
    """A device that never answers the identity request, and one whose flash
    never takes a record: with --once the run ends with 7 and with 201, and
    the record was refused half-way through the image."""
    for option, status, texts in (
            ("--noidentity", 7, ["Device detected.", "Error_GetDeviceInfo !!!", "Update error. Try again please."]),
            ("--badrecord", 201, [ID_LINE, FIRST_SLOT_LINE, "Error_flash_prog_1 !!!", "Update error. Try again please."])):
        sim = DevSim(option)
        try:
            run = zepran("--once", "--port", sim.path)
            code = run.wait_exit(90)
            check(code == status, "%s: exit %s, wanted %d:\n%s" % (option, code, status, run.text()))
            expect_in_order(run.lines, texts, option)
            if option == "--badrecord":
                shown = [int(m.group(1)) for m in map(PROGRESS.match, run.lines) if m]
                check(shown and 30 <= max(shown) <= 70, "refused half-way through: %s" % shown)
        finally:
            sim.close()


def devsim_replugs_its_devices_and_draws_them_from_the_mix():
    """--replug-after: once the program only probes (its attempt over), the
    device goes and the next comes, numbered on; with --mix each is drawn
    with its fault. A wrong value of either is an argument error."""
    sim = DevSim("--replug-after", "5", "--mix", "3", "--mix-rates", "uptodate=100", "--first-number", "7:1")
    run = zepran("--port", sim.path)
    try:
        for number in (1, 3):
            run.wait_line("ID (00007:%05d) H:1A01 B:0207 S:0213" % number, 30)
            run.wait_line("Device is up to date", 5)
        first = run.lines.index("ID (00007:00001) H:1A01 B:0207 S:0213")
        second = run.lines.index("ID (00007:00003) H:1A01 B:0207 S:0213")
        check("Device searching..." in run.lines[first:second], "no new search for the next device:\n" + run.text())
        run.proc.send_signal(signal.SIGTERM)
        check(run.wait_exit(5) == 143, "SIGTERM did not end it with 143")
    finally:
        run.stop()
        sim.close()
    for args in (["--replug-after", "4"], ["--replug-after", "3601"], ["--replug-after", "5s"], ["--replug-after"],
                 ["--mix", "x"], ["--mix", "-1"], ["--mix", "4294967296"], ["--mix-rates", "flaky=5"],
                 ["--mix", "1", "--mix-rates", "bogus=5"], ["--mix", "1", "--mix-rates", "flaky=101"],
                 ["--mix", "1", "--bridge"], ["--mix", "1", "--no-final-ack"], ["--mix", "1", "--mix", "2"]):
        p = subprocess.run([h.ARGS.devsim] + args, capture_output=True, timeout=10)
        check(p.returncode == 2 and p.stderr.count(b"\n") == 1 and b"see zepran-devsim --help" in p.stderr,
              "%s: status %d, %r" % (args, p.returncode, p.stderr))


def own_output_unwritable():
    """--help, --about and --version to a full device: status 1, not 0."""
    with open("/dev/full", "wb") as full:
        for option in ["--help", "--about", "--version"]:
            p = subprocess.run([h.ARGS.zepran, option], stdout=full, stderr=subprocess.DEVNULL, timeout=10)
            check(p.returncode == 1, "%s > /dev/full: exit %s, wanted 1" % (option, p.returncode))


def exit_status_table_matches_readme():
    """The README's exit-status table and the one --help prints (both from the
    program's table) say the same, row by row."""
    readme = open(os.path.join(h.ARGS.source, "README.md"), encoding="utf-8").read()
    at = readme.index("**Exit status.**")
    rows = []
    for line in readme[at:].splitlines()[1:]:
        if not line.strip():
            if rows:
                break
            continue
        m = re.match(r"^\|\s*(\d+)\s*\|\s*(.*?)\s*\|$", line)
        if m:
            rows.append((int(m.group(1)), m.group(2).replace("`", "")))
    text = subprocess.run([h.ARGS.zepran, "--help"], capture_output=True, timeout=10).stdout.decode()
    block = text[text.index("Exit status:\n") + len("Exit status:\n"):]
    help_rows = []
    for line in block.splitlines():
        m = re.match(r"^  (\d+)\s+(.*)$", line)
        if m:
            help_rows.append([int(m.group(1)), m.group(2)])
        elif line.startswith("       ") and help_rows:
            help_rows[-1][1] += " " + line.strip()
    help_rows = [tuple(r) for r in help_rows]
    check(rows, "no exit-status rows in the README")
    check(rows == help_rows, "README:\n%s\n--help:\n%s" % ("\n".join(map(str, rows)), "\n".join(map(str, help_rows))))


def control_bytes_in_arguments():
    """Argument errors show control bytes escaped, never raw."""
    for argv in [["--bogus\x1b[2J"], ["extra\x07\x1b]0;title\x07"], ["--simulate=\x1b[31mred"],
                 ["--once", "--once\r"], [b"--\x9b6n".decode("latin-1")]]:
        p = subprocess.run([h.ARGS.zepran] + argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        check(p.returncode == 2, "%r: exit %s, wanted 2" % (argv, p.returncode))
        body = p.stderr[:-1]
        check(p.stderr.endswith(b"\n") and all(0x20 <= b < 0x7F for b in body),
              "%r: raw bytes in the message %r" % (argv, p.stderr))
        check(b"\\x" in body, "%r: nothing shown escaped: %r" % (argv, p.stderr))


def own_terminal_as_port():
    """The terminal the program runs in, as /dev/tty or by its own name, is
    refused and left as it was."""
    for port in ["/dev/tty", "{tty}"]:
        term = OnTerminal([h.ARGS.zepran, "--once", "--port", port])
        name = os.ttyname(term.slave) if port == "{tty}" else port
        code = term.wait_exit(10)
        check(code == PORT_REFUSED, "%s: exit %s, wanted 4" % (name, code))
        check(any(l.startswith("Port %s: the terminal this program runs in" % name) for l in term.screen.lines()),
              "%s: no reason shown:\n%s" % (name, "\n".join(term.screen.lines())))
        term.check_restored()


def process_state(pid):
    try:
        text = open("/proc/%d/stat" % pid).read()
    except OSError:
        return None
    return text[text.rindex(")") + 2]


def background_job_with_yes():
    """Started as a background job of a shell with job control: with --yes
    or --once it sets up no keyboard and runs on; without them (a question
    to ask) it is stopped by the terminal, which shows the setup is a real
    background job."""
    for options, runs_on in [(["--yes"], True), (["--once"], True), ([], False)]:
        # The shell stays in the foreground meanwhile (its wait would return
        # at a stop, and its exit hang up the job).
        command = "set -m; %s --simulate %s & echo PID $!; sleep 10" % (h.ARGS.zepran, " ".join(options))
        term = OnTerminal(["sh", "-c", command])
        try:
            deadline = time.time() + 5
            pid = None
            while pid is None and time.time() < deadline:
                term.pump(0.05)
                m = re.search(rb"PID (\d+)", term.raw)
                pid = int(m.group(1)) if m else None
            check(pid is not None, "no PID from the shell")
            term.pump(1.5)
            state = process_state(pid)
            if runs_on:
                check(state in ("R", "S"), "%s: state %r, wanted running" % (options, state))
                term.wait_screen("USB adapter o.k.", 5)
            else:
                check(state == "T", "%s: state %r, wanted stopped" % (options, state))
            os.kill(pid, signal.SIGKILL)
        finally:
            if term.proc.poll() is None:
                term.proc.kill()
                term.proc.wait()


# ---- Hostile conditions: descriptors, names, the lock, the simulator's link ----------------

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def lock_path_of(port):
    st = os.stat(port)
    return "/run/lock/zepran-tty-%d-%d.lock" % (os.major(st.st_rdev), os.minor(st.st_rdev))


def fd_target(pid, fd):
    return os.readlink("/proc/%d/fd/%d" % (pid, fd))


def closed_standard_descriptors():
    """A standard descriptor closed at the start gets /dev/null in its place
    before anything is opened, so that no file of the program's takes its
    number (the port's lock file keeps only its holder's pid); a closed
    stdout or stderr is output that cannot be written: status 1."""
    master, slave = os.openpty()  # a silent line: the check takes a detection window
    path = os.ttyname(slave)
    try:
        for fd in (0, 1, 2):
            run = subprocess.Popen([h.ARGS.zepran, "--check-adapter", "--port", path], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=lambda fd=fd: os.close(fd))
            try:
                time.sleep(1)  # opened, the echo looked for: in its detection window
                check(run.poll() is None, "fd %d closed: the check ended early (%s)" % (fd, run.returncode))
                check(fd_target(run.pid, fd) == "/dev/null", "fd %d: %s" % (fd, fd_target(run.pid, fd)))
                lock = open(lock_path_of(path)).read()
                check(lock == "%d\n" % run.pid, "fd %d closed: the lock file holds %r" % (fd, lock))
                code = run.wait(20)
            finally:
                if run.poll() is None:
                    run.kill()
                    run.wait()
            check(code == (5 if fd == 0 else 1), "fd %d closed: status %s" % (fd, code))
    finally:
        os.close(master)
        os.close(slave)
    for fd, status in ((0, 0), (1, 1), (2, 1)):
        p = subprocess.run([h.ARGS.zepran, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, preexec_fn=lambda fd=fd: os.close(fd), timeout=10)
        check(p.returncode == status, "--version with fd %d closed: status %s, wanted %d" % (fd, p.returncode,
                                                                                              status))


def port_not_there_is_named_while_waited_for():
    """--port naming nothing (yet): the pane says so before the adapter's own
    lines, and the program waits; once the port is there it is taken."""
    with scratch_dir() as d:
        path = os.path.join(d, "later")
        run = zepran("--port", path)
        sim = None
        try:
            i = run.wait_line("Port %s: not there; waiting for it" % path, 10)
            run.wait_line("USB adapter connection - Failed", 2, i)
            run.wait_line("Insert USB adapter please.", 2, i)
            sim = DevSim("--link", path)
            run.wait_line("USB adapter o.k.", 15, i)
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit(5) == 143, "SIGTERM did not end it with 143")
            check(run.stderr == "", "stderr %r: a port waited for is no error" % run.stderr)
            check(len([l for l in run.lines if l.startswith("Port ")]) == 1, "said more than once:\n%s" % run.text())
        finally:
            run.stop()
            if sim:
                sim.close()


def control_bytes_in_a_port_name_are_shown_escaped():
    """A port path with ESC and BEL: the pane's line and the message on
    stderr show them as \\xNN."""
    with scratch_dir() as d:
        path = os.path.join(d, "file\x1b]0;pwned\x07\x1b[2J")
        open(path, "w").close()
        shown = path.replace("\x1b", "\\x1B").replace("\x07", "\\x07")
        p = subprocess.run([h.ARGS.zepran, "--once", "--port", path], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=20)
        check(p.returncode == PORT_REFUSED, "status %s" % p.returncode)
        check(b"\x1b" not in p.stdout + p.stderr and b"\x07" not in p.stdout + p.stderr,
              "raw control bytes: %r %r" % (p.stdout, p.stderr))
        reason = "not a terminal (a regular file)"
        check(("Port %s: %s" % (shown, reason)).encode() in p.stdout.splitlines(), "the pane: %r" % p.stdout)
        check(p.stderr == ("zepran: port %s: %s\n" % (shown, reason)).encode(), "stderr %r" % p.stderr)


def lock_that_anyone_can_plant_keeps_the_port_in_use():
    """In /run/lock (mode 1777) an ordinary user makes a directory or a link
    at the port's lock path, or holds the lock with "1" written in it: the
    port counts as in use, root's zepran too, naming the lock's path or the
    holder the kernel names; nothing is programmed. A lock file nobody holds
    is refused to another user, with its owner, and taken over by root."""
    sim = DevSim()
    lock = lock_path_of(sim.path)
    target = tempfile.mkdtemp(prefix="zepran-e2e-")
    holder = None
    try:
        os.chmod(sim.path, 0o666)
        os.chmod(target, 0o777)
        if os.path.lexists(lock):
            os.unlink(lock)  # left by an earlier program killed on this pseudo-terminal
        for make, kind in ((["mkdir", lock], "a directory"),
                           (["ln", "-s", os.path.join(target, "x"), lock], "a symbolic link")):
            subprocess.run(NOBODY + make, check=True)
            reason = "in use: its lock %s is %s, not a regular file" % (lock, kind)
            refused_once(sim.path, reason)
            refused_once(sim.path, reason, prefix=NOBODY)
            (os.rmdir if kind == "a directory" else os.unlink)(lock)
        check(os.listdir(target) == [], "something was made through the link: %s" % os.listdir(target))

        script = ("import fcntl, os, sys, time\n"
                  "fd = os.open(%r, os.O_RDWR | os.O_CREAT, 0o644)\n"
                  "os.write(fd, b'1\\n')\n"
                  "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                  "print('held', flush=True)\n"
                  "time.sleep(60)\n") % lock
        holder = subprocess.Popen(NOBODY + [sys.executable, "-c", script], stdout=subprocess.PIPE)
        check(holder.stdout.readline() == b"held\n", "the holder did not take the lock")
        refused_once(sim.path, "in use by another program (process %d)" % holder.pid)
        holder.kill()
        holder.wait()

        # nobody's file, held by nobody now: root takes it over and updates.
        run = zepran("--once", "--port", sim.path)
        code = run.wait_exit(60)
        check(code == 0, "root over nobody's stale lock file: status %s:\n%s" % (code, run.text()))
        check(not os.path.lexists(lock), "the lock file was left behind")
        # root's file, held by nobody: refused to an ordinary user, with its owner.
        open(lock, "w").close()
        refused_once(sim.path, "in use: its lock %s belongs to root" % lock, prefix=NOBODY)
    finally:
        if holder and holder.poll() is None:
            holder.kill()
            holder.wait()
        if os.path.isdir(lock) and not os.path.islink(lock):
            os.rmdir(lock)
        elif os.path.lexists(lock):
            os.unlink(lock)
        shutil.rmtree(target, ignore_errors=True)
        sim.close()


def devsim_link_onto_a_file_is_refused():
    """zepran-devsim --link onto a file (or a folder, or a link elsewhere):
    refused, status 1, and nothing there or beside it removed."""
    with scratch_dir() as d:
        keep = os.path.join(d, "keep.txt")
        with open(keep, "w") as f:
            f.write("kept\n")
        with open(keep + ".new", "w") as f:
            f.write("kept too\n")
        folder = os.path.join(d, "folder")
        os.mkdir(folder)
        elsewhere = os.path.join(d, "elsewhere")
        os.symlink(keep, elsewhere)
        for path in (keep, folder, elsewhere):
            try:
                p = subprocess.run([h.ARGS.devsim, "--link", path], stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=5)
            except subprocess.TimeoutExpired:
                raise Failure("%s: zepran-devsim put its link there and ran" % path)
            check(p.returncode == 1, "%s: status %s" % (path, p.returncode))
            check(b"something else stands there" in p.stderr, "%s: stderr %r" % (path, p.stderr))
        check(open(keep).read() == "kept\n" and open(keep + ".new").read() == "kept too\n", "a file was changed")
        check(os.path.isdir(folder) and os.readlink(elsewhere) == keep, "the folder or the link was changed")
        check(sorted(os.listdir(d)) == ["elsewhere", "folder", "keep.txt", "keep.txt.new"], "left: %s" % os.listdir(d))


IOCTL = 16  # the system call's number on x86_64, as /proc/PID/task/TID/syscall gives it
TIOCSBRK = 0x5427


def port_calls(trace):
    """From an strace -f log of ioctl and write: (break on/off, or "write")
    on the port's descriptor, in order; the port is the one the break is
    set on."""
    # A call another thread's cut in two ("<unfinished ...>", "<... resumed>") counts by its first half.
    calls = [l for l in trace.splitlines() if re.search(r"ioctl\(\d+, TIOC[SC]BRK|write\(\d+,", l)]
    port = None
    for l in calls:
        m = re.search(r"ioctl\((\d+), TIOCSBRK", l)
        if m:
            port = m.group(1)
            break
    found = []
    for l in calls:
        m = re.search(r"(ioctl|write)\((\d+)(?:, (TIOC[SC]BRK))?", l)
        if m and m.group(2) == port:
            found.append(m.group(3) or "write")
    return found


def stop_during_the_break_pulse_turns_the_break_off():
    """SIGTERM while the break is on: the stop unwinds out of the pulse, and
    the break is turned off before the adapter is closed. Seen from outside
    with strace: the worker is held in its break-on call (a delay that
    strace adds to that one call) and SIGTERM sent meanwhile. A normal run's
    breaks stay as they are: on, then off, each time."""
    sim = DevSim()
    with scratch_dir() as d:
        try:
            dry = os.path.join(d, "dry.txt")
            p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=ioctl,write", "-o", dry, h.ARGS.zepran,
                                "--once", "--port", sim.path], stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=60)
            check(p.returncode == 0, "the run under strace: status %s" % p.returncode)
            trace = open(dry).read()
            breaks = [c for c in port_calls(trace) if c != "write"]
            check(breaks and breaks == ["TIOCSBRK", "TIOCCBRK"] * (len(breaks) // 2),
                  "a normal run's breaks: %s" % breaks)
            # Which ioctl of its thread the first break-on is: the one strace is to hold up.
            # strace pads the pid to five places: a pid of fewer digits is followed by more spaces.
            worker = re.search(r"^(\d+) +ioctl\(\d+, TIOCSBRK", trace, re.M).group(1)
            ioctls = [l for l in trace.splitlines() if l.split(" ", 1)[0] == worker and " ioctl(" in l]
            nth = 1 + next(i for i, l in enumerate(ioctls) if "TIOCSBRK" in l)
            for attempt in range(5):
                out = os.path.join(d, "held%d.txt" % attempt)
                run = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=ioctl,write", "-e",
                                        "inject=ioctl:delay_exit=150000:when=%d" % nth, "-o", out, h.ARGS.zepran,
                                        "--once", "--port", sim.path], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    pid, held, deadline = None, False, time.time() + 20
                    while not held and time.time() < deadline and run.poll() is None:
                        if pid is None:
                            kids = [int(t) for t in os.listdir("/proc") if t.isdigit() and
                                    open_ppid(int(t)) == run.pid]
                            pid = kids[0] if kids else None
                        for task in os.listdir("/proc/%d/task" % pid) if pid else []:
                            try:
                                call = open("/proc/%d/task/%s/syscall" % (pid, task)).read().split()
                            except OSError:
                                continue
                            if call[:1] == [str(IOCTL)] and int(call[2], 16) == TIOCSBRK:
                                os.kill(pid, signal.SIGTERM)
                                held = True
                                break
                        time.sleep(0.001)
                    check(held, "the break-on call was never seen held")
                    code = run.wait(20)
                finally:
                    if run.poll() is None:
                        run.kill()
                        run.wait()
                calls = port_calls(open(out).read())
                at = calls.index("TIOCSBRK")
                if "write" in calls[at:]:
                    continue  # the stop came after the pulse (a busy machine): not this case, again
                check(code == 143, "SIGTERM: status %s" % code)
                check(calls[at:] == ["TIOCSBRK", "TIOCCBRK"], "after the break-on: %s" % calls[at:])
                return
            raise Failure("the stop never came within the pulse in 5 runs")
        finally:
            sim.close()


def open_ppid(pid):
    try:
        return int(open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


# ---- The cases ------------------------------------------------------------------------

CASES = [
    full_update,
    echoless_line,
    unsupported_device,
    device_up_to_date,
    simulator_gone_while_programming,
    yes_for_every_device,
    argument_errors,
    about_and_version,
    every_scenario_in_help_runs_and_ctrl_c_ends_it,
    make_run_answers_no,
    devsim_options,
    devsim_device_numbers,
    trace_of_a_single_update,
    stats_report,
    terminal_pane_in_place,
    terminal_ctrl_c_restores,
    terminal_question_on_the_keyboard,
    ports_that_can_never_serve,
    long_path_and_long_symlink_chain,
    two_updaters_on_one_pty,
    signals_with_a_full_pipe_as_stdout,
    permission_denied_as_an_ordinary_user,
    final_record_not_acknowledged,
    devsim_faults_end_with_their_status,
    devsim_replugs_its_devices_and_draws_them_from_the_mix,
    own_output_unwritable,
    exit_status_table_matches_readme,
    control_bytes_in_arguments,
    own_terminal_as_port,
    background_job_with_yes,
    closed_standard_descriptors,
    port_not_there_is_named_while_waited_for,
    control_bytes_in_a_port_name_are_shown_escaped,
    lock_that_anyone_can_plant_keeps_the_port_in_use,
    devsim_link_onto_a_file_is_refused,
    stop_during_the_break_pulse_turns_the_break_off,
]


if __name__ == "__main__":
    sys.exit(h.main(CASES))
