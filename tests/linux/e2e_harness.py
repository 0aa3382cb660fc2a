"""The harness of zepran's end-to-end tests on Linux: processes whose output
is collected line by line, zepran-devsim on a pseudo-terminal, a program on a
terminal of its own fed to a small screen model, what the program must show
for the shipped catalogue, and the command line of a script of cases. The
cases are in e2e.py, e2e_adapter_check.py and e2e_stations.py."""

import argparse
import os
import re
import select
import shlex
import shutil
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


def version():
    """The program's version number, as the About text's first line gives it."""
    return ABOUT[0].rsplit(" ", 1)[1]


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- What the program must show for the shipped catalogue --------------------
# Written out, not worked out from catalogue/data/slots.txt or the resource
# script: a wrong format or a wrong name in the program must not be expected
# wrong the same way.

ABOUT = ["ZEPRAN, Version 1.2", "Copyright (C) 2026"]
SLOT_LINES = ["ZX-100 English ver. 02.13", "ZX-100 Deutsch ver. 02.13", "ZX-100 Francais ver. 02.13",
              "ZX-250 English ver. 02.13", "ZX-250 Deutsch ver. 02.13", "ZX-250 Francais ver. 02.13"]
FIRST_SLOT_LINE = SLOT_LINES[0]
FIRST_SLOT_IMAGE = {"name": "ZX-100 English", "version": "02.13"}  # as the record names it
SUPPORTED_DEVICES = [
    "  Supported devices:",
    "  ZX-100 English (H:1A01), ZX-100 Deutsch (H:1A02), ZX-100 Francais (H:1A03), ZX-250 English (H:2501),",
    "  ZX-250 Deutsch (H:2502), ZX-250 Francais (H:2503)",
]

ID_LINE = re.compile(r"^ID \((\d{5}):(\d{5})\) H:([0-9A-F]{4}) B:([0-9A-F]{4}) S:([0-9A-F]{4})$")
PROGRESS = re.compile(r"^Programming, please wait \( *(\d+)%\)$")


# ---- Processes -----------------------------------------------------------------

class Program:
    """A process whose stdout is collected line by line as it comes."""

    def __init__(self, argv, stdin=subprocess.DEVNULL, own_group=False):
        self.argv = argv
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=os.setpgrp if own_group else None)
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
        with self.cond:
            return "\n".join(self.lines)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


F_SETPIPE_SZ = 1031  # fcntl.F_SETPIPE_SZ, which older Pythons lack


def full_pipe():
    """A pipe of one page, filled: the program's first write blocks for good."""
    r, w = os.pipe()
    fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
    fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)
    try:
        while True:
            os.write(w, b"x" * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(w, fcntl.F_SETFL, 0)  # the program inherits a blocking stdout, as from a shell
    return r, w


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


def zepran(*options, stdin=subprocess.DEVNULL, own_group=False):
    """zepran started, its output collected as it comes. With `own_group`
    it leads a process group of its own, as a shell's job does."""
    return Program([ARGS.zepran] + list(options), stdin=stdin, own_group=own_group)


class Finished:
    """A run to its end: status, stdout and stderr as texts."""

    def __init__(self, argv, timeout):
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        self.argv, self.status = argv, p.returncode
        self.stdout, self.stderr = p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def zepran_run(*options, prefix=(), timeout=60):
    """zepran run to its end, `prefix` (e.g. setpriv) before it."""
    return Finished(list(prefix) + [ARGS.zepran] + list(options), timeout)


# ---- A terminal --------------------------------------------------------------------

class Screen:
    """Just enough of a terminal for the sequences the updater sends: text,
    CR, LF (scrolling at the bottom), cursor up, down and home, erase to the
    end of the line or the screen and the whole screen, cursor on and off."""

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
        m = re.fullmatch(r"\x1b\[(\??)([\d;]*)([A-Za-z])", seq)
        check(m is not None, "unexpected escape sequence %r" % seq)
        private, number, final = m.group(1), m.group(2), m.group(3)
        if final == "m" and not private:
            return  # colour: the screen keeps text only
        check(";" not in number, "unexpected escape sequence %r" % seq)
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
        elif final == "H" and not number:
            self.row = self.col = 0
        elif final == "J" and n == 2:
            self.cells = [[" "] * self.cols for _ in range(self.rows)]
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

    def __init__(self, argv, rows=24, cols=80, env=None):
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
                                     start_new_session=True, preexec_fn=controlling_terminal,
                                     env=None if env is None else dict(os.environ, **env))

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


class Tmux:
    """A program in a tmux window of a given size, on a tmux server of its
    own, read back as the screen tmux shows (tmux is a terminal emulator, so
    what it shows is what a technician would see). The program's exit
    status is printed below its output as "EXIT=N"."""

    def __init__(self, argv, cols, rows, env=None, unset=("NO_COLOR",)):
        self.dir = tempfile.mkdtemp(prefix="zepran-tmux-")
        self.socket = os.path.join(self.dir, "socket")
        words = ["env"] + ["-u%s" % name for name in unset] + ["%s=%s" % kv for kv in (env or {}).items()]
        command = " ".join(shlex.quote(w) for w in words + list(argv)) + "; echo EXIT=$?; sleep 600"
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), command)
        self.tmux("set-option", "-g", "status", "off")

    def tmux(self, *args):
        p = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null"] + list(args), capture_output=True,
                           timeout=10)
        check(p.returncode == 0, "tmux %s: %s" % (" ".join(args), p.stderr.decode(errors="replace")))
        return p.stdout.decode("latin-1")

    def screen(self, escapes=False):
        """The window's rows as tmux shows them; with `escapes` its colours too."""
        return self.tmux("capture-pane", "-p", *(["-e"] if escapes else [])).split("\n")[:-1]

    def text(self):
        return "\n".join(self.screen())

    def wait_screen(self, condition, timeout, what):
        """Waits until `condition(lines)` holds for the screen; the lines."""
        deadline = time.time() + timeout
        while True:
            lines = self.screen()
            if condition(lines):
                return lines
            if time.time() > deadline:
                raise Failure("the screen never showed %s:\n%s" % (what, "\n".join(lines)))
            time.sleep(0.2)

    def program_pid(self):
        """The program's process id (the shell's child in the window)."""
        shell = int(self.tmux("list-panes", "-F", "#{pane_pid}").split()[0])
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    fields = open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == shell:
                    return int(entry)
        raise Failure("no program in the tmux window")

    def resize(self, cols, rows):
        self.tmux("resize-window", "-x", str(cols), "-y", str(rows))

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def wait_exit(self, timeout):
        """The exit status, once the window says it."""
        lines = self.wait_screen(lambda ls: any(re.match(r"^EXIT=\d+$", l) for l in ls), timeout, "the program's end")
        return int([l for l in lines if l.startswith("EXIT=")][-1][5:])

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- The command line of a script of cases --------------------------------------------

def main(cases):
    """`SCRIPT CASE --zepran PATH --devsim PATH --source DIR` runs one case of
    `cases` (functions, each named as its test) and exits 0 when every check
    held; `SCRIPT --list` prints their names, one a line, for CMake to make
    one test of each."""
    names = [c.__name__ for c in cases]
    parser = argparse.ArgumentParser()
    parser.add_argument("case", nargs="?", choices=names)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--zepran")
    parser.add_argument("--devsim")
    parser.add_argument("--source")
    args = parser.parse_args()
    if args.list:
        print("\n".join(names))
        return 0
    if not (args.case and args.zepran and args.devsim and args.source):
        parser.error("CASE, --zepran, --devsim and --source are needed")
    configure(args)
    try:
        cases[names.index(args.case)]()
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    print("passed")
    return 0
