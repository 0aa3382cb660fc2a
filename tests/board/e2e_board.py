#!/usr/bin/env python3
"""zepran-board with the real parts: a throwaway PostgreSQL cluster
(tools/scratch_postgres.py), the real zepran-ship following a record file,
and Debian's headless Chromium driven through the DevTools protocol. One
case per run:

  e2e_board.py --list
  e2e_board.py CASE --board build/board/zepran-board --ship build/ship/zepran-ship
                    --report build/report/zepran-report --source . --build build

The board runs in a zone where the local time is about ten o'clock, so that
the early shift it follows (from the line's report.conf, as zepran-report
takes it) began hours ago and every line written here, a little before now,
falls in it.
"""
import argparse
import base64
import datetime
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ARGS = None
CASES = []
STARTED = []  # every process started, ended however the case ends


def case(f):
    CASES.append(f)
    return f


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def tools():
    sys.path.insert(0, os.path.join(ARGS.source, "tools"))
    import make_records
    import scratch_postgres
    return make_records, scratch_postgres


def wait_for(what, condition, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        got = condition()
        if got:
            return got
        time.sleep(0.1)
    fail("%s: not within %d s" % (what, seconds))


def ten_oclock_zone():
    """A POSIX zone in which it is now between 10:00 and 11:00."""
    hour = time.gmtime().tm_hour
    offset = (10 - hour) % 24
    if offset > 12:
        offset -= 24
    return "BRD%+d" % -offset  # POSIX zones count west of Greenwich as positive


def cluster():
    _, scratch_postgres = tools()
    return scratch_postgres.throwaway("zepran-board-")


def init_db(pg):
    r = subprocess.run([ARGS.ship, "--db", pg.conninfo, "--init-db"], capture_output=True, text=True)
    check(r.returncode == 0, "--init-db: %r" % r.stderr)


def board_grants():
    """The board's grants as docs/fleet.md gives them, in its section on the board."""
    text = open(os.path.join(ARGS.source, "docs/fleet.md")).read().split("zepran-board`\n", 1)[1]
    return text.split("```sql\n")[1].split("```")[0]


def reader_role(pg):
    pg.psql("CREATE ROLE zepran_board LOGIN")
    pg.psql(board_grants())
    return pg.conninfo.replace("user=postgres", "user=zepran_board")


# The line's shifts, as packaging/line/report.conf gives them (commented out there).
SHIFTS = "shift early = 06:00-14:00\nshift late = 14:00-22:00\nshift night = 22:00-06:00\n"


def report_conf(work, text=SHIFTS):
    """A report.conf in `work` for the board to read as zepran-report does."""
    path = os.path.join(work, "report.conf")
    with open(path, "w") as f:
        f.write(text)
    return path


class Board:
    def __init__(self, conninfo, *args, env=None, conf=None):
        self.log = tempfile.TemporaryFile(mode="w+")
        environment = dict(os.environ, TZ=ten_oclock_zone())
        environment.update(env or {})
        self.zone = environment["TZ"]
        self.conf_folder = None
        if conf is None:
            self.conf_folder = tempfile.TemporaryDirectory()
            conf = report_conf(self.conf_folder.name)
        self.proc = subprocess.Popen([ARGS.board, "--db", conninfo, "--listen", "127.0.0.1:0", "--report-config", conf]
                                     + list(args), stderr=subprocess.PIPE, text=True, env=environment)
        STARTED.append(self.proc)
        first = self.proc.stderr.readline()
        m = re.match(r"zepran-board: serving http://127\.0\.0\.1:(\d+)/\n", first)
        check(m, "the board does not say where it serves: %r" % first)
        self.port = int(m.group(1))
        self.url = "http://127.0.0.1:%d/" % self.port

    def health(self):
        try:
            with urllib.request.urlopen(self.url + "health", timeout=10) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def stop(self):
        self.proc.terminate()
        _, err = self.proc.communicate(timeout=20)
        return self.proc.returncode, err


def start_ship(pg, record):
    p = subprocess.Popen([ARGS.ship, "--db", pg.conninfo, "--record", record],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    STARTED.append(p)
    return p


def write_lines(record, lines):
    with open(record, "a") as f:
        f.writelines(lines)


def shift_lines(seed, count):
    """`count` record lines that all ended in the last half hour."""
    make_records, _ = tools()
    return make_records.lines(seed, count, start_ms=int(time.time() * 1000) - 30 * 60000)


def one_line(seed, **fields):
    """A record line that ended a second ago, with `fields` put in."""
    make_records, _ = tools()
    import random
    rng = random.Random(seed)
    members = make_records.record(rng, "line3-pc2", "/dev/ttyUSB1", int(time.time() * 1000) - 41000)
    members = [(k, fields.get(k, v)) for k, v in members]
    return make_records.line_of(members) + "\n"


class Stream:
    """An EventSource's side of /events, on a socket of its own: the chunks of
    the response taken apart into events."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.sendall(b"GET /events HTTP/1.1\r\nHost: board\r\nAccept: text/event-stream\r\n\r\n")
        self.raw, self.events, self.head = b"", b"", None

    def _fill(self, deadline):
        self.sock.settimeout(max(0.05, deadline - time.time()))
        try:
            got = self.sock.recv(65536)
        except socket.timeout:
            return False
        if not got:
            return False
        self.raw += got
        if self.head is None and b"\r\n\r\n" in self.raw:
            self.head, _, self.raw = self.raw.partition(b"\r\n\r\n")
            check(self.head.startswith(b"HTTP/1.1 200 "), "the stream: %r" % self.head[:200])
        while self.head is not None:
            end = self.raw.find(b"\r\n")
            if end < 0:
                break
            size = int(self.raw[:end].split(b";")[0], 16)
            if len(self.raw) < end + 2 + size + 2:
                break
            self.events += self.raw[end + 2:end + 2 + size]
            self.raw = self.raw[end + 2 + size + 2:]
        return True

    def event(self, seconds):
        """The next event (name, data), or None within `seconds`."""
        deadline = time.time() + seconds
        while True:
            while b"\n\n" not in self.events:
                if time.time() >= deadline or not self._fill(deadline):
                    return None
            one, _, self.events = self.events.partition(b"\n\n")
            name, data = None, ""
            for line in one.decode().split("\n"):
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: "):
                    data = line[6:]
            if name:
                return name, data

    def update(self, seconds, want=lambda u: True):
        """The next update for which `want` holds, or None."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            e = self.event(deadline - time.time())
            if e is None:
                return None
            if e[0] == "update":
                u = json.loads(e[1])
                if want(u):
                    return u
        return None

    def close(self):
        self.sock.close()


class Browser:
    """Headless Chromium through the DevTools protocol: one page."""

    def __init__(self, work):
        try:
            import websocket
        except ImportError:  # Debian's python3-websocket, for a Python of another install
            sys.path.append("/usr/lib/python3/dist-packages")
            import websocket
        self.proc = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-port=0",
             "--remote-allow-origins=*", "--user-data-dir=" + os.path.join(work, "chromium"),
             "--no-first-run", "--hide-scrollbars", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        STARTED.append(self.proc)
        port = None
        for _ in range(200):
            line = self.proc.stderr.readline()
            m = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
            if m:
                port = int(m.group(1))
                break
        check(port, "chromium did not say where DevTools listens")
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10))
        page = [t for t in targets if t["type"] == "page"][0]
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=60)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            m = json.loads(self.ws.recv())
            if m.get("id") == self.next_id:
                check("error" not in m, "%s: %r" % (method, m.get("error")))
                return m["result"]

    def size(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)

    def open(self, url):
        self.call("Page.enable")
        self.call("Page.navigate", url=url)

    def value(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        check("exceptionDetails" not in r, "%s: %r" % (expression, r.get("exceptionDetails")))
        return r["result"].get("value")

    def text(self, element_id):
        return self.value("(document.getElementById(%s) || {}).textContent" % json.dumps(element_id))

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"]))

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass
        self.proc.kill()
        self.proc.wait()


# What the page must hold at any size: nothing past the window, no key figure
# smaller than 32 px.
LAYOUT = """(() => {
  const w = innerWidth, h = innerHeight, out = [];
  const d = document.documentElement;
  if (d.scrollWidth > w || d.scrollHeight > h) out.push("scrolls: " + d.scrollWidth + "x" + d.scrollHeight);
  for (const e of document.querySelectorAll("header, #key .figure, main section, #stations tr, #losses li, #failures li")) {
    const r = e.getBoundingClientRect();
    if (r.right > w + 0.5 || r.bottom > h + 0.5) out.push("past the window: " + e.textContent.slice(0, 40));
  }
  for (const e of document.querySelectorAll("#key .value, #stations td:first-child, #stations td:nth-child(2), h1")) {
    const px = parseFloat(getComputedStyle(e).fontSize);
    if (px < 32) out.push("smaller than 32 px (" + px + "): " + e.textContent.slice(0, 40));
  }
  return out;
})()"""


@case
def a_line_appended_changes_the_page():
    """With the poll set very long only the shipper's notification can wake the
    board: a line appended to a record file changes the page's DOM. A hostile
    text from a record is shown as text; the page is whole at both sizes."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        init_db(pg)
        record = os.path.join(work, "pc2.jsonl")
        write_lines(record, shift_lines(7, 20))
        # A crowded line: sixteen stations in all.
        make_records, _ = tools()
        for k in range(14):
            lines = make_records.lines(100 + k, 1, station="/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A%04d-if00-port0" % k,
                                       start_ms=int(time.time() * 1000) - 20 * 60000)
            write_lines(record, [l.replace('"label":"bench-1"', '"label":"bench-%d"' % (k + 2)) for l in lines])
        start_ship(pg, record)
        wait_for("34 rows shipped", lambda: pg.psql("SELECT count(*) FROM zepran.attempt").strip() == "34", 60)
        # The target from report.conf, as zepran-report takes it.
        board = Board(reader_role(pg), "--poll", "86400", conf=report_conf(work, SHIFTS + "target-fpy = 90\n"))
        browser = Browser(work)
        try:
            browser.size(1920, 1080)
            browser.open(board.url)
            wait_for("the page shows 34 attempts", lambda: (browser.text("attempts") or "").startswith("34 attempts"), 60)
            hostile = "<img src=x onerror=window.pwned=1>"
            write_lines(record, [one_line(1, label=hostile, outcome=201, outcome_text="a record of the firmware was not accepted", cause="no_reply")])
            wait_for("the appended line on the page",
                     lambda: (browser.text("attempts") or "").startswith("35 attempts"), 60)
            page_text = browser.value("document.body.textContent")
            check(hostile in page_text, "the hostile label is not shown as text")
            check(browser.value("typeof window.pwned") == "undefined", "a record's text ran as script")
            check(browser.value("document.querySelectorAll('img').length") == 0, "a record's text became markup")
            check("record not accepted: no reply" in browser.text("failures"),
                  "the failure is not among the last ones in the report's words: %r" % browser.text("failures"))
            check(re.search(r"(\u2714 on|\u2716 below) target 90\.0 %", browser.text("target")),
                  "the target is not shown: %r" % browser.text("target"))
            # The report of the same shift over the same rows, from the same report.conf, agrees.
            csv_path = os.path.join(work, "shift.csv")
            r = subprocess.run([ARGS.report, "--db", pg.conninfo, "--config", os.path.join(work, "report.conf"),
                                "--shift", "early", "--csv", csv_path], capture_output=True, text=True,
                               env=dict(os.environ, TZ=board.zone))
            check(r.returncode == 0, "zepran-report --db --shift early: %d %r" % (r.returncode, r.stderr))
            import csv
            line = [row for row in csv.DictReader(open(csv_path)) if row["row"] == "line"][0]
            shown = (browser.text("attempts").split(" ")[0], browser.text("units"),
                     "yes" if "below" in browser.text("target") else "no")
            expected = (line["attempts"], line["units"], line["below_target"])
            check(shown == expected, "the board shows %r, the report of its shift %r" % (shown, expected))
            # Each rounds to one decimal in its own language: the same yield, within the last digit.
            fpy = browser.text("fpy")
            check(abs(float(fpy.rstrip(" %")) - float(line["first_pass_yield_percent"])) <= 0.051,
                  "the board's first-pass yield %r, the report's %r" % (fpy, line["first_pass_yield_percent"]))
            for width, height in ((1920, 1080), (1280, 720)):
                browser.size(width, height)
                time.sleep(0.5)
                problems = browser.value(LAYOUT)
                shot = os.path.join(ARGS.build, "tests", "board", "board-%dx%d.png" % (width, height))
                browser.screenshot(shot)
                check(problems == [], "%dx%d: %s (see %s)" % (width, height, problems, shot))
        finally:
            browser.close()
        status, said = board.stop()
        check(status == 0 and "zepran-board: stopping" in said, "the board's stop: %d %r" % (status, said))


def change_reads(pg):
    """The board's reads of the changes the server ran, from its log."""
    return open(pg.log, errors="replace").read().count("WHERE change_id > $1::bigint")


@case
def a_hundred_pages_get_one_update_from_one_read():
    """100 streams open at once; a line appended reaches every one of them,
    from one read of the database, however many pages listen."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        init_db(pg)
        pg.psql("ALTER SYSTEM SET log_statement = 'all'")
        pg.psql("SELECT pg_reload_conf()")
        record = os.path.join(work, "pc2.jsonl")
        write_lines(record, shift_lines(8, 5))
        start_ship(pg, record)
        wait_for("5 rows shipped", lambda: pg.psql("SELECT count(*) FROM zepran.attempt").strip() == "5", 60)
        board = Board(reader_role(pg), "--poll", "86400", "--max-streams", "100")
        streams = [Stream(board.port) for _ in range(100)]
        for i, s in enumerate(streams):
            u = s.update(60, lambda u: u["line"]["attempts"] == 5)
            check(u is not None, "stream %d had no update with the 5 attempts" % i)
        refused = urllib.request.Request(board.url + "events")
        try:
            urllib.request.urlopen(refused, timeout=10)
            fail("a 101st stream was taken")
        except urllib.error.HTTPError as e:
            check(e.code == 503 and "Too many open streams: this board serves at most 100 at once" in e.read().decode(),
                  "the 101st stream: %d" % e.code)
        before = change_reads(pg)
        write_lines(record, [one_line(2)])
        for i, s in enumerate(streams):
            u = s.update(60, lambda u: u["line"]["attempts"] == 6)
            check(u is not None, "stream %d did not get the update" % i)
        reads = change_reads(pg) - before
        check(1 <= reads <= 2, "%d reads of the database for one line and 100 pages" % reads)
        for s in streams:
            s.close()
        print("100 streams, one update each, from %d read(s)" % reads)
        board.stop()


@case
def the_database_stopped_and_started():
    """The database goes down: the page says since when its figures are stale
    and the health check fails; it comes back: the board reconnects by
    itself, the page is fresh again and follows new lines."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        init_db(pg)
        record = os.path.join(work, "pc2.jsonl")
        write_lines(record, shift_lines(9, 10))
        start_ship(pg, record)
        wait_for("10 rows shipped", lambda: pg.psql("SELECT count(*) FROM zepran.attempt").strip() == "10", 60)
        board = Board(reader_role(pg), "--poll", "86400")
        browser = Browser(work)
        try:
            browser.size(1280, 720)
            browser.open(board.url)
            wait_for("the page shows 10 attempts", lambda: (browser.text("attempts") or "").startswith("10 attempts"), 60)
            check(board.health()[0] == 200, "health with the database up: %r" % (board.health(),))
            check(browser.text("stale") == "", "stale with the database up: %r" % browser.text("stale"))
            pg.stop("fast")
            stale = wait_for("the page says its figures are stale",
                             lambda: re.match(r"Figures stale since \d\d:\d\d:\d\d: the database .* cannot be ",
                                              browser.text("stale") or ""), 60)
            status, said = board.health()
            check(status == 503 and said.startswith("stale: "), "health with the database down: %d %r" % (status, said))
            time.sleep(3)
            pg.start()
            wait_for("the page is fresh again", lambda: browser.text("stale") == "", 90)
            check(board.health()[0] == 200, "health after the restart")
            write_lines(record, [one_line(3)])
            wait_for("a line after the restart on the page",
                     lambda: (browser.text("attempts") or "").startswith("11 attempts"), 90)
            print("said: %r" % stale.group(0))
        finally:
            browser.close()
        _, said = board.stop()
        check(said.count("cannot be reached") <= 2, "the failures said again and again: %r" % said)


class Session:
    """A psql session of its own, fed statement by statement."""

    def __init__(self, pg):
        self.proc = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg.folder, "-U", "postgres",
                                      "-d", pg.dbname], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        STARTED.append(self.proc)

    def run(self, sql):
        # The marker comes back once every statement before it has run.
        self.proc.stdin.write(sql + "\n\\echo done\n")
        self.proc.stdin.flush()
        check(self.proc.stdout.readline() == "done\n", "psql: %r" % sql)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def insert_row(line, n):
    """An attempt row as the shipper makes it, from its line."""
    rid = json.loads(line)["record_id"]
    ended = json.loads(line)["ended"]
    return ("INSERT INTO zepran.attempt_data (record_id, keyed_by_line, ended, line, shipper, source_path, "
            "source_offset, source_line) VALUES ('%s', false, '%s', $l$%s$l$, 'pc9', '/r.jsonl', %d, %d);"
            % (rid, ended, line.strip(), n * 1000, n))


@case
def a_batch_that_commits_after_a_later_one_is_not_passed_over():
    """Change numbers are taken at insert: a batch that took its numbers
    first and commits after a later batch is still read."""
    with cluster() as pg:
        init_db(pg)
        board = Board(reader_role(pg), "--poll", "86400")
        s = Stream(board.port)
        check(s.update(60, lambda u: u["read_at"] is not None) is not None, "no first read")
        early, late = Session(pg), Session(pg)
        early.run("BEGIN;")
        early.run(insert_row(one_line(21), 1))  # takes the lower number, commits last
        late.run("BEGIN;")
        late.run(insert_row(one_line(22), 2))
        late.run("COMMIT; NOTIFY zepran_attempts;")
        check(s.update(60, lambda u: u["line"]["attempts"] == 1) is not None, "the later batch is not on the page")
        numbers = pg.psql("SELECT change_id FROM zepran.attempt").split()
        early.run("COMMIT; NOTIFY zepran_attempts;")
        check(s.update(60, lambda u: u["line"]["attempts"] == 2) is not None,
              "the batch that committed last is passed over (numbers %s)" % numbers)
        early.close()
        late.close()
        s.close()
        board.stop()


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


def fake_line(seed, ended_ms):
    """A record line that ended at `ended_ms`."""
    make_records, _ = tools()
    import random
    members = make_records.record(random.Random(seed), "line3-pc2", "/dev/ttyUSB2", ended_ms - 60000)
    ms = {"started": make_records.utc(ended_ms - 20000), "ended": make_records.utc(ended_ms)}
    return make_records.line_of([(k, ms.get(k, v)) for k, v in members]) + "\n"


@case
def the_board_moves_on_at_the_shifts_end():
    """The board's clock (libfaketime) starts ten seconds before the day
    shift of report.conf ends: the page shows the day shift's attempts, then
    the evening shift from nothing by itself, then its first line."""
    utc_ms = lambda text: int(datetime.datetime.fromisoformat(text).timestamp() * 1000)
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        init_db(pg)
        record = os.path.join(work, "pc2.jsonl")
        write_lines(record, [fake_line(k, utc_ms("2027-01-04T13:40:00+00:00") + k * 60000) for k in range(3)])
        start_ship(pg, record)
        wait_for("3 rows shipped", lambda: pg.psql("SELECT count(*) FROM zepran.attempt").strip() == "3", 60)
        board = Board(reader_role(pg), "--poll", "86400",
                      env={"TZ": "UTC", "LD_PRELOAD": FAKETIME, "FAKETIME": "@2027-01-04 13:59:50",
                           "FAKETIME_DONT_FAKE_MONOTONIC": "1"},
                      conf=report_conf(work, "shift day = 07:00-14:00\nshift evening = 14:00-23:00\n"))
        s = Stream(board.port)
        u = s.update(30, lambda u: u["read_at"] is not None)
        check(u and u["shift"]["name"] == "day" and u["shift"]["from_text"] == "2027-01-04 07:00"
              and u["line"]["attempts"] == 3, "the day shift: %r" % ((u and (u["shift"], u["line"])),))
        u = s.update(60, lambda u: u["shift"]["name"] == "evening")
        check(u and u["shift"]["from_text"] == "2027-01-04 14:00" and u["shift"]["to_text"] == "23:00"
              and u["line"]["attempts"] == 0, "the evening shift from nothing: %r" % ((u and (u["shift"], u["line"])),))
        time.sleep(2)
        write_lines(record, [fake_line(9, utc_ms("2027-01-04T14:00:01+00:00"))])
        u = s.update(60, lambda u: u["line"]["attempts"] == 1)
        check(u and u["shift"]["name"] == "evening", "the evening shift's first line: %r" % (u and u["line"]))
        s.close()
        board.stop()


def raw(port, request, seconds=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=seconds)
    try:
        s.sendall(request)
    except OSError:
        pass
    got = b""
    deadline = time.time() + seconds  # a stream would never end
    try:
        while time.time() < deadline:
            b = s.recv(65536)
            if not b:
                break
            got += b
    except (socket.timeout, ConnectionResetError):
        pass
    s.close()
    return got


def open_files(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def resident_kb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


@case
def hostile_requests():
    """Huge headers, a slow client, unknown paths and methods, too many
    streams, and a bounded loop of requests: each refused clearly, and the
    board serves on with the files and memory it had."""
    with cluster() as pg:
        init_db(pg)
        board = Board(reader_role(pg), "--poll", "86400", "--max-streams", "3")
        wait_for("the first read", lambda: board.health()[0] == 200, 60)
        for path in (b"/nope", b"/index.html", b"/events/", b"/health/x", b"/%2e%2e/etc/passwd", b"/\xff\xfe"):
            got = raw(board.port, b"GET " + path + b" HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")
            check(got.startswith(b"HTTP/1.1 404 "), "%r: %r" % (path, got[:80]))
        got = raw(board.port, b"PUT /events HTTP/1.1\r\nHost: b\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab")
        check(got.startswith(b"HTTP/1.1 405 "), "PUT: %r" % got[:80])
        for size in (20000, 1 << 20):
            got = raw(board.port, b"GET / HTTP/1.1\r\nHost: b\r\nX-Huge: " + b"a" * size + b"\r\n\r\n")
            check(got.startswith(b"HTTP/1.1 431 ") or got == b"", "a header of %d bytes: %r" % (size, got[:80]))
        many = b"GET / HTTP/1.1\r\nHost: b\r\n" + b"".join(b"X-%d: v\r\n" % i for i in range(3000)) + b"\r\n"
        got = raw(board.port, many)
        check(got.startswith(b"HTTP/1.1 431 ") or got == b"", "3000 headers: %r" % got[:80])
        streams = [Stream(board.port) for _ in range(3)]
        for s in streams:
            check(s.update(30) is not None, "a stream within the bound had no update")
        got = raw(board.port, b"GET /events HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")
        check(got.startswith(b"HTTP/1.1 503 ") and b"Too many open streams" in got, "a 4th stream: %r" % got[:200])
        # A client that never ends its request is let go, and others are served meanwhile.
        slow = socket.create_connection(("127.0.0.1", board.port))
        slow.sendall(b"GET / HTTP/1.1\r\nHost: b\r\nX-Slow: ")
        check(raw(board.port, b"GET / HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n").startswith(b"HTTP/1.1 200 "),
              "the page while a slow client waits")
        slow.settimeout(60)
        check(slow.recv(100) == b"", "a slow client holds its connection")
        slow.close()
        pid = board.proc.pid
        files, memory = open_files(pid), resident_kb(pid)
        paths = [b"/", b"/health", b"/nope", b"/events"]
        for i in range(2000):
            got = raw(board.port, b"GET " + paths[i % 4] + b" HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")
            check(got[:12] in (b"HTTP/1.1 200", b"HTTP/1.1 404", b"HTTP/1.1 503"), "request %d: %r" % (i, got[:80]))
        time.sleep(1)
        check(open_files(pid) <= files + 2, "open files %d after the loop, %d before" % (open_files(pid), files))
        check(resident_kb(pid) <= memory + 16384, "memory %d kB after the loop, %d kB before" % (resident_kb(pid), memory))
        for s in streams:
            s.close()
        check(board.proc.poll() is None, "the board ended")
        status, _ = board.stop()
        check(status == 0, "the board's stop: %d" % status)


@case
def a_role_that_may_not_read_and_wrong_addresses():
    """A role without the board's grants: the page says why its figures are
    stale (it may not read); an address that is taken, or that is no address,
    ends the board with its status."""
    with cluster() as pg:
        init_db(pg)
        pg.psql("CREATE ROLE nobody LOGIN")
        board = Board(pg.conninfo.replace("user=postgres", "user=nobody"), "--poll", "86400")
        s = Stream(board.port)
        u = s.update(60, lambda u: u["stale_since"] is not None)
        check(u and "permission denied" in u["problem"], "the refusal on the page: %r" % (u and u["problem"]))
        s.close()
        taken = subprocess.run([ARGS.board, "--db", pg.conninfo, "--listen", "127.0.0.1:%d" % board.port],
                               capture_output=True, text=True, timeout=30)
        check(taken.returncode == 1 and ("127.0.0.1:%d: cannot be listened on: " % board.port) in taken.stderr,
              "a taken port: %d %r" % (taken.returncode, taken.stderr))
        board.stop()
        for args, said in ((["--listen", "board.example:80"], "--listen: not an IP address: board.example"),
                           (["--listen", "127.0.0.1"], "--listen: not ADDRESS:PORT: 127.0.0.1")):
            r = subprocess.run([ARGS.board, "--db", pg.conninfo] + args, capture_output=True, text=True, timeout=30)
            check(r.returncode == 2 and said in r.stderr, "%r: %d %r" % (args, r.returncode, r.stderr))


def main():
    global ARGS
    if sys.argv[1:] == ["--list"]:
        print("\n".join(c.__name__ for c in CASES))
        return
    p = argparse.ArgumentParser()
    p.add_argument("case")
    for option in ("--board", "--ship", "--report", "--source", "--build"):
        p.add_argument(option, required=True)
    ARGS = p.parse_args()
    try:
        {c.__name__: c for c in CASES}[ARGS.case]()
    finally:
        for proc in STARTED:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    print("PASS: " + ARGS.case)


if __name__ == "__main__":
    main()
