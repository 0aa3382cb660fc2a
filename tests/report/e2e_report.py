#!/usr/bin/env python3
"""zepran-report end to end: its command line, and its HTML page in a real
headless browser (Debian's chromium): rendered to a picture, every chart
with its values, printed to PDF on at most two pages, and nothing loaded but
the file itself. Each case is a function in CLI_CASES or BROWSER_CASES;
`e2e_report.py --list [--cli]` prints them.

The shift is tests/report/shift.jsonl (its lines are described in
figures_test.cpp); every expected figure below is written out, worked out by
hand from it."""

import argparse
import json
import os
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from html.parser import HTMLParser

ARGS = None


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def shift():
    return os.path.join(ARGS.source, "tests/report/shift.jsonl")


# The report made at noon after the shift, whatever the clock says.
NOON = "2026-12-21T12:00Z"


def report(*args, env_tz="UTC", now=NOON, cwd=None):
    env = dict(os.environ, TZ=env_tz, LC_ALL="C", ZEPRAN_REPORT_NOW=now)
    return subprocess.run([ARGS.report] + list(args), capture_output=True, text=True, env=env, timeout=120, cwd=cwd)


# ---- The command line -------------------------------------------------------------

def help_and_version():
    long_help, short_help = report("--help"), report("-h")
    check(long_help.returncode == 0 and long_help.stdout.startswith("Usage: zepran-report "),
          "--help: %d %r" % (long_help.returncode, long_help.stdout[:80]))
    check(short_help.stdout == long_help.stdout, "-h and --help differ")
    for form in ("--version", "-V"):
        r = report(form)
        check(r.returncode == 0 and re.fullmatch(r"zepran-report \(ZEPRAN\), Version [0-9.]+\n", r.stdout),
              "%s: %d %r" % (form, r.returncode, r.stdout))


def wrong_arguments():
    cases = [
        ((), "no record file given"),
        (("--bogus", "x"), "unknown option '--bogus'"),
        (("-q", "x"), "unknown option '-q'"),
        (("--since",), "--since needs a value"),
        (("--since", "tomorrow", "x"), "--since: 'tomorrow' is not a time such as 2026-12-21T06:00 or 06:00"),
        (("--until", "2026-13-01", "x"), "--until: '2026-13-01' is not a time such as 2026-12-21T06:00 or 06:00"),
        (("--today", "--last", "8h", "x"), "--today and --last both give the span: give one"),
        (("--operator",), "--operator needs a value"),
        (("--since", "2026-12-21T08:00Z", "--until", "2026-12-21T07:00Z", "x"), "--until must come after --since"),
        (("--csv", "same", "--html", "same", "x"), "--csv and --html name the same file"),
        (("--db", "dbname=zepran", "x"), "--db reads the database: give it no record file"),
        (("--db", "dbname=zepran", "--db", "dbname=other"), "--db given twice"),
        (("--db",), "--db needs a value"),
        # libpq's own message would quote the string, password and all.
        (("--db", "postgresql://zepran_report:hunter2@[::1/zepran"), "--db: libpq cannot read the connection string"),
        (("--db", "host=db1 password=hunter2 = broken"), "--db: libpq cannot read the connection string"),
    ]
    for args, message in cases:
        r = report(*args)
        check(r.returncode == 2, "%s: status %d, wanted 2" % (" ".join(args), r.returncode))
        check(r.stderr == "zepran-report: %s (see zepran-report --help)\n" % message,
              "%s: %r" % (" ".join(args), r.stderr))
        check(r.stdout == "", "%s printed %r" % (" ".join(args), r.stdout))


def unreadable_input():
    with tempfile.TemporaryDirectory() as d:
        missing = os.path.join(d, "missing.jsonl")
        for path, why in ((missing, "No such file or directory"), ("/dev/zero", "not a regular file or a pipe")):
            r = report(shift(), path)
            check(r.returncode == 1, "%s: status %d, wanted 1" % (path, r.returncode))
            check(r.stderr == "zepran-report: %s: %s\n" % (path, why), "%s: %r" % (path, r.stderr))
            check(r.stdout == "", "a report was printed without all of its input: %r" % r.stdout[:100])


def folders_as_arguments():
    """A folder is its *.jsonl files, as zepran-ship takes it; a link planted
    inside is passed over and named; an empty folder is no error."""
    with tempfile.TemporaryDirectory() as d:
        records = os.path.join(d, "records")
        os.mkdir(records)
        r = report(records)
        check(r.returncode == 0 and "Read 0 files, 0 lines:" in r.stdout, "an empty folder: %d %r" % (r.returncode, r.stdout[:200]))
        shutil.copy(shift(), os.path.join(records, "pc2.jsonl"))
        secret = os.path.join(d, "secret")
        open(secret, "w").write('{"station":"s","started":"2026-12-21T06:00:00Z","ended":"2026-12-21T06:00:00Z",'
                                '"outcome":0,"seconds":1}\n')
        os.symlink(secret, os.path.join(records, "planted.jsonl"))
        r = report(records)
        check(r.returncode == 0, "status %d: %s" % (r.returncode, r.stderr))
        check("zepran-report: %s/planted.jsonl: not a regular file; links inside a folder are not followed\n"
              % records in r.stderr, "the link is not named: %r" % r.stderr)
        check("Read 1 file, 19 lines: 15 attempts, 3 lines are not records, 1 duplicate line" in r.stdout.splitlines(),
              "the folder: %s" % r.stdout[:400])


def database_unreachable():
    """A database that cannot be reached ends with status 1 and no report; the
    connection is named with its password masked, whichever form gave it."""
    with tempfile.TemporaryDirectory() as d:
        csv = os.path.join(d, "r.csv")
        for conninfo in ("host=%s dbname=zepran user=zepran_report password=hunter2" % d,
                         "postgresql://zepran_report:hunter2@/zepran?host=%s" % d):
            r = report("--db", conninfo, "--csv", csv)
            check(r.returncode == 1, "%s: status %d, wanted 1" % (conninfo, r.returncode))
            check(r.stderr.startswith("zepran-report: the database ") and " cannot be reached: " in r.stderr
                  and "password=********" in r.stderr and "hunter2" not in r.stderr and r.stderr.count("\n") == 1
                  and d in r.stderr, "%s: %r" % (conninfo, r.stderr))
            check(r.stdout == "" and not os.path.exists(csv), "a report was made without its database")


def terminal_and_csv():
    with tempfile.TemporaryDirectory() as d:
        csv = os.path.join(d, "shift.csv")
        # The shift beside the report, named short, as a shift leader runs it.
        shutil.copy(shift(), os.path.join(d, "shift.jsonl"))
        r = report("shift.jsonl", "--csv", csv, "--target-fpy", "70", "--title", "Line 3", cwd=d)
        check(r.returncode == 0, "status %d: %s" % (r.returncode, r.stderr))
        # Each line that is no record is named on stderr.
        check(r.stderr == "".join("zepran-report: shift.jsonl:%d: not a record: %s\n" % (n, why) for n, why in (
            (8, "not JSON (Problem while parsing an atom starting with the letter 't')"),
            (14, "no started"), (18, "not a JSON object"))), "stderr: %r" % r.stderr)
        out = r.stdout.splitlines()
        wide = [line for line in out if len(line) > 80]
        check(not wide, "lines wider than 80 columns: %s" % wide)
        for line in (
                "Line 3: Shift report, 2026-12-21 06:10 to 2026-12-21 08:30",
                "Local time UTC+00:00 (UTC)",
                "Read 1 file, 19 lines: 15 attempts, 3 lines are not records, 1 duplicate line",
                "Hosts: line3-pc2; operators: jd; lots: L-1 (7), L-2 (6); work orders: -",
                "Station     Att  Dev  FPY %  Final %  Units  Fail  Stop  Retry  Median     P90",
                "sim-3         2    2  50.0!     50.0      1     1     0      0  32.000  32.000",
                "bench-1       7    5   75.0    100.0      4     1     1      7  30.500  32.400",
                "Whole line   15   11  66.7!     88.9      8     5     1     17  31.000  38.600",
                "FPY, Final: yields over the devices worked; ! below the target of 70.0 %",
                "  bench-1: sim-1 on line3-pc2",
                "Devices: 11; worked 9: first pass 6 (66.7 %), final 8 (88.9 %);",
                "Devices that did not pass first: 5 of 11",
                "        1  20.0 %      60.0 %  record not accepted: no reply",
                "        1  20.0 %     100.0 %  interrupted (kept out of the yields)",
                "Failures by outcome and cause: 5 attempts (operator stops are no failure: 1)",
                "      2  40.0 %      40.0 %      201  record not accepted: no reply",
                "  2026-12-21 06:00      4         6  partial: 51 min",
                "  2026-12-21 07:00      1         6",
                "  Average: 3.4 units per hour over 2 h 21 min,", "  2026-12-21 06:09 to 2026-12-21 08:30",
                "Cycle time of the 7 done attempts: median 31.000 s, 90th percentile 38.600 s",
                "Retries: 17 records needed more than one try, in 5 attempts",
                "  (02024:00005) H:1A01 B:0207 S:0212  2 failures, last 2026-12-21 07:08",
                "      record not accepted: no reply, at sim-2; now failed",
                "  and 1 failed attempt in which no identity was read",
                "  shift.jsonl:14: no started", "  shift.jsonl:8:",
                "    not JSON (Problem while parsing an atom starting with the letter 't')"):
            check(line in out, "the terminal lacks the line %r:\n%s" % (line, r.stdout))
        check("300" not in "".join(l for l in out if "record not accepted" in l or "interrupted" in l),
              "an operator stop is shown as a failure")
        # Long names (a by-id port, a long label) still fit: short in the
        # table, whole in the legend below it.
        text = open(shift()).read().replace('"station":"sim-2"', '"station":"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART'
                                            '_A10KX9QZ-if00-port0"').replace('"label":"bench-1"',
                                                                             '"label":"bench-1 at the window by the door"')
        open(os.path.join(d, "long.jsonl"), "w").write(text)
        r = report("long.jsonl", cwd=d)
        out = r.stdout.splitlines()
        wide = [line for line in out if len(line) > 80]
        check(r.returncode == 0 and not wide, "long names: lines wider than 80 columns: %s" % wide)
        for line in ("A10KX9QZ      6    5   75.0     75.0      3     3     0     10  37.500  45.100",
                     "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0 on line3-pc2",
                     "  bench-1 a~: bench-1 at the window by the door, sim-1 on line3-pc2"):
            check(line in out, "long names: the terminal lacks %r:\n%s" % (line, r.stdout))
        rows = open(csv, newline="").read().split("\r\n")
        check(rows[0].startswith("row,host,station,label,attempts,devices,"), "CSV header: %r" % rows[0])
        for row in ("station,line3-pc2,sim-1,bench-1,7,5,3,75.0,4,100.0,4,4,0,0,1,1,1,0,7,3,4,30.500,32.400,,,,,,,"
                    "4,0,0,1,70.0,no,,,,,,,,,,",
                    "line,,,,15,11,6,66.7,8,88.9,8,7,1,0,5,1,1,1,17,5,7,31.000,38.600,,,,,,,9,1,0,1,70.0,yes,,,3.4,0,0,,,,,",
                    "cause,,,,,,,,,,,,,,,,,,,,,,,7,the device's identity could not be read,no_reply,1,20.0,80.0,,,,,,,"
                    "failed,identity not read: no reply,,,,,,,,"):
            check(row in rows, "the CSV lacks the row %r:\n%s" % (row, "\n".join(rows)))
        check(len(rows) == 15 and rows[-1] == "", "the CSV has %d rows" % (len(rows) - 1))
        # The same figures through filters: one station by its label, an operator, a device.
        for args, line in ((("--station", "bench-1"), "Only --station bench-1: 7 attempts"),
                           (("--operator", "jd", "--device", "2024:5"),
                            "Only --operator jd --device 2024:5: 2 attempts")):
            r = report(shift(), *args)
            check(line in r.stdout.splitlines(), "%s: %s" % (" ".join(args), r.stdout[:300]))
        # A shift still running: no hour after now, the last one partial.
        r = report(shift(), "--since", "06:00", "--until", "14:00", now="2026-12-21T08:40Z")
        out = r.stdout.splitlines()
        for line in ("  2026-12-21 08:00      3         3  partial: 40 min",
                     "  Average: 3.0 units per hour over 2 h 40 min,", "  2026-12-21 06:00 to 2026-12-21 08:40"):
            check(line in out, "mid-shift: lacks %r:\n%s" % (line, r.stdout))
        check(not any(l.startswith("  2026-12-21 09:00") for l in out), "an hour still to come is listed")


def the_fall_back_night_in_berlin():
    """The night shift across the fall-back night: nine hours, two of them
    02:00 told apart by their offsets, both zones named."""
    with tempfile.TemporaryDirectory() as d:
        conf = os.path.join(d, "report.conf")
        open(conf, "w").write("# shifts\nshift night = 22:00-06:00\n")
        records = os.path.join(d, "night.jsonl")
        with open(records, "w") as f:
            for n, ended in enumerate(("2026-10-24T20:30:00Z", "2026-10-25T00:30:00Z", "2026-10-25T01:30:00Z",
                                       "2026-10-25T01:40:00Z", "2026-10-25T04:30:00Z")):
                f.write('{"station":"s","started":"%s","ended":"%s","outcome":0,"seconds":30,'
                        '"device":{"number1":1,"number2":%d}}\n' % (ended, ended, n + 1))
        r = report(records, "--config", conf, "--shift", "night@2026-10-24", "--html", os.path.join(d, "n.html"),
                   env_tz="Europe/Berlin")
        check(r.returncode == 0, "status %d: %s" % (r.returncode, r.stderr))
        out = r.stdout.splitlines()
        for line in ("Shift night 2026-10-24, 2026-10-24 22:00 to 2026-10-25 06:00",
                     "Local time UTC+02:00 (CEST) to UTC+01:00 (CET)",
                     "  2026-10-25 02:00 +02:00      1         1", "  2026-10-25 02:00 +01:00      2         2",
                     "  Average: 0.6 units per hour over 9 h 0 min,", "  2026-10-24 22:00 to 2026-10-25 06:00"):
            check(line in out, "the night lacks %r:\n%s" % (line, r.stdout))
        page = open(os.path.join(d, "n.html")).read()
        for tip in ("2026-10-25 02:00 +02:00: 1 unit", "2026-10-25 02:00 +01:00: 2 units"):
            check(tip in page, "the page lacks the tooltip %r" % tip)
        r = report(records, "--since", "2026-03-29T02:00", "--until", "2026-03-29T03:00", env_tz="Europe/Berlin")
        check(r.returncode == 2 and "'2026-03-29T02:00' is no local time: the clocks skipped it" in r.stderr,
              "a skipped time: %d %r" % (r.returncode, r.stderr))


def output_not_written():
    """An output that cannot be written ends with status 1, and leaves what was
    there before as it was (it is written beside and renamed)."""
    with tempfile.TemporaryDirectory() as d:
        html = os.path.join(d, "missing-folder", "shift.html")
        r = report(shift(), "--html", html)
        check(r.returncode == 1, "status %d, wanted 1" % r.returncode)
        check(("zepran-report: %s: cannot create: No such file or directory\n" % html) in r.stderr, r.stderr)
        check("Shift report" in r.stdout, "no terminal report")
        kept = os.path.join(d, "kept.csv")
        open(kept, "w").write("the last report\n")
        os.chmod(d, 0o555)
        try:
            r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ARGS.report, shift(),
                                "--csv", kept], capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
        finally:
            os.chmod(d, 0o755)
        check(r.returncode == 1 and "cannot create: Permission denied" in r.stderr, "%d %r" % (r.returncode, r.stderr))
        check(open(kept).read() == "the last report\n", "the old CSV was touched")
        check(sorted(os.listdir(d)) == ["kept.csv"], "left behind: %s" % os.listdir(d))


# ---- What one bad record, file or output cannot do -----------------------------------

def hostile():
    """Five done attempts of station sim-9 (devices 2024:101 to 105), in this
    order: 08:20 with seconds 1e300, 08:21 with 1e9 (2026-12-21, inside the
    shift), then ended in the years 2500, 9999 (its last millisecond) and
    1970, 30 s each."""
    return os.path.join(ARGS.source, "tests/report/hostile.jsonl")


def watched(args, stdout=None, timeout=120, preexec_fn=None):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from watched_run import run_watched
    return run_watched([ARGS.report] + list(args), ARGS.memory_mb,
                       env=dict(os.environ, TZ="UTC", LC_ALL="C", ZEPRAN_REPORT_NOW=NOON),
                       stdout=stdout, timeout=timeout, preexec_fn=preexec_fn)


def ended_in_bounds(name, r):
    check(r.stopped is None, "%s: killed, %s" % (name, r.stopped))
    check(r.peak_mb <= ARGS.memory_mb, "%s: peak memory %.0f MB" % (name, r.peak_mb))
    print("%s: status %d, peak memory %.0f MB" % (name, r.returncode, r.peak_mb))


def hostile_records_end_in_bounded_memory():
    """Cycle times of 1e300 and 1e9 seconds, clocks of the years 2500, 9999 and
    1970, a line of 3 GB (a sparse file), a megabyte of line feeds and
    /dev/zero: each ends in bounded memory, with outputs of the shift's size
    (no more bins, hours or pages), every attempt outside the hours named."""
    with tempfile.TemporaryDirectory() as d:
        csv, html = os.path.join(d, "r.csv"), os.path.join(d, "r.html")
        r = watched([shift(), hostile(), "--csv", csv, "--html", html])
        ended_in_bounds("hostile records", r)
        check(r.returncode == 0, "hostile records: status %d: %r" % (r.returncode, r.stderr[-500:]))
        named = r.stderr.decode().splitlines()
        check(named[3:] == ["zepran-report: %s:%d: ended %s, outside the hours the report lists" % (hostile(), n, t)
                            for n, t in ((5, "1970-01-01T00:00:30.000Z"), (3, "2500-12-21T08:00:00.000Z"),
                                         (4, "9999-12-31T23:59:59.999Z"))], "stderr: %s" % named)
        out = r.stdout.decode()
        hours = re.findall(r"^  (\d{4}-\d\d-\d\d \d\d:\d\d) +(\d+) +(\d+)(?:  partial: \d+ min)?$", out, re.M)
        check(hours == [("2026-12-21 06:00", "4", "6"), ("2026-12-21 07:00", "1", "6"), ("2026-12-21 08:00", "5", "5")],
              "the hours: %s" % hours)
        for line in ("Shift report, 2026-12-21 06:10 to 2026-12-21 08:30",
                     "  and 3 attempts that ended outside these hours (each is named on stderr)",
                     "Cycle time of the 12 done attempts: median 30.500 s,",
                     "  90th percentile 900000004.700 s",
                     "  46.0 to 48.0          1", "  600.0 or more         2"):
            check(line in out.splitlines(), "the terminal lacks %r:\n%s" % (line, out))
        page = open(html).read()
        check(r.stdout_size < 8000 and os.path.getsize(csv) < 4000 and len(page) < 64000,
              "outputs of %d, %d and %d bytes" % (r.stdout_size, os.path.getsize(csv), len(page)))
        parser = Charts()
        parser.feed(page)
        check(parser.charts["cycle-time"]["values"] == ["2", "5", "2", "0", "0", "0", "0", "0", "0", "1", "2"],
              "the cycle-time bars: %s" % parser.charts["cycle-time"]["values"])
        check(parser.charts["units-per-hour"]["values"] == ["4*", "1", "5*"],
              "the hours' bars: %s" % parser.charts["units-per-hour"]["values"])
        check(">\u2265600</text>" in page and "and 3 attempts outside these hours" in page,
              "the open bin or the count of attempts outside the hours is not on the page")

        # A record, a line of 3 GB that is mostly a hole, a record.
        sparse = os.path.join(d, "sparse.jsonl")
        first, last = open(shift()).readlines()[:2]
        with open(sparse, "w") as f:
            f.write(first + '{"x":"')
            f.truncate(len(first) + (3 << 30))
            f.seek(0, os.SEEK_END)
            f.write("\n" + last)
        feeds = os.path.join(d, "feeds.jsonl")
        with open(feeds, "w") as f:
            f.write("\n" * (1 << 20))
        for name, path, status, err, head in (
                ("a line of 3 GB", sparse, 0, "zepran-report: %s:2: not a record: longer than 1048576 bytes\n" % sparse,
                 "Read 1 file, 3 lines: 2 attempts, 1 line is not a record, 0 duplicate lines"),
                ("a megabyte of line feeds", feeds, 0,
                 "".join("zepran-report: %s:%d: not a record: an empty line\n" % (feeds, n) for n in (1, 2)),
                 "Read 1 file, 1048576 lines: 0 attempts, 1048576 lines are not records,"),
                ("/dev/zero", "/dev/zero", 1, "zepran-report: /dev/zero: not a regular file or a pipe\n", None)):
            r = watched([path])
            ended_in_bounds(name, r)
            check(r.returncode == status, "%s: status %d" % (name, r.returncode))
            check(r.stderr.startswith(err.encode()), "%s: stderr %r" % (name, r.stderr[:300]))
            check(head is None and r.stdout == b"" or head in r.stdout.decode().splitlines(),
                  "%s: %r" % (name, r.stdout[:300]))


def fifos_and_pipes_are_read_to_their_end():
    """A pipe (zepran-report <(gzip -dc old.jsonl.gz)) and a FIFO its writer
    opened first are read to their end as a file is; a FIFO that no program
    writes into reads as an empty file at once."""
    with tempfile.TemporaryDirectory() as d:
        over_file = report(shift())
        packed = os.path.join(d, "old.jsonl.gz")
        with open(packed, "wb") as f:
            subprocess.run(["gzip", "-c", shift()], stdout=f, check=True)
        r = subprocess.run(["bash", "-c", 'exec "$0" <(gzip -dc "$1")', ARGS.report, packed], capture_output=True,
                           text=True, env=dict(os.environ, TZ="UTC", LC_ALL="C", ZEPRAN_REPORT_NOW=NOON), timeout=60)
        check(r.returncode == 0, "over a pipe: status %d %r" % (r.returncode, r.stderr))
        pipe = re.search(r"zepran-report: (\S+):8: not a record", r.stderr)
        check(pipe and r.stdout == over_file.stdout.replace(shift(), pipe.group(1)),
              "over a pipe the report differs:\n%s" % r.stdout)

        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        r = watched([fifo], timeout=20)
        check(r.stopped is None, "a FIFO without a writer: %s" % r.stopped)
        check(r.returncode == 0 and r.stdout.decode().startswith(
            "Shift report: no attempts\nRead 1 file, 0 lines: 0 attempts, 0 lines are not records, 0 duplicate lines\n"),
            "a FIFO without a writer: %d %r" % (r.returncode, r.stdout[:200]))
        # The writer pauses after its first lines: the report finds the FIFO
        # empty then, and waits for the rest.
        writer = subprocess.Popen(["sh", "-c", 'exec > "$1"; head -n 5 "$0"; sleep 0.2; tail -n +6 "$0"', shift(), fifo])
        try:
            r = watched([fifo], timeout=20)
        finally:
            writer.kill()
            writer.wait()
        check(r.stopped is None and r.returncode == 0 and r.stdout.decode() == over_file.stdout.replace(shift(), fifo),
              "a FIFO with its writer: %s %d\n%s" % (r.stopped, r.returncode, r.stdout.decode()[:500]))


def file_state(path):
    st = os.lstat(path)
    content = open(path, "rb").read() if stat.S_ISREG(st.st_mode) else None
    return (st.st_dev, st.st_ino, st.st_mode, st.st_rdev, content)


def outputs_replace_only_regular_files():
    """--csv and --html given a symbolic link (/dev/stdout among them), a
    folder, a FIFO, /dev/full or a device node of one's own are refused with
    status 2 before anything is read, and each is left as it was; as root
    too, who could replace any of them."""
    with tempfile.TemporaryDirectory() as d:
        kept = os.path.join(d, "kept.csv")
        open(kept, "w").write("the last report\n")
        link, folder, fifo = os.path.join(d, "link.csv"), os.path.join(d, "folder"), os.path.join(d, "fifo.csv")
        os.symlink(kept, link)
        os.mkdir(folder)
        os.mkfifo(fifo)
        refused = [(link, "a symbolic link"), ("/dev/stdout", "a symbolic link"), (folder, "a folder"),
                   (fifo, "a FIFO"), ("/dev/full", "a character device")]
        if os.geteuid() == 0:
            node = os.path.join(d, "full")
            os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(1, 7))
            refused.append((node, "a character device"))
        else:
            print("not root: no device node of our own")
        for path, what in refused:
            for option in ("--csv", "--html"):
                before = file_state(path)
                try:
                    r = report(shift(), option, path)
                finally:
                    after = file_state(path)
                    if path == "/dev/full" and after != before and not stat.S_ISCHR(after[2]):
                        # Put the machine's /dev/full back before the failure is told.
                        os.remove(path)
                        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 7))
                        os.chmod(path, 0o666)
                check(after == before, "%s %s was changed" % (option, path))
                check(r.returncode == 2 and r.stdout == "" and r.stderr == (
                    "zepran-report: %s: is %s, not a regular file (%s writes to a regular file, a new file, or - for "
                    "standard output)\n" % (path, what, option)), "%s %s: %d %r %r" % (option, path, r.returncode,
                                                                                     r.stdout[:100], r.stderr))
        check(sorted(os.listdir(d)) == sorted(["kept.csv", "link.csv", "folder", "fifo.csv"] +
                                              (["full"] if os.geteuid() == 0 else [])),
              "left behind: %s" % os.listdir(d))
        check(os.listdir(folder) == [] and open(kept).read() == "the last report\n", "the link's file was written")


def standard_output_and_full_disks():
    """- is standard output: the CSV or the page alone on it, instead of the
    terminal's report; a write that fails for lack of space, standard output
    on /dev/full included, is status 1 and leaves the last report as it was."""
    with tempfile.TemporaryDirectory() as d:
        csv = os.path.join(d, "r.csv")
        env = dict(os.environ, TZ="UTC")
        # In the scratch folder, where a file named - would be made.
        r = subprocess.run([ARGS.report, shift(), "--csv", csv], capture_output=True, env=env, cwd=d, timeout=60)
        check(r.returncode == 0, "no CSV")
        r = subprocess.run([ARGS.report, shift(), "--csv", "-"], capture_output=True, env=env, cwd=d, timeout=60)
        check(r.returncode == 0 and r.stdout == open(csv, "rb").read(), "--csv -: %r" % r.stdout[:200])
        html = os.path.join(d, "r.html")
        r = subprocess.run([ARGS.report, shift(), "--html", "-", "--csv", csv], capture_output=True, text=True,
                           env=env, cwd=d, timeout=60)
        check(r.returncode == 0 and r.stdout.startswith("<!DOCTYPE html>") and r.stdout.endswith("</html>\n")
              and "Shift report, " not in r.stdout.split("</html>")[1], "--html -: %r" % r.stdout[-200:])
        check("-" not in os.listdir(d), "a file named - was made")
        with open("/dev/full", "w") as full:
            for args in ([], ["--csv", "-"], ["--html", "-"]):
                r = subprocess.run([ARGS.report, shift()] + args, stdout=full, stderr=subprocess.PIPE, text=True,
                                   env=env, cwd=d, timeout=60)
                check(r.returncode == 1 and r.stderr.endswith("zepran-report: stdout: No space left on device\n"),
                      "%s on /dev/full: %d %r" % (" ".join(args) or "the terminal", r.returncode, r.stderr[-200:]))
        # A file that cannot grow as far as the page: the disk is full for it.
        open(html, "w").write("the last page\n")

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        r = subprocess.run([ARGS.report, shift(), "--html", html], capture_output=True, text=True, env=env,
                           cwd=d, preexec_fn=small_files, timeout=60)
        check(r.returncode == 1 and "zepran-report: %s: cannot write: File too large\n" % html in r.stderr,
              "a page that cannot be written whole: %d %r" % (r.returncode, r.stderr))
        check(open(html).read() == "the last page\n" and sorted(os.listdir(d)) == ["r.csv", "r.html"],
              "the last page was touched: %s" % os.listdir(d))


CLI_CASES = [help_and_version, wrong_arguments, unreadable_input, folders_as_arguments, database_unreachable,
             terminal_and_csv, the_fall_back_night_in_berlin,
             output_not_written, hostile_records_end_in_bounded_memory, fifos_and_pipes_are_read_to_their_end,
             outputs_replace_only_regular_files, standard_output_and_full_disks]


# ---- The browser ------------------------------------------------------------------

def chromium():
    path = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    check(path, "no chromium on PATH (scripts/install-deps installs it)")
    return path


def browser_args(profile):
    args = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile]
    # Chromium does not start as root with its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.append("--no-sandbox")
    return args


def browser(*args):
    with tempfile.TemporaryDirectory() as profile:
        r = subprocess.run(browser_args(profile) + list(args), capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "chromium %s: status %d\n%s" % (" ".join(args), r.returncode, r.stderr[-2000:]))
    return r


def html_of(records, folder, *extra):
    page = os.path.join(folder, "report.html")
    r = report(*(list(records) + ["--html", page] + list(extra)))
    check(r.returncode == 0 and os.path.exists(page), "zepran-report --html: %d %s" % (r.returncode, r.stderr))
    return page


def url(path):
    return "file://" + os.path.abspath(path)


def kept_picture(name):
    """Where a picture is kept for people to look at: the build folder."""
    folder = os.path.join(ARGS.build, "report-pictures")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def colours(png):
    """How many pixels of each colour, as ImageMagick counts them."""
    r = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"], capture_output=True, text=True)
    check(r.returncode == 0, "convert: %s" % r.stderr)
    found = {}
    for line in r.stdout.splitlines():
        m = re.match(r"\s*(\d+):.*#([0-9A-F]{6})", line)
        if m:
            found["#" + m.group(2)] = found.get("#" + m.group(2), 0) + int(m.group(1))
    return found


# Each chart's bar colour, as the page's style gives it.
BAR_COLOURS = {"first pass": "#3182CE", "final": "#38A169", "failures": "#DD6B20", "hours": "#319795",
               "cycle times": "#805AD5"}


def renders_to_a_picture():
    with tempfile.TemporaryDirectory() as d:
        page = html_of([shift()], d)
        png = kept_picture("shift.png")
        if os.path.exists(png):
            os.remove(png)
        browser("--screenshot=" + png, "--window-size=800,1800", url(page))
        head = open(png, "rb").read(24)
        check(head[:8] == b"\x89PNG\r\n\x1a\n", "no PNG")
        width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        check((width, height) == (800, 1800), "the picture is %dx%d" % (width, height))
        found = colours(png)
        for what, colour in BAR_COLOURS.items():
            check(found.get(colour, 0) >= 200, "the %s bars (%s) are not in the picture: %d pixels"
                  % (what, colour, found.get(colour, 0)))
        print("picture: %s" % png)


class Charts(HTMLParser):
    """Every <svg data-chart>: its title, its axis names and the texts of its values."""

    def __init__(self):
        super().__init__()
        self.charts = {}
        self.chart = None
        self.into = None  # the list the text being read goes to

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "svg" and "data-chart" in a:
            self.chart = {"title": "", "axes": [], "values": []}
            self.charts[a["data-chart"]] = self.chart
        elif self.chart is not None and tag == "title" and a.get("id", "").endswith("-title"):
            self.into = "title"
        elif self.chart is not None and tag == "text":
            classes = a.get("class", "").split()
            self.into = "values" if "value" in classes else "axes" if "axis-label" in classes else None

    def handle_endtag(self, tag):
        if tag == "svg":
            self.chart = None
        if tag in ("text", "title"):
            self.into = None

    def handle_data(self, data):
        if self.chart is None or self.into is None:
            return
        if self.into == "title":
            self.chart["title"] += data
        else:
            self.chart[self.into].append(data)


EXPECTED_CHARTS = {
    "yield": ("First-pass and final yield per station, over the devices worked", ["Yield (%)", "Station"],
              ["50.0 %!", "50.0 %", "75.0 %", "100.0 %", "75.0 %", "75.0 %"]),
    "pareto": ("Failed attempts by why (5 attempts; 1 operator stop apart)", ["Attempts", "Cumulative"],
               ["2", "40.0 %", "1", "60.0 %", "1", "80.0 %", "1", "100.0 %"]),
    "first-results": ("Why devices did not pass first (5 of 11)", ["Devices", "Cumulative"],
                      ["1", "20.0 %", "1", "40.0 %", "1", "60.0 %", "1", "80.0 %", "1", "100.0 %"]),
    "units-per-hour": ("Units per hour", ["Units", "Hour (local time, UTC+00:00 (UTC))"], ["4*", "1", "3*"]),
    "cycle-time": ("Cycle time of the done attempts", ["Attempts", "Seconds"],
                   ["2", "2", "2", "0", "0", "0", "0", "0", "0", "1"]),
}


def charts_hold_their_values():
    with tempfile.TemporaryDirectory() as d:
        page = html_of([shift()], d, "--target-fpy", "70", "--title", "Line 3")
        dom = browser("--dump-dom", url(page)).stdout
    parser = Charts()
    parser.feed(dom)
    check(sorted(parser.charts) == sorted(EXPECTED_CHARTS), "charts: %s" % sorted(parser.charts))
    for name, (title, axes, values) in EXPECTED_CHARTS.items():
        got = parser.charts[name]
        check(got["title"] == title, "%s: title %r" % (name, got["title"]))
        check(got["axes"] == axes, "%s: axes %s" % (name, got["axes"]))
        check(got["values"] == values, "%s: values %s, wanted %s" % (name, got["values"], values))
    # The target line on the yield chart, as the browser holds it.
    target = re.search(r'<g data-target="70.0"><title>first-pass target 70.0 %</title><line class="target" '
                       r'x1="[\d.]+" y1="([\d.]+)" x2="[\d.]+" y2="([\d.]+)"></line>', dom)
    check(target and target.group(1) == target.group(2), "no level target line in the DOM")
    # Bars named in words that print, not codes.
    for words in ("record not accepted", "no reply", "final record not acknowledged", "up to date"):
        check(">%s<" % words in dom, "the charts lack the words %r" % words)
    # Who and what, and the line's name.
    for text in ("<h1>Line 3: Shift report</h1>", "operators: jd", "lots: L-1 (7), L-2 (6)", "Hosts: line3-pc2"):
        check(text in dom, "the page lacks %r" % text)
    # The units that failed are listed below the charts.
    for unit in ("(02024:00005) H:1A01 B:0207 S:0212", "(02024:00002) H:1A01 B:0207 S:0212"):
        check(unit in dom, "%s is not in the list of failed units" % unit)


def screenshots_at_two_widths():
    """The page at 1280 and 1920 wide uses the window: its charts two to a
    row, the page wider than the printed column (the pictures are kept in the
    build folder for people to look at)."""
    with tempfile.TemporaryDirectory() as d:
        page = html_of([shift()], d, "--target-fpy", "70", "--title", "Line 3")
        for width in (1280, 1920):
            png = kept_picture("shift-%d.png" % width)
            if os.path.exists(png):
                os.remove(png)
            browser("--screenshot=" + png, "--window-size=%d,1400" % width, url(page))
            head = open(png, "rb").read(24)
            check(int.from_bytes(head[16:20], "big") == width, "the picture is not %d wide" % width)
            print("picture: %s" % png)
        # Where the yield chart ends on the page, from the DOM at each width.
        html = open(page).read()
        check("grid-template-columns: repeat(2, minmax(0, 1fr))" in html and "max-width: none" in html,
              "the page keeps a fixed column on a wide screen")


def pdf_pages(pdf):
    r = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True)
    check(r.returncode == 0, "pdfinfo: %s" % r.stderr)
    pages = re.search(r"^Pages:\s+(\d+)$", r.stdout, re.M)
    size = re.search(r"^Page size:\s+(.*)$", r.stdout, re.M)
    return int(pages.group(1)), size.group(1) if size else "?"


def prints_on_two_pages():
    """The shift, and a line at the report's limits: 30 stations (the charts
    and tables draw 24), hundreds of failed units, two days of hours."""
    with tempfile.TemporaryDirectory() as d:
        busy = os.path.join(d, "busy.jsonl")
        with open(busy, "w") as f:
            r = subprocess.run([ARGS.make_records, "--records", "8000", "--stations", "30", "--seed", "5"],
                               stdout=f, timeout=120)
        check(r.returncode == 0, "zepran-make-records failed")
        for name, records in (("shift", [shift()]), ("busy line", [busy, shift()])):
            folder = os.path.join(d, name.replace(" ", "-"))
            os.mkdir(folder)
            page = html_of(records, folder)
            for paper, a4 in (("the browser's default paper", False), ("A4", True)):
                pdf = os.path.join(folder, "report.pdf")
                # Headless chromium's --print-to-pdf has no paper setting; A4 is asked
                # for through a copy of the page whose style names the size.
                target = page
                if a4:
                    target = os.path.join(folder, "a4.html")
                    text = open(page).read().replace("@page { margin: 12mm; }", "@page { size: A4; margin: 12mm; }")
                    check("size: A4" in text, "the page's @page rule moved")
                    open(target, "w").write(text)
                browser("--print-to-pdf=" + pdf, "--no-pdf-header-footer", url(target))
                pages, size = pdf_pages(pdf)
                print("%s on %s: %d pages, %s" % (name, paper, pages, size))
                check(1 <= pages <= 2, "%s prints on %d pages (%s)" % (name, pages, size))


def devtools_requests(target, timeout=30):
    """Opens `target` in headless chromium under the DevTools protocol (on a
    pipe) and returns the URL of every request the page made."""
    with tempfile.TemporaryDirectory() as profile:
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()

        def hand_over():
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        proc = subprocess.Popen(browser_args(profile) + ["--remote-debugging-pipe", "about:blank"],
                                preexec_fn=hand_over, close_fds=False, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        pending, events, ids = b"", [], [0]
        end = time.time() + timeout

        def send(method, params=None, session=None):
            ids[0] += 1
            message = {"id": ids[0], "method": method, "params": params or {}}
            if session:
                message["sessionId"] = session
            os.write(to_browser_w, json.dumps(message).encode() + b"\0")
            return ids[0]

        def until(wanted, quiet=None):
            nonlocal pending
            while True:
                while b"\0" in pending:
                    raw, pending = pending.split(b"\0", 1)
                    m = json.loads(raw)
                    events.append(m)
                    if wanted(m):
                        return m
                left = (quiet if quiet is not None else end - time.time())
                check(left > 0 or quiet is not None, "chromium did not answer in %d s" % timeout)
                ready, _, _ = select.select([from_browser_r], [], [], max(left, 0))
                if not ready:
                    check(quiet is not None, "chromium did not answer in %d s" % timeout)
                    return None
                chunk = os.read(from_browser_r, 1 << 16)
                check(chunk, "chromium closed the pipe")
                pending += chunk

        try:
            n = send("Target.createTarget", {"url": "about:blank"})
            target_id = until(lambda m: m.get("id") == n)["result"]["targetId"]
            n = send("Target.attachToTarget", {"targetId": target_id, "flatten": True})
            session = until(lambda m: m.get("id") == n)["result"]["sessionId"]
            for method in ("Network.enable", "Page.enable"):
                n = send(method, session=session)
                until(lambda m: m.get("id") == n)
            n = send("Page.navigate", {"url": target}, session)
            until(lambda m: m.get("id") == n)
            until(lambda m: m.get("method") == "Page.loadEventFired" and m.get("sessionId") == session)
            # Anything the page asks for late is asked for within this.
            until(lambda m: False, quiet=1.0)
            send("Browser.close")
            proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(to_browser_w)
            os.close(from_browser_r)
    return [m["params"]["request"]["url"] for m in events if m.get("method") == "Network.requestWillBeSent"]


def loads_nothing_but_itself():
    with tempfile.TemporaryDirectory() as d:
        # First, that the probe sees what a page loads: a picture from the
        # network and a file beside it.
        planted = os.path.join(d, "planted.html")
        open(planted, "w").write('<!DOCTYPE html><html><head><meta charset="utf-8"><title>x</title></head><body>'
                                 '<img src="http://127.0.0.1:9/x.png"><img src="beside.png"></body></html>')
        seen = devtools_requests(url(planted))
        check(seen == [url(planted), "http://127.0.0.1:9/x.png", url(os.path.join(d, "beside.png"))],
              "the probe saw %s" % seen)
        page = html_of([shift()], d)
        seen = devtools_requests(url(page))
        check(seen == [url(page)], "the report loads more than itself: %s" % seen)
        html = open(page).read()
        for outside in ("<script", "<link", "<img", "@import", "url(", "http:", "https:", "src="):
            check(outside not in html, "the page holds %r" % outside)


BROWSER_CASES = [renders_to_a_picture, charts_hold_their_values, screenshots_at_two_widths, prints_on_two_pages,
                 loads_nothing_but_itself]


def main():
    global ARGS
    if sys.argv[1:2] == ["--list"]:
        for c in CLI_CASES + ([] if "--cli" in sys.argv[2:] else BROWSER_CASES):
            print(c.__name__)
        return 0
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--report", required=True)
    p.add_argument("--make-records", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--memory-mb", type=int, default=256, help="the most memory a report of hostile input may take")
    ARGS = p.parse_args()
    cases = {c.__name__: c for c in CLI_CASES + BROWSER_CASES}
    try:
        cases[ARGS.case]()
    except Failure as e:
        print("FAIL: %s: %s" % (ARGS.case, e))
        return 1
    print("PASS: " + ARGS.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
