#!/usr/bin/env python3
"""zepran-report --db against a real PostgreSQL server that each case starts
for itself (tools/scratch_postgres.py: a throwaway cluster in a temporary
folder, Unix socket only): record files shipped with zepran-ship, then the
report over the database byte for byte the report over the files, with
every filter; and what it says when the database has no schema, a newer
one, or grants it too little. One case per run:

  e2e_report_db.py --list
  e2e_report_db.py CASE --report R --ship S --make-records M --source .
"""
import argparse
import datetime
import os
import re
import socket
import subprocess
import sys
import tempfile

ARGS = None
CASES = []


def case(f):
    CASES.append(f)
    return f


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def tools():
    sys.path.insert(0, os.path.join(ARGS.source, "tools"))
    import make_records
    import scratch_postgres
    return make_records, scratch_postgres


def report(*args):
    # A fixed "now", so that two runs of one report are the same report.
    env = dict(os.environ, TZ="Europe/Berlin", LC_ALL="C", ZEPRAN_REPORT_NOW="2030-01-01T00:00Z")
    return subprocess.run([ARGS.report] + list(args), capture_output=True, env=env, timeout=120)


def ship(*args):
    return subprocess.run([ARGS.ship] + list(args), capture_output=True, text=True, timeout=120)


def cluster():
    _, scratch_postgres = tools()
    return scratch_postgres.throwaway("zepran-report-db-")


def reader_grants():
    """The grants docs/fleet.md gives the report's role."""
    text = open(os.path.join(ARGS.source, "docs/fleet.md")).read()
    blocks = [b.split("```")[0] for b in text.split("```sql\n")[1:]]
    found = [b for b in blocks if "TO zepran_report" in b]
    check(len(found) == 1, "docs/fleet.md has no one block of grants for zepran_report")
    return found[0]


def as_reader(pg):
    pg.psql("CREATE ROLE zepran_report LOGIN")
    pg.psql(reader_grants())
    return pg.conninfo.replace("user=postgres", "user=zepran_report")


def utc_ms(text):
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    return int(t.timestamp() * 1000)


# What the third file adds to the generated lines, each on its own line:
# format 1 (the second time a duplicate by its text; with a carriage return
# and without, one record), lines that are no record, one of them twice.
FORMAT1 = ('{"station":"/dev/ttyUSB6","adapter_serial":"","started":"2026-12-21T07:00:00.000Z",'
           '"ended":"2026-12-21T07:00:30.500Z","device":{"number1":2024,"number2":901,"hardware_id":6657,'
           '"bootloader_id":519,"software_version":530},"image":{"name":"ZX-100 English","version":"02.13"},'
           '"bridged":null,"outcome":0,"outcome_text":"the update finished","retries":0,"seconds":30.5}')
FORMAT1_CR = FORMAT1.replace("07:00:", "07:05:").replace('"number2":901', '"number2":902')
RECORD = ('{"station":"/dev/ttyUSB6","started":"2026-12-21T07:10:00.000Z","ended":"2026-12-21T07:10:20.000Z",'
          '"outcome":0')
NOT_RECORDS = [
    "{this is no record",
    "",
    RECORD + "}",  # no seconds
    RECORD + "}",  # the same again: named twice, as over the file
    RECORD + ',"seconds":20,"label":"nul \\u0000"}',
    RECORD + ',"seconds":20,"x":' + "[" * 33 + "]" * 33 + "}",
    "[1,2]",
    RECORD + ',"seconds":20,"x":"' + "a" * (1 << 20) + '"}',
]


def write_files(work, make_records):
    """Three record files (names in the order the database reads them); the
    counts the report over them must give."""
    paths = [os.path.join(work, n) for n in ("line3-pc1.jsonl", "line3-pc2.jsonl", "line3-pc3.jsonl")]
    generated = []
    for path, host, stations, seed in ((paths[0], "line3-pc1", 4, 11), (paths[1], "line3-pc2", 3, 12)):
        r = subprocess.run([ARGS.make_records, "--records", "1500", "--stations", str(stations), "--seed", str(seed),
                            "--host", host, "--start", "2026-12-21T05:00:00Z"], capture_output=True, text=True)
        check(r.returncode == 0, "zepran-make-records: %s" % r.stderr)
        generated.append(r.stdout.splitlines(keepends=True))
    # Three lines that are no record among the second file's.
    b = generated[1]
    b[400:400] = ["not json either\n"]
    b[900:900] = ['{"station":"x"}\n']
    b[1200:1200] = ["\n"]
    third = make_records.lines(21, 60, host="line3-pc3", station="/dev/ttyUSB5", start_ms=utc_ms("2026-12-21T05:30:00Z"))
    copied = next(line for line in third[10:] if '"record_id"' in line)
    upper = re.sub(r'"record_id":"([0-9a-f]{32})"', lambda m: '"record_id":"%s"' % m.group(1).upper(),
                   copied.replace('"retries":', '"later":1,"retries":'), count=1)
    check(upper != copied, "no record_id in capitals")
    third += [FORMAT1 + "\n", FORMAT1 + "\n",   # format 1 twice: one record
              FORMAT1_CR + "\r\n", FORMAT1_CR + "\n",  # the same line, once with a carriage return
              generated[0][100],                # a line of the first file
              third[20],                        # a line of this file again
              upper,                            # the same record_id in capitals, another text
              RECORD.replace("07:10:00.000Z", "07:10:00.5Z") + ',"seconds":20}\n']  # a fraction of one digit
    third += [line + "\n" for line in NOT_RECORDS]
    for path, lines in zip(paths, generated + [third]):
        with open(path, "w", newline="") as f:
            f.writelines(lines)
    total = sum(len(g) for g in generated) + len(third)
    not_records = 3 + len(NOT_RECORDS)
    duplicates = 5
    return paths, total, not_records, duplicates


# The filters each report runs with, over the files and over the database.
FILTERS = [
    [],
    ["--since", "2026-12-21T08:00"],
    ["--until", "2026-12-21 09:30"],
    ["--since", "2026-12-21T07:00:00+01:00", "--until", "2026-12-21T10:00Z"],
    ["--host", "line3-pc1"],
    ["--host", "line3-pc2", "--host", "line3-pc3"],
    ["--station", "bench-1"],
    ["--station", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX002-if00-port0", "--station", "/dev/ttyUSB6"],
    ["--lot", "L-2026-51"],
    ["--lot", "L-0001", "--since", "2026-12-21"],
]


def outputs(work, tag, source_args, filters):
    csv, html = os.path.join(work, tag + ".csv"), os.path.join(work, tag + ".html")
    r = report(*filters, "--csv", csv, "--html", html, *source_args)
    return r, open(csv, "rb").read() if os.path.exists(csv) else None, \
        open(html, "rb").read() if os.path.exists(html) else None


@case
def the_database_reports_as_the_files():
    """Three record files (two from the seeded generator, one written here with
    format-1 lines, duplicates within a file and across files, a line with a
    carriage return, and lines that are no record) shipped with zepran-ship;
    then zepran-report --db, as the role docs/fleet.md grants, gives the
    terminal, the CSV, the HTML and stderr of zepran-report over the files,
    byte for byte, with no filter and with each; several shippers are named."""
    make_records, _ = tools()
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        paths, total, not_records, duplicates = write_files(work, make_records)
        r = ship("--db", pg.conninfo, "--init-db")
        check(r.returncode == 0, "--init-db: %s" % r.stderr)
        r = ship("--db", pg.conninfo, "--once", *sum((["--record", p] for p in paths), []))
        attempts = total - not_records - duplicates
        # The shipper keeps aside what the report calls no record; the record
        # id in capitals is the same attempt to both, one row.
        check(r.returncode == 0 and "(%d new, 5 already there), %d line(s) kept aside" % (attempts, not_records)
              in r.stdout, "shipping: %d %r %r" % (r.returncode, r.stdout, r.stderr[-600:]))
        db = as_reader(pg)
        for filters in FILTERS:
            files, files_csv, files_html = outputs(work, "files", paths, filters)
            base, base_csv, base_html = outputs(work, "db", ["--db", db], filters)
            words = " ".join(filters) or "no filter"
            check(files.returncode == 0 and base.returncode == 0,
                  "%s: status %d over the files, %d over the database: %s" % (words, files.returncode,
                                                                               base.returncode, base.stderr[-500:]))
            check(base.stdout == files.stdout, "%s: the terminal differs:\n--- files\n%s\n--- database\n%s"
                  % (words, files.stdout.decode()[:3000], base.stdout.decode()[:3000]))
            check(base.stderr == files.stderr, "%s: stderr differs:\n%s\n%s" % (words, files.stderr, base.stderr))
            check(base_csv == files_csv and files_csv, "%s: the CSV differs" % words)
            check(base_html == files_html and files_html, "%s: the HTML differs" % words)
            if not filters:
                # What was read, counted as over the files; each line that is
                # no record named with its file and line.
                head = "Read 3 files, %d lines: %d attempts, %d lines are not records, %d duplicate lines" % (
                    total, attempts, not_records, duplicates)
                # (the terminal's lines end at 80 columns, the next indented)
                check(head in base.stdout.decode().replace("\n  ", " ").splitlines(), "the terminal lacks %r:\n%s"
                      % (head, base.stdout.decode()[:600]))
                named = base.stderr.decode().splitlines()
                check(len(named) == not_records and all(
                    re.match(r"zepran-report: %s:[0-9]+: not a record: " % re.escape(p), n)
                    for p, n in zip([paths[1]] * 3 + [paths[2]] * len(NOT_RECORDS), named)), "stderr: %s" % named)
                check(named[-1].endswith("not a record: longer than 1048576 bytes"), "the long line: %r" % named[-1])
            print("%s: the same %d bytes of terminal, %d of CSV, %d of HTML" % (words, len(base.stdout),
                                                                               len(base_csv), len(base_html)))
        # A second machine's files are named with their machine.
        here = socket.gethostname()
        for table in ("attempt", "malformed_line", "ship_position"):
            column = "path" if table == "ship_position" else "source_path"
            pg.psql("UPDATE zepran.%s SET shipper = 'pc9' WHERE %s = '%s'" % (table, column, paths[1]))
        files, files_csv, _ = outputs(work, "files", paths, [])
        base, base_csv, _ = outputs(work, "db", ["--db", db], [])
        check(base.returncode == 0 and base_csv == files_csv, "with two shippers the CSV differs")
        wanted = sorted(files.stderr.decode().replace("zepran-report: " + paths[1], "zepran-report: pc9:" + paths[1])
                        .replace("zepran-report: " + paths[2], "zepran-report: %s:%s" % (here, paths[2]))
                        .splitlines())
        check(sorted(base.stderr.decode().splitlines()) == wanted, "with two shippers: %s" % base.stderr.decode())


def watched(*args):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from watched_run import run_watched
    r = run_watched([ARGS.report] + list(args), ARGS.memory_mb, env=dict(os.environ, TZ="Europe/Berlin", LC_ALL="C",
                                                                         ZEPRAN_REPORT_NOW="2030-01-01T00:00Z"))
    check(r.stopped is None and r.peak_mb <= ARGS.memory_mb,
          "zepran-report %s: %s, peak memory %.0f MB" % (" ".join(args)[:200], r.stopped, r.peak_mb))
    print("zepran-report %s: status %d, peak memory %.0f MB" % (" ".join(args)[:60], r.returncode, r.peak_mb))
    return r


@case
def hostile_rows_end_in_bounded_memory():
    """The shift and the hostile records (tests/report/hostile.jsonl: cycle
    times of 1e300 and 1e9 seconds, clocks of the years 1970, 2500 and 9999)
    shipped with zepran-ship: the report over the database ends in bounded
    memory and is byte for byte the report over the files; a row of 300 MB
    put in the table by hand is no record and is never held whole, nor are
    400 long rows held at once."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        paths = [os.path.join(ARGS.source, "tests/report", n) for n in ("hostile.jsonl", "shift.jsonl")]
        r = ship("--db", pg.conninfo, "--init-db")
        check(r.returncode == 0, "--init-db: %s" % r.stderr)
        r = ship("--db", pg.conninfo, "--once", *sum((["--record", p] for p in paths), []))
        check(r.returncode == 0, "shipping: %d %r" % (r.returncode, r.stderr[-600:]))
        db = as_reader(pg)
        outputs = {}
        for tag, source in (("files", paths), ("db", ["--db", db])):
            csv, html = os.path.join(work, tag + ".csv"), os.path.join(work, tag + ".html")
            r = watched("--csv", csv, "--html", html, *source)
            check(r.returncode == 0, "over the %s: status %d %r" % (tag, r.returncode, r.stderr[-300:]))
            outputs[tag] = (r.stdout, r.stderr, open(csv, "rb").read(), open(html, "rb").read())
        check(outputs["db"] == outputs["files"], "over the database the report differs:\n%s\n%s"
              % (outputs["files"][0].decode()[:2000], outputs["db"][0].decode()[:2000]))
        check(b"  600.0 or more         2\n" in outputs["db"][0] and outputs["db"][1].count(
            b", outside the hours the report lists\n") == 3, "the bounded figures: %r" % outputs["db"][1])

        # (A JSON text, as the table takes only those: one string, near the
        # longest jsonb holds.)
        pg.psql("INSERT INTO zepran.attempt_data (record_id, keyed_by_line, line, shipper, source_path, "
                "source_offset, source_line) VALUES ('by hand', false, '\"' || repeat('x', 250000000) || '\"', '%s', "
                "'/by/hand.jsonl', 0, 1)" % socket.gethostname())
        r = watched("--db", db)
        check(r.returncode == 0 and r.stderr.startswith(
            b"zepran-report: /by/hand.jsonl:1: not a record: longer than 1048576 bytes\n"),
            "a row of 250 MB: %d %r" % (r.returncode, r.stderr[-300:]))
        # Rows of the longest length the server sends, more of them than
        # the memory allowed: they are read a few at a time.
        pg.psql("INSERT INTO zepran.attempt_data (record_id, keyed_by_line, line, shipper, source_path, "
                "source_offset, source_line) SELECT 'long ' || n, false, '\"' || repeat('y', 1999998) || '\"', '%s', "
                "'/by/hand-too.jsonl', n, n FROM generate_series(1, 400) AS n" % socket.gethostname())
        r = watched("--db", db)
        check(r.returncode == 0 and r.stderr.count(b": not a record: longer than 1048576 bytes\n") == 401,
              "400 long rows: %d %r" % (r.returncode, r.stderr[-300:]))


@case
def simulated_attempts_are_left_out_over_the_database_as_over_the_file():
    """The hand-written record with simulated attempts, shipped: over the
    database, with and without --include-simulated, every output is byte
    for byte the one over the file, and says what it did with them."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        path = os.path.join(ARGS.source, "tests/report/simulated.jsonl")
        check(ship("--db", pg.conninfo, "--init-db").returncode == 0, "--init-db")
        r = ship("--db", pg.conninfo, "--once", "--record", path)
        check(r.returncode == 0, "shipping: %d %r" % (r.returncode, r.stderr[-600:]))
        check(pg.psql("SELECT count(*) FILTER (WHERE simulated), count(*) FROM zepran.attempt").strip() == "2|5",
              "the rows marked simulated")
        db = as_reader(pg)
        for extra, said in (([], b"Simulated attempts left out: 2 simulated attempts (--include-simulated counts them)"),
                            (["--include-simulated"],
                             b"Simulated attempts counted as real (--include-simulated): 2 simulated attempts")):
            outputs = {}
            for tag, source in (("files", [path]), ("db", ["--db", db])):
                csv, html = os.path.join(work, tag + ".csv"), os.path.join(work, tag + ".html")
                r = report("--csv", csv, "--html", html, *extra, *source)
                check(r.returncode == 0, "over the %s: status %d %r" % (tag, r.returncode, r.stderr[-300:]))
                outputs[tag] = (r.stdout, r.stderr, open(csv, "rb").read(), open(html, "rb").read())
            check(outputs["db"] == outputs["files"], "%s: over the database the report differs:\n%s\n%s"
                  % (extra, outputs["files"][0].decode()[:1500], outputs["db"][0].decode()[:1500]))
            text, _, csv_text, html_text = outputs["db"]
            check(said + b"\n" in text and b"; simulated attempts " + said[len(b"Simulated attempts "):] in html_text,
                  "%s: the terminal and the page say %r" % (extra, text[:600]))
            line_row = [l for l in csv_text.split(b"\r\n") if l.startswith(b"line,")][0]
            check(line_row.endswith(b",0,2,,,,," if extra else b",2,0,,,,,"), "%s: the CSV's line row %r" % (extra, line_row))


@case
def station_events_over_the_database_as_over_the_file():
    """The hand-written record of station mode's events, shipped: over the
    database every output is byte for byte the one over the file, each
    station's events and its time without an adapter in it, no event line
    complained about."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        path = os.path.join(ARGS.source, "tests/report/station_events.jsonl")
        check(ship("--db", pg.conninfo, "--init-db").returncode == 0, "--init-db")
        r = ship("--db", pg.conninfo, "--once", "--record", path)
        check(r.returncode == 0, "shipping: %d %r" % (r.returncode, r.stderr[-600:]))
        check(pg.psql("SELECT count(*) FROM zepran.station_event").strip() == "9", "the events' rows")
        db = as_reader(pg)
        for extra in ([], ["--since", "2026-12-23T06:30Z", "--until", "2026-12-23T07:10Z"]):
            outputs = {}
            for tag, source in (("files", [path]), ("db", ["--db", db])):
                csv, html = os.path.join(work, tag + ".csv"), os.path.join(work, tag + ".html")
                r = report("--csv", csv, "--html", html, *extra, *source)
                check(r.returncode == 0 and r.stderr == b"", "over the %s: status %d %r" % (tag, r.returncode, r.stderr))
                outputs[tag] = (r.stdout, open(csv, "rb").read(), open(html, "rb").read())
            check(outputs["db"] == outputs["files"], "%s: over the database the report differs:\n%s\n%s"
                  % (extra, outputs["files"][0].decode()[-1500:], outputs["db"][0].decode()[-1500:]))
            text, csv_text, html_text = outputs["db"]
            missing = b"bench-2 (/dev/ttyUSB1) on line3-pc1: without an adapter " + (b"20 min" if extra else b"51 min")
            check(missing in text and b"<h2>Station events</h2>" in html_text,
                  "%s: the terminal says %r" % (extra, text[-900:]))
            check(b"\r\nstation_events,line3-pc1,/dev/ttyUSB1,bench-2," in csv_text, "%s: the CSV's rows" % extra)
            check(b"Read 1 file, 10 lines: 1 attempt, 0 lines are not records" in text, "%s: %r" % (extra, text[:300]))


@case
def a_database_without_schema_or_grants_makes_no_report():
    """No schema, a schema newer than the program's, a role without the grants
    docs/fleet.md gives: each ends with status 1 and a message that says so,
    nothing on stdout and no output written; with the grants, an empty
    database is a report of no attempts."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        csv = os.path.join(work, "r.csv")
        reader = pg.conninfo.replace("user=postgres", "user=zepran_report")

        def refused(conninfo, said):
            r = report("--db", conninfo, "--csv", csv)
            err = r.stderr.decode()
            check(r.returncode == 1 and err.startswith("zepran-report: the database ") and said in err
                  and err.count("\n") == 1, "wanted %r: %d %r" % (said, r.returncode, err))
            check(r.stdout == b"" and not os.path.exists(csv), "a report was made: %r" % r.stdout[:200])

        refused(pg.conninfo, " has no zepran schema (zepran-ship --init-db makes it)")
        r = ship("--db", pg.conninfo, "--init-db")
        check(r.returncode == 0, "--init-db: %s" % r.stderr)
        pg.psql("CREATE ROLE zepran_report LOGIN; GRANT USAGE ON SCHEMA zepran TO zepran_report; "
                "GRANT SELECT ON zepran.attempt, zepran.schema_version TO zepran_report")
        refused(reader, " cannot be read: ERROR:  permission denied for table ship_position")
        pg.psql(reader_grants())
        r = report("--db", reader)
        check(r.returncode == 0 and r.stdout.decode().startswith(
            "Shift report: no attempts\nRead 0 files, 0 lines: 0 attempts, 0 lines are not records, 0 duplicate lines\n"),
            "an empty database: %d %r %r" % (r.returncode, r.stdout[:200], r.stderr))
        newest = tools()[1].schema_versions(ARGS.source)[-1]
        pg.psql("INSERT INTO zepran.schema_version (version, summary) VALUES (%d, 'from a newer zepran-ship')"
                % (newest + 1))
        refused(reader, " has the schema of version %d, newer than this zepran-report's (%d): install a newer "
                "zepran-line" % (newest + 1, newest))


def main():
    global ARGS
    if sys.argv[1:] == ["--list"]:
        print("\n".join(c.__name__ for c in CASES))
        return 0
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--report", required=True)
    p.add_argument("--ship", required=True)
    p.add_argument("--make-records", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--memory-mb", type=int, default=256, help="the most memory a report of hostile input may take")
    ARGS = p.parse_args()
    try:
        {c.__name__: c for c in CASES}[ARGS.case]()
    except Failure as e:
        print("FAIL: %s: %s" % (ARGS.case, e))
        return 1
    print("PASS: " + ARGS.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
