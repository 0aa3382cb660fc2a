#!/usr/bin/env python3
"""zepran end to end on Linux, in real time: against zepran-devsim on a
pseudo-terminal, against its built-in simulator, on a terminal and in a log.

Usage: e2e.py CASE --zepran PATH --devsim PATH --source DIR
Each CASE is one CTest test; it exits 0 when every check held."""

import argparse
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import fcntl

ARGS = None
CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- What the program must show, from the sources it is built from ----------

def catalogue_slots():
    """(slot, name, minor, major) of every filled slot, from the slot table."""
    slots = []
    path = os.path.join(ARGS.source, "catalogue", "data", "slots.txt")
    for line in open(path, encoding="ascii"):
        m = re.match(r'\s*(\d+)\s+"([^"]*)"\s+(0x[0-9A-Fa-f]+|\d+)\s+(0x[0-9A-Fa-f]+|\d+)\s+\S+', line)
        if m:
            slots.append((int(m.group(1)), m.group(2), int(m.group(3), 0), int(m.group(4), 0)))
    check(slots, "no slots found in " + path)
    return sorted(slots)


def about_dialog_lines():
    """The About dialog's first two lines, as the resource script takes them."""
    text = open(os.path.join(ARGS.source, "resources", "resource.h"), encoding="ascii").read()
    lines = dict(re.findall(r'#define\s+(ABOUT_\w+)\s+"([^"]*)"', text))
    check("ABOUT_NAME_VERSION" in lines and "ABOUT_SECOND_LINE" in lines,
          "About dialog texts not found in resource.h")
    return lines["ABOUT_NAME_VERSION"], lines["ABOUT_SECOND_LINE"]


def first_slot_line():
    slot = catalogue_slots()[0]
    return "%s ver. %02X.%02X" % (slot[1], slot[3], slot[2])


ID_LINE = re.compile(r"^ID \(\d{5}:\d{5}\) H:[0-9A-F]{4} B:[0-9A-F]{4} S:[0-9A-F]{4}$")
PROGRESS = re.compile(r"^Programming, please wait \( *(\d+)%\)$")


# ---- Processes -----------------------------------------------------------------

class Program:
    """A process whose stdout is collected line by line as it comes."""

    def __init__(self, argv, stdin=subprocess.DEVNULL):
        self.argv = argv
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = []
        self.raw = b""
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        pending = b""
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                break
            with self.cond:
                self.raw += chunk
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    self.lines.append(line.decode("latin-1"))
                self.cond.notify_all()
        with self.cond:
            if pending:
                self.lines.append(pending.decode("latin-1"))
            self.cond.notify_all()

    def wait_line(self, pattern, timeout, start=0):
        """Index of the first line from `start` on matching `pattern` (a
        text matched whole, or a compiled regex)."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if matches(pattern, self.lines[i]):
                        return i
                left = deadline - time.time()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    raise Failure("%s: no line %r within %ss; output:\n%s" % (
                        os.path.basename(self.argv[0]), describe(pattern), timeout, self.text()))
                self.cond.wait(min(left, 0.2))

    def wait_exit(self, timeout):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("%s did not end within %ss; output:\n%s" % (self.argv, timeout, self.text()))
        self.reader.join(5)
        self.stderr = self.proc.stderr.read().decode("latin-1")
        return code

    def text(self):
        return "\n".join(self.lines)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def matches(pattern, line):
    return pattern.search(line) is not None if hasattr(pattern, "search") else line == pattern


def describe(pattern):
    return pattern.pattern if hasattr(pattern, "pattern") else pattern


def expect_in_order(lines, expected, what):
    """Each expected text or regex on a later line than the one before."""
    at = 0
    for pattern in expected:
        while at < len(lines) and not matches(pattern, lines[at]):
            at += 1
        check(at < len(lines), "%s: %r missing (in this order) from:\n%s" % (
            what, describe(pattern), "\n".join(lines)))
        at += 1


class DevSim:
    """zepran-devsim with its pseudo-terminal path read from its first line."""

    def __init__(self, *options):
        self.prog = Program([ARGS.devsim] + list(options))
        self.prog.wait_line(re.compile(r"^/"), 5)
        self.path = self.prog.lines[0]

    def signal(self, sig):
        self.prog.proc.send_signal(sig)

    def close(self):
        if self.prog.proc.poll() is None:
            self.prog.proc.send_signal(signal.SIGTERM)
        check(self.prog.wait_exit(5) == 0, "zepran-devsim did not end cleanly")


def zepran(*options, stdin=subprocess.DEVNULL):
    return Program([ARGS.zepran] + list(options), stdin=stdin)


# ---- A terminal --------------------------------------------------------------------

class Screen:
    """Just enough of a terminal for the sequences the updater sends: text,
    CR, LF (scrolling at the bottom), cursor up and down, erase to the end of
    the line or the screen, cursor on and off."""

    def __init__(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.cells = [[" "] * cols for _ in range(rows)]
        self.row = self.col = 0
        self.scrolled = 0
        self.cursor_visible = True
        self.escape = b""

    def feed(self, data):
        for byte in data:
            c = bytes([byte])
            if self.escape:
                self.escape += c
                if len(self.escape) > 2 and 0x40 <= byte <= 0x7E:
                    self._control(self.escape.decode("latin-1"))
                    self.escape = b""
                continue
            if c == b"\x1b":
                self.escape = c
            elif c == b"\r":
                self.col = 0
            elif c == b"\n":
                self._line_feed()
            elif byte >= 0x20:
                if self.col < self.cols:
                    self.cells[self.row][self.col] = c.decode("latin-1")
                    self.col += 1

    def _line_feed(self):
        if self.row == self.rows - 1:
            self.cells.pop(0)
            self.cells.append([" "] * self.cols)
            self.scrolled += 1
        else:
            self.row += 1

    def _control(self, seq):
        m = re.fullmatch(r"\x1b\[(\??)(\d*)([A-Za-z])", seq)
        check(m is not None, "unexpected escape sequence %r" % seq)
        private, number, final = m.group(1), m.group(2), m.group(3)
        n = int(number) if number else 1
        if private:
            check(number == "25" and final in "lh", "unexpected sequence %r" % seq)
            self.cursor_visible = final == "h"
        elif final == "A":
            self.row = max(0, self.row - n)
        elif final == "B":
            self.row = min(self.rows - 1, self.row + n)
        elif final == "K":
            for c in range(self.col, self.cols):
                self.cells[self.row][c] = " "
        elif final == "J":
            for c in range(self.col, self.cols):
                self.cells[self.row][c] = " "
            for r in range(self.row + 1, self.rows):
                self.cells[r] = [" "] * self.cols
        else:
            raise Failure("unexpected escape sequence %r" % seq)

    def lines(self):
        return ["".join(r).rstrip() for r in self.cells]


class OnTerminal:
    """A program with a pseudo-terminal as its controlling terminal, stdin,
    stdout and stderr; its output fed to a Screen."""

    def __init__(self, argv, rows=24, cols=80):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.settings_before = termios.tcgetattr(self.slave)
        self.screen = Screen(rows, cols)
        self.raw = b""
        slave = self.slave

        def controlling_terminal():
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave,
                                     start_new_session=True, preexec_fn=controlling_terminal)

    def pump(self, seconds):
        deadline = time.time() + seconds
        while True:
            left = deadline - time.time()
            ready, _, _ = select.select([self.master], [], [], max(0, min(left, 0.05)))
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                self.raw += data
                self.screen.feed(data)
            elif left <= 0:
                return

    def wait_screen(self, pattern, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.pump(0.05)
            for line in self.screen.lines():
                if matches(pattern, line):
                    return
            if self.proc.poll() is not None:
                self.pump(0.2)
                break
        check(any(matches(pattern, line) for line in self.screen.lines()),
              "screen never showed %r:\n%s" % (describe(pattern), "\n".join(self.screen.lines())))

    def type(self, keys):
        os.write(self.master, keys)

    def wait_exit(self, timeout):
        deadline = time.time() + timeout
        while self.proc.poll() is None and time.time() < deadline:
            self.pump(0.05)
        if self.proc.poll() is None:
            self.proc.kill()
            raise Failure("did not end within %ss:\n%s" % (timeout, "\n".join(self.screen.lines())))
        self.pump(0.2)
        return self.proc.returncode

    def check_restored(self):
        check(termios.tcgetattr(self.slave) == self.settings_before,
              "the terminal settings were not restored")
        check(self.screen.cursor_visible, "the cursor was left hidden")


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


@case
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


@case
def echoless_line():
    sim = DevSim("--noecho")
    try:
        run = zepran("--once", "--port", sim.path)
        code = run.wait_exit(90)
        check(code == 0, "exit %s, wanted 0:\n%s" % (code, run.text()))
        expect_in_order(run.lines, full_update_texts(), "update without echo")
    finally:
        sim.close()


@case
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


@case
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


@case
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


@case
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

@case
def argument_errors():
    bad = [["--bogus"], ["-x"], ["extra"], ["--port"], ["--port="], ["--port", "--once"],
           ["--simulate=nothing"], ["--simulate", "noecho"], ["--yes", "--once"],
           ["--port", "/dev/null", "--simulate"], ["--about", "--once"], ["--help", "--version"],
           ["--yes=1"], ["--once", "--once"], ["--version", "extra"]]
    for argv in bad:
        p = subprocess.run([ARGS.zepran] + argv, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=10)
        err = p.stderr.decode("latin-1")
        check(p.returncode == 2, "%s: exit %s, wanted 2" % (argv, p.returncode))
        check(p.stdout == b"", "%s: printed on stdout: %r" % (argv, p.stdout))
        check(err.count("\n") == 1 and err.endswith("\n") and err.startswith("zepran: "),
              "%s: not a one-line message: %r" % (argv, err))


@case
def about_and_version():
    p = subprocess.run([ARGS.zepran, "--about"], capture_output=True, timeout=10)
    check(p.returncode == 0, "--about exit %s" % p.returncode)
    name, second = about_dialog_lines()
    expected = [name, second, "Firmware update:"] + [
        "  %s ver. %02X.%02X" % (n, major, minor) for _, n, minor, major in catalogue_slots()]
    got = p.stdout.decode("latin-1").splitlines()
    check(got == expected, "--about printed:\n%s\nwanted:\n%s" % ("\n".join(got), "\n".join(expected)))
    p = subprocess.run([ARGS.zepran, "--version"], capture_output=True, timeout=10)
    check(p.returncode == 0 and p.stdout.decode() == name + "\n", "--version: %r" % p.stdout)


def help_scenarios():
    text = subprocess.run([ARGS.zepran, "--help"], capture_output=True, timeout=10, check=True).stdout
    text = text.decode("latin-1")
    block = text[text.index("SCENARIO is one of:"):]
    names = re.findall(r"^ {20,}([a-z]+) {2,}\S", block, re.M)
    required = {"default", "noecho", "bridge", "uptodate", "unsupported", "flaky"}
    check(required <= set(names), "scenarios in --help: %s" % names)
    return text, names


@case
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


@case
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


@case
def devsim_options():
    p = subprocess.run([ARGS.devsim, "--help"], capture_output=True, timeout=10)
    text = p.stdout.decode("latin-1")
    check(p.returncode == 0 and "break" in text and "--bridge" in text, "zepran-devsim --help:\n" + text)
    options = [o for o in re.findall(r"^  (--[a-z]+)  ", text, re.M) if o not in ("--help", "--link")]
    check(len(options) >= 5, "scenario options in zepran-devsim --help: %s" % options)
    for option in options:
        DevSim(option).close()
    p = subprocess.run([ARGS.devsim, "--late"], capture_output=True, timeout=10)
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


@case
def stats_report():
    """--stats: the figures block after a whole update, every figure in its
    place and consistent with the others (no timing is judged here)."""
    for argv in (["--stats"], ["--stats=1", "--simulate"], ["--port", "/dev/null", "--stats"],
                 ["--simulate", "--stats", "--stats"]):
        p = subprocess.run([ARGS.zepran] + argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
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

@case
def terminal_pane_in_place():
    term = OnTerminal([ARGS.zepran, "--simulate=uptodate", "--once"])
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


@case
def terminal_ctrl_c_restores():
    term = OnTerminal([ARGS.zepran, "--simulate"])
    term.wait_screen("Device searching...", 20)
    term.type(b"\x03")
    code = term.wait_exit(5)
    check(code == 130, "exit %s after Ctrl-C, wanted 130" % code)
    term.check_restored()


@case
def terminal_question_on_the_keyboard():
    sim = DevSim()
    term = OnTerminal([ARGS.zepran, "--port", sim.path])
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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--zepran", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--source", required=True)
    ARGS = parser.parse_args()
    try:
        CASES[ARGS.case]()
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
