#!/usr/bin/env python3
"""zepran end to end on Linux, in real time: against zepran-devsim on a
pseudo-terminal, against its built-in simulator, on a terminal and in a log,
and against ports that can never serve.

Usage: e2e.py CASE --zepran PATH --devsim PATH --source DIR
       e2e.py --list
Each CASE is one CTest test; it exits 0 when every check held. --list prints
the cases, one a line, for CMake to make one test of each."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import e2e_harness as h
from e2e_harness import (Failure, check, matches, describe, expect_in_order, Program, DevSim, zepran,
                         OnTerminal, catalogue_slots, about_dialog_lines, first_slot_line, ID_LINE,
                         PROGRESS)


# ---- Cases: against zepran-devsim ------------------------------------------------

def full_update_texts():
    return (["USB adapter o.k.", "Device searching...", "Device detected.", ID_LINE,
             first_slot_line(), ""] +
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
        expect_in_order(again.lines, ["Device detected.", first_slot_line(), "Device is up to date",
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
        caption = run.lines.index("Unsupported device")
        end = run.lines.index("Update error. Try again please.")
        block = "\n".join(run.lines[caption:end])
        for _, name, _, _ in catalogue_slots():
            check(name in block, "supported device %r missing from the block:\n%s" % (name, block))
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
        expect_in_order(run.lines, ["Device detected.", ID_LINE, first_slot_line(), "Device is up to date",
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
    name, second = about_dialog_lines()
    expected = [name, second, "Firmware update:"] + [
        "  %s ver. %02X.%02X" % (n, major, minor) for _, n, minor, major in catalogue_slots()]
    got = p.stdout.decode("latin-1").splitlines()
    check(got == expected, "--about printed:\n%s\nwanted:\n%s" % ("\n".join(got), "\n".join(expected)))
    p = subprocess.run([h.ARGS.zepran, "--version"], capture_output=True, timeout=10)
    check(p.returncode == 0 and p.stdout.decode() == name + "\n", "--version: %r" % p.stdout)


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
                first_slot_line(), "Device is up to date", "Update error. Try again please."]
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
    stats_report,
    terminal_pane_in_place,
    terminal_ctrl_c_restores,
    terminal_question_on_the_keyboard,
]


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("case", nargs="?", choices=[c.__name__ for c in CASES])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--zepran")
    parser.add_argument("--devsim")
    parser.add_argument("--source")
    args = parser.parse_args()
    if args.list:
        print("\n".join(c.__name__ for c in CASES))
        return 0
    if not (args.case and args.zepran and args.devsim and args.source):
        parser.error("CASE, --zepran, --devsim and --source are needed")
    h.configure(args)
    try:
        next(c for c in CASES if c.__name__ == args.case)()
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
