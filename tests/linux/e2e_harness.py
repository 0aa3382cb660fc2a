"""The harness of zepran's end-to-end tests on Linux: processes whose output
is collected line by line, zepran-devsim on a pseudo-terminal, a program on a
terminal of its own fed to a small screen model, and what the program must
show, read from the sources it is built from. The cases are in e2e.py."""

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

ARGS = None  # zepran, devsim, source: set by configure()


def configure(args):
    global ARGS
    ARGS = args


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
    stdout and stderr; its output fed to a Screen. "{tty}" in argv stands for
    the terminal's own path."""

    def __init__(self, argv, rows=24, cols=80):
        self.master, self.slave = os.openpty()
        argv = [a.replace("{tty}", os.ttyname(self.slave)) for a in argv]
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
