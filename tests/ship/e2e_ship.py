#!/usr/bin/env python3
"""zepran-ship against a real PostgreSQL server that each case starts for
itself: a throwaway cluster in a temporary folder, reached through its Unix
socket only (tools/scratch_postgres.py). One case per run:

  e2e_ship.py --list
  e2e_ship.py CASE --ship build/ship/zepran-ship --source .
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import random
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time

ARGS = None
CASES = []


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


def ship(*args, timeout=120):
    return subprocess.run([ARGS.ship] + list(args), capture_output=True, text=True, timeout=timeout)


STARTED = []  # every long-running shipper, ended however the case ends


def start_ship(*args, log=None):
    p = subprocess.Popen([ARGS.ship] + list(args), stdout=log or subprocess.DEVNULL, stderr=log or subprocess.DEVNULL)
    STARTED.append(p)
    return p


def key_of(line):
    """The key the table has for a line: its record_id, or the SHA-256 of its text."""
    text = line.rstrip("\n").rstrip("\r")
    rid = json.loads(text).get("record_id")
    if isinstance(rid, str) and len(rid) == 32 and all(c in "0123456789abcdef" for c in rid):
        return rid
    return hashlib.sha256(text.encode()).hexdigest()


def table_keys(pg):
    rows = pg.psql("SELECT record_id, line FROM zepran.attempt").splitlines()
    return [r.split("|", 1) for r in rows]


def wait_for(what, condition, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.2)
    fail("%s within %d s" % (what, seconds))


def cluster():
    _, scratch_postgres = tools()
    return scratch_postgres.throwaway("zepran-ship-")


@case
def init_db_creates_and_upgrades_the_schema():
    """--init-db makes the tables and indexes once, says so, and does nothing the
    second time; shipping refuses a database without the schema or with a newer one."""
    versions = tools()[1].schema_versions(ARGS.source)
    newest = versions[-1]
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        record = os.path.join(work, "r.jsonl")
        open(record, "w").close()
        r = ship("--db", pg.conninfo, "--once", "--record", record)
        check(r.returncode == 4 and "run zepran-ship --init-db" in r.stderr, "no schema: %d %r" % (r.returncode, r.stderr))
        r = ship("--db", pg.conninfo, "--init-db")
        check(r.returncode == 0 and "is now version %d (it was 0)" % newest in r.stdout, "first --init-db: %r %r" % (r.stdout, r.stderr))
        r = ship("--db", pg.conninfo, "--init-db")
        check(r.returncode == 0 and "is current (version %d)" % newest in r.stdout, "second --init-db: %r" % r.stdout)
        check(r.stderr == "", "the second --init-db says more: %r" % r.stderr)
        check(pg.psql("SELECT version FROM zepran.schema_version").split() == [str(v) for v in versions], "schema_version rows")
        indexes = set(pg.psql("SELECT indexname FROM pg_indexes WHERE schemaname = 'zepran'").split())
        for name in ("attempt_pkey", "attempt_started", "attempt_host", "attempt_station", "attempt_change",
                     "attempt_unit_serial", "malformed_line_pkey", "ship_position_pkey", "station_event_data_pkey",
                     "station_event_time"):
            check(name in indexes, "index %s missing: %s" % (name, sorted(indexes)))
        kinds = dict(l.split("|") for l in pg.psql(
            "SELECT column_name, data_type FROM information_schema.columns "
            "WHERE table_schema = 'zepran' AND table_name = 'attempt'").splitlines())
        for column, kind in (("started", "timestamp with time zone"), ("outcome", "integer"), ("doc", "jsonb"),
                             ("number1", "integer"), ("seconds", "numeric"), ("line", "text"),
                             ("unit_serial", "text"), ("simulated", "boolean")):
            check(kinds.get(column) == kind, "column %s is %s" % (column, kinds.get(column)))
        r = ship("--db", pg.conninfo, "--once", "--record", record)
        check(r.returncode == 0, "ship with the schema: %d %r" % (r.returncode, r.stderr))
        # A shipper's role with the grants docs/fleet.md gives, and no more.
        make_records, _ = tools()
        with open(record, "w") as f:
            f.writelines(make_records.lines(3, 20))
        pg.psql("CREATE ROLE zepran_ship LOGIN")
        grants = open(os.path.join(ARGS.source, "docs/fleet.md")).read().split("```sql\n")[1].split("```")[0]
        pg.psql(grants)
        as_shipper = pg.conninfo.replace("user=postgres", "user=zepran_ship")
        r = ship("--db", as_shipper, "--once", "--record", record)
        check(r.returncode == 0 and "(20 new," in r.stdout, "as zepran_ship: %d %r %r" % (r.returncode, r.stdout, r.stderr))
        r = ship("--db", as_shipper, "--init-db")
        check(r.returncode == 4, "zepran_ship may change the schema: %d %r" % (r.returncode, r.stderr))
        pg.psql("INSERT INTO zepran.schema_version (version, summary) VALUES (%d, 'from a newer zepran-ship')"
                % (newest + 1))
        r = ship("--db", pg.conninfo, "--once", "--record", record)
        check(r.returncode == 4 and "newer than this zepran-ship's (%d)" % newest in r.stderr, "newer schema: %r" % r.stderr)
        r = ship("--db", pg.conninfo, "--init-db")
        check(r.returncode == 4 and "newer than this zepran-ship's" in r.stderr, "--init-db newer: %r" % r.stderr)


DOC_LINE = ('{"format":2,"record_id":"5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12","host":"line3-pc2",'
            '"station":"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0","label":"bench-1",'
            '"adapter_serial":"A10KX9QZ","program":{"name":"zepran","version":"1.2","build":"3f9c2a71b0de"},'
            '"catalogue":"6b1fe3","started":"2026-12-21T04:20:00.123Z","ended":"2026-12-21T04:20:29.081Z",'
            '"device":{"number1":2024,"number2":7,"hardware_id":6657,"bootloader_id":519,"software_version":530},'
            '"id_text":"(02024:00007) H:1A01 B:0207 S:0212",'
            '"image":{"name":"ZX-100 English","version":"02.13","sha256":"09345ea2d67c"},"bridged":null,'
            '"outcome":0,"outcome_text":"the update finished","cause":null,"percent":100,"records_sent":41,'
            '"retries":0,"seconds":28.958,"operator":"jd","lot":"L-2026-51","work_order":null,"later_field":[1]}')
FORMAT1_LINE = ('{"station":"/dev/ttyUSB0","adapter_serial":"","started":"2025-03-01T10:00:00.000Z",'
                '"ended":"2025-03-01T10:00:30.500Z","device":null,"image":null,"bridged":null,"outcome":7,'
                '"outcome_text":"the device\'s identity could not be read","retries":0,"seconds":30.5}')
INJECTION_LINE = ('{"format":2,"record_id":"00000000000000000000000000000abc","station":"sim-1",'
                  '"started":"2026-12-21T05:00:00.000Z","ended":"2026-12-21T05:00:01.000Z",'
                  '"outcome":201,"cause":"refused","label":"x\'); DROP TABLE zepran.attempt; --",'
                  '"operator":"tab\\there \\\\ caf\\u00e9","seconds":1}')
# What each line below adds its field to: a record.
RECORD = b'{"station":"sim-1","started":"2026-12-21T05:00:00.000Z","ended":"2026-12-21T05:00:01.000Z","outcome":0,"seconds":1'
# Lines that are no record (for the report, whose reader says so), and why each is kept aside.
ASIDE = [
    (b"this is not json", "not JSON"),
    (b"[1,2,3]", "not a JSON object"),
    (b'{"station":"x"}', "no started"),
    (b'{"started":"2026-12-21T05:00:00.000Z","outcome":0}', "no station"),
    (RECORD + b',"label":"nul \\u0000 here"}', "NUL character"),
    (RECORD + b',"label":"\xff\xfe"}', "not valid UTF-8"),
    (RECORD + b',"x":' + b"[" * 40 + b"]" * 40 + b"}", "nested deeper"),
    (RECORD + b',"x":1e999999}', "not JSON (Problem while parsing a number)"),
    (RECORD + b',"x":1e-999999}', "the database refused it"),
    (RECORD + b',"x":"' + b"a" * (1 << 20) + b'"}', "longer than 1048576"),
]


@case
def lines_are_typed_kept_aside_and_waited_for():
    """A record line's typed columns (format 2 with an unknown field, format 1
    keyed by its text, texts that look like SQL); every kind of line that is no
    record kept aside with its file and line number while the rest ships; a last
    line without its line end waits for it; a CRLF line is the same line."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        record = os.path.join(work, "line.jsonl")
        body = [DOC_LINE.encode(), FORMAT1_LINE.encode()] + [a for a, _ in ASIDE] + [INJECTION_LINE.encode()]
        with open(record, "wb") as f:
            f.write(b"\n".join(body) + b"\n" + b'{"format":2,"record_id":"1111')  # a line still being written
        r = ship("--db", pg.conninfo, "--once", "--record", record)
        check(r.returncode == 0, "--once: %d %r" % (r.returncode, r.stderr))
        check("3 record line(s) shipped (3 new, 0 already there), %d line(s) kept aside" % len(ASIDE) in r.stdout,
              "summary: %r" % r.stdout)
        for n in range(3, 3 + len(ASIDE)):
            check("line.jsonl:%d: kept aside: " % n in r.stderr, "line %d not named: %r" % (n, r.stderr))
        row = pg.psql("SELECT host, station, label, started, ended, outcome, outcome_class, cause, number1, number2, "
                      "hardware_id, bootloader_id, software_version, image_name, image_version, image_sha256, "
                      "program_name, program_version, program_build, catalogue, operator, lot, work_order, "
                      "format, keyed_by_line, bridged, seconds, percent, records_sent, retries, id_text, source_line, "
                      "doc->'later_field'->>0, line = $$%s$$ FROM zepran.attempt "
                      "WHERE record_id = '5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12'" % DOC_LINE).strip()
        want = ("line3-pc2|/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0|bench-1|"
                "2026-12-21 04:20:00.123+00|2026-12-21 04:20:29.081+00|0|done||2024|7|6657|519|530|ZX-100 English|"
                "02.13|09345ea2d67c|zepran|1.2|3f9c2a71b0de|6b1fe3|jd|L-2026-51||2|f|f|28.958|100|41|0|"
                "(02024:00007) H:1A01 B:0207 S:0212|1|1|t")
        check(row == want, "typed columns:\n got  %s\n want %s" % (row, want))
        key = hashlib.sha256(FORMAT1_LINE.encode()).hexdigest()
        row = pg.psql("SELECT format, keyed_by_line, outcome_class, station, host, seconds FROM zepran.attempt "
                      "WHERE record_id = '%s'" % key).strip()
        check(row == "1|t|failed|/dev/ttyUSB0||30.5", "format-1 line: %r" % row)
        row = pg.psql("SELECT label, operator, outcome_class FROM zepran.attempt "
                      "WHERE record_id = '00000000000000000000000000000abc'").strip()
        check(row == "x'); DROP TABLE zepran.attempt; --|tab\there \\ caf\u00e9|failed", "texts: %r" % row)
        aside = pg.psql("SELECT source_line, reason, line_length, length(line), source_path FROM zepran.malformed_line "
                        "ORDER BY source_line").splitlines()
        check(len(aside) == len(ASIDE), "kept aside: %s" % aside)
        for (line, why), got in zip(ASIDE, aside):
            number, reason, length, stored, path = got.split("|")
            check(why in reason, "line %s kept aside for %r, wanted %r" % (number, reason, why))
            check(int(length) == len(line) and int(stored) == min(len(line), 1 << 20), "line %s length %s/%s"
                  % (number, length, stored))
            check(path == record, "kept aside from %r" % path)
        exact = pg.psql("SELECT encode(line, 'hex') FROM zepran.malformed_line WHERE source_line = 8").strip()
        check(bytes.fromhex(exact) == ASIDE[5][0], "the bytes kept aside are not the line's")
        # The last line gets its end (with a carriage return); then it ships, once.
        with open(record, "ab") as f:
            f.write(b'1111111111111111111111111111","station":"sim-1","started":"2026-12-22T00:00:00Z",'
                    b'"ended":"2026-12-22T00:00:02Z","outcome":122,"seconds":2}\r\n')
        r = ship("--db", pg.conninfo, "--once", "--record", record)
        check("1 record line(s) shipped (1 new, 0 already there), 0 line(s) kept aside" in r.stdout,
              "the finished line: %r %r" % (r.stdout, r.stderr))
        check(pg.psql("SELECT count(*) FROM zepran.attempt").strip() == "4", "rows after the last line")
        got = pg.psql("SELECT outcome_class, started FROM zepran.attempt WHERE record_id = '%s'" % ("1" * 32)).strip()
        check(got == "up_to_date|2026-12-22 00:00:00+00", "the finished line's row: %r" % got)


@case
def password_never_shown_and_database_waited_for():
    """The connection string is shown with its password masked, also when the
    database cannot be reached; --once then ends with status 3, while the
    long-running shipper waits, tries again and ships once the server is up. One
    that libpq cannot read is a wrong argument (2), never shown."""
    make_records, _ = tools()
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        record = os.path.join(work, "r.jsonl")
        with open(record, "w") as f:
            f.writelines(make_records.lines(7, 50))
        pg.stop("fast")
        secret = "hunter2secret"
        for conninfo in (pg.conninfo + " password=" + secret,
                         "postgresql://postgres:%s@/zepran?host=%s" % (secret, pg.folder)):
            r = ship("--db", conninfo, "--once", "--record", record)
            check(r.returncode == 3 and "cannot be reached" in r.stderr, "--once without a server: %d %r"
                  % (r.returncode, r.stderr))
            check(secret not in r.stdout + r.stderr and "password=********" in r.stderr,
                  "the password shown: %r" % r.stderr)
        # libpq's message about a string it cannot read quotes it, password and all.
        # Such a string is a wrong argument, with --once and without (the service
        # is not started again for it), as zepran-report takes it.
        for broken in ("host=x password=%s = broken" % secret, "postgresql://postgres:%s@[::1/zepran" % secret):
            for once in (["--once"], []):
                try:
                    r = ship("--db", broken, *once, "--record", record, timeout=20)
                except subprocess.TimeoutExpired:
                    fail("a broken connection string %s: still running after 20 s" % (once or "without --once"))
                check(r.returncode == 2 and secret not in r.stdout + r.stderr and r.stderr ==
                      "zepran-ship: --db: libpq cannot read the connection string (see zepran-ship --help)\n",
                      "a broken string %s: %d %r" % (once, r.returncode, r.stderr))
        with open(os.path.join(work, "broken.conf"), "w") as f:
            f.write("record = %s\ndb = host=x password=%s = broken\n" % (record, secret))
        r = ship("--config", os.path.join(work, "broken.conf"), timeout=20)
        check(r.returncode == 2 and secret not in r.stderr and
              r.stderr.endswith("broken.conf:2: libpq cannot read the connection string\n"),
              "a broken string in the configuration: %d %r" % (r.returncode, r.stderr))
        config = os.path.join(work, "ship.conf")
        with open(config, "w") as f:
            f.write("# test\ndb = %s password=%s\nrecord = %s\n" % (pg.conninfo, secret, record))
        os.chmod(config, 0o644)
        log_path = os.path.join(work, "ship.log")
        with open(log_path, "w") as log:
            shipper = start_ship("--config", config, log=log)
            time.sleep(3)
            pg.start()
            wait_for("the 50 lines shipped after the server came back",
                     lambda: pg.psql("SELECT count(*) FROM zepran.attempt").strip() == "50", 60)
            shipper.send_signal(signal.SIGTERM)
            check(shipper.wait(10) == 0, "SIGTERM: status %s" % shipper.returncode)
        text = open(log_path).read()
        print(text)
        check(secret not in text, "the password shown in the log")
        for said in ("holds a password and every user may read it", "cannot be reached", "trying again",
                     "shipping to"):
            check(said in text, "the log does not say %r" % said)


def fleet_grants():
    """The shipper's grants as docs/fleet.md gives them."""
    return open(os.path.join(ARGS.source, "docs/fleet.md")).read().split("```sql\n")[1].split("```")[0]


def count(pg, table="zepran.attempt"):
    return int(pg.psql("SELECT count(*) FROM %s" % table).strip())


@case
def links_inside_a_folder_are_skipped_and_said_once():
    """A symbolic link planted in a shipped folder (here to a password file, and
    one to a folder) is never read: said once however often the folder is looked
    at, and nothing of it reaches the database; a source that is itself a link
    (a share mounted behind one) is shipped."""
    make_records, _ = tools()
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        records, share = os.path.join(work, "records"), os.path.join(work, "share")
        os.mkdir(records)
        os.mkdir(share)
        secret = os.path.join(work, "ship.pgpass")
        with open(secret, "w") as f:
            f.write("db1:5432:zepran:zepran_ship:hunter2secret\n")
        own = os.path.join(records, "pc1.jsonl")
        with open(own, "w") as f:
            f.writelines(make_records.lines(1, 5))
        with open(os.path.join(share, "winpc7.jsonl"), "w") as f:
            f.writelines(make_records.lines(2, 4, host="winpc7"))
        os.symlink(secret, os.path.join(records, "notes.jsonl"))
        os.symlink(share, os.path.join(records, "share.jsonl"))
        mounted = os.path.join(work, "mounted")
        os.symlink(share, mounted)
        said = ["%s: is a symbolic link; links inside a shipped folder are not followed" % os.path.join(records, name)
                for name in ("notes.jsonl", "share.jsonl")]
        r = ship("--db", pg.conninfo, "--once", "--record", records, "--record", mounted)
        check(r.returncode == 0 and "9 record line(s) shipped (9 new, 0 already there), 0 line(s) kept aside"
              in r.stdout, "--once: %d %r %r" % (r.returncode, r.stdout, r.stderr))
        for text in said:
            check(r.stderr.count(text) == 1, "--once does not say %r once: %r" % (text, r.stderr))
        check(count(pg, "zepran.malformed_line") == 0 and "hunter2secret" not in
              pg.psql("SELECT string_agg(convert_from(line, 'UTF8'), '') FROM zepran.malformed_line"),
              "the link's target was read")
        log_path = os.path.join(work, "ship.log")
        with open(log_path, "w") as log:
            shipper = start_ship("--db", pg.conninfo, "--record", records, "--record", mounted, log=log)
            for n, seed in enumerate((3, 4, 5)):  # each line a look of its own, at least
                with open(own, "a") as f:
                    f.writelines(make_records.lines(seed, 1))
                wait_for("line %d shipped" % (n + 1), lambda: count(pg) == 10 + n, 30)
            shipper.send_signal(signal.SIGTERM)
            check(shipper.wait(10) == 0, "SIGTERM: status %s" % shipper.returncode)
        text = open(log_path).read()
        for line in said:
            check(text.count(line) == 1, "the log does not say %r once:\n%s" % (line, text))
        check(count(pg, "zepran.malformed_line") == 0, "a line kept aside")


def server_errors(pg, message):
    """When the server logged each error with `message`, in seconds."""
    times = []
    for line in open(pg.log, errors="replace"):
        if "ERROR:  " + message in line:
            at = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
            times.append(at.timestamp())
    return times


@case
def a_refusing_database_is_waited_for_and_said_once():
    """A database that refuses the rows (here: a role without INSERT) is tried again
    after 1 s, then after twice as long each time, as one that cannot be reached,
    and it is said once, not at each try; once it takes them they ship, and that is
    said. A warning of the server's (an immediate shutdown) comes with the program's
    name, and the connection is said to be lost, not refused."""
    make_records, _ = tools()
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        pg.psql("CREATE ROLE zepran_ship LOGIN")
        pg.psql(fleet_grants())
        pg.psql("REVOKE INSERT ON zepran.attempt_data FROM zepran_ship")
        as_shipper = pg.conninfo.replace("user=postgres", "user=zepran_ship")
        record = os.path.join(work, "r.jsonl")
        with open(record, "w") as f:
            f.writelines(make_records.lines(11, 20))
        refused = "permission denied for table attempt_data"
        log_path = os.path.join(work, "ship.log")
        with open(log_path, "w") as log:
            shipper = start_ship("--db", as_shipper, "--record", record, log=log)
            wait_for("four refused tries", lambda: len(server_errors(pg, refused)) >= 4, 60)
            times = server_errors(pg, refused)[:4]
            gaps = [b - a for a, b in zip(times, times[1:])]
            # Each wait twice the one before (measured against each other, in this run).
            check(all(later >= 1.5 * before for before, later in zip(gaps, gaps[1:])),
                  "the waits between refused tries do not grow: %s" % gaps)
            text = open(log_path).read()
            check(text.count("the database refused: ERROR:  " + refused) == 1 and text.count("shipping to") == 1,
                  "refused four times, the log says:\n%s" % text)
            pg.psql("GRANT INSERT ON zepran.attempt_data TO zepran_ship")
            wait_for("the 20 lines shipped once the role may insert", lambda: count(pg) == 20, 60)
            wait_for("taking the rows said", lambda: open(log_path).read().count("shipping to") == 2, 10)
            pg.stop("immediate")
            with open(record, "a") as f:
                f.writelines(make_records.lines(12, 1))
            wait_for("the lost connection said",
                     lambda: "the connection to the database was lost" in open(log_path).read(), 30)
            pg.start()
            wait_for("the last line shipped after the server came back", lambda: count(pg) == 21, 60)
            shipper.send_signal(signal.SIGTERM)
            check(shipper.wait(10) == 0, "SIGTERM: status %s" % shipper.returncode)
        text = open(log_path).read()
        print(text)
        check(text.count("the database refused") == 1, "the refusal said more than once")
        check("zepran-ship: WARNING:  terminating connection due to immediate shutdown command" in text,
              "the server's warning is not said with the program's name")
        # A log file is no terminal: the shipper's own messages come after their UTC time.
        stamped = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z zepran-ship: ")
        check(all(line.startswith("zepran-ship: ") or stamped.match(line) for line in text.splitlines()),
              "a line without the program's name")
        check(stamped.match(text.splitlines()[0]) and
              re.search(r"^\S+Z zepran-ship: the database refused: ", text, re.M), "no time before a message:\n" + text)


def open_files(pid):
    """The paths of what a process holds open."""
    folder = "/proc/%d/fd" % pid
    paths = []
    for fd in os.listdir(folder):
        try:
            paths.append(os.readlink(os.path.join(folder, fd)))
        except OSError:
            pass
    return paths


@case
def many_rotated_files_ship_within_the_descriptor_limit():
    """With the usual limit of 1024 open files (set here: machines differ), 1500
    files rotated inside the shipped folder, 2 lines each, ship completely as
    they are rotated; the shipper holds few files open, and none of the folder
    once it has read them to their end; --once over them all and more ships too."""
    make_records, _ = tools()

    def limited():
        resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        records = os.path.join(work, "records")
        os.mkdir(records)
        live = os.path.join(records, "pc1.jsonl")
        log_path = os.path.join(work, "ship.log")
        most = [0]

        def shipped(want):
            most[0] = max(most[0], len(open_files(shipper.pid)))
            return count(pg) == want
        with open(log_path, "w") as log:
            shipper = subprocess.Popen([ARGS.ship, "--db", pg.conninfo, "--record", records], stdout=log,
                                       stderr=log, preexec_fn=limited)
            STARTED.append(shipper)
            for n in range(1500):  # the writer's file moved to a name of its own, a new one begun
                with open(live, "a") as f:
                    f.writelines(make_records.lines(10000 + n, 2, station="/dev/ttyUSB%d" % (n % 8)))
                os.rename(live, os.path.join(records, "pc1-%04d.jsonl" % n))
                if n % 25 == 0:
                    shipped(None)
            wait_for("the 3000 lines of 1500 files shipped", lambda: shipped(3000), 120)
            time.sleep(1)  # a few looks more, with nothing new
            held = [p for p in open_files(shipper.pid) if p.startswith(records)]
            shipper.send_signal(signal.SIGTERM)
            check(shipper.wait(10) == 0, "SIGTERM: status %s" % shipper.returncode)
        text = open(log_path).read()
        check("Too many open files" not in text, "the limit was reached:\n%s" % text[-2000:])
        check(most[0] <= 100, "%d files open at once" % most[0])
        check(not held, "%d files of the folder held open after they were read: %s" % (len(held), held[:3]))
        for n in range(1500, 1600):
            with open(os.path.join(records, "pc1-%04d.jsonl" % n), "w") as f:
                f.writelines(make_records.lines(10000 + n, 2))
        r = subprocess.run([ARGS.ship, "--db", pg.conninfo, "--once", "--record", records], capture_output=True,
                           text=True, timeout=120, preexec_fn=limited)
        check(r.returncode == 0 and "200 record line(s) shipped (200 new, 0 already there)" in r.stdout,
              "--once over 1600 files: %d %r %r" % (r.returncode, r.stdout, r.stderr[-2000:]))
        check(count(pg) == 3200, "rows after --once: %d" % count(pg))


@case
def a_file_named_directly_is_read_to_its_end_after_a_rotation():
    """A file a source names directly stays open: a line added just before a
    rotation renames it away (here while the shipper is stopped with SIGSTOP, so
    that it cannot look in between) ships from the old file, and the new file at
    the path from its start."""
    make_records, _ = tools()
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        record = os.path.join(work, "pc1.jsonl")
        with open(record, "w") as f:
            f.writelines(make_records.lines(21, 3))
        shipper = start_ship("--db", pg.conninfo, "--record", record)
        wait_for("the first 3 lines shipped", lambda: count(pg) == 3, 30)
        shipper.send_signal(signal.SIGSTOP)
        with open(record, "a") as f:
            f.writelines(make_records.lines(22, 1))
        os.rename(record, os.path.join(work, "pc1.jsonl.1"))
        with open(record, "w") as f:
            f.writelines(make_records.lines(23, 2))
        shipper.send_signal(signal.SIGCONT)
        wait_for("the line before the rotation and the new file's 2 shipped", lambda: count(pg) == 6, 30)
        shipper.send_signal(signal.SIGTERM)
        check(shipper.wait(10) == 0, "SIGTERM: status %s" % shipper.returncode)


def append_line(path, state, line):
    """Appends one line with one write, as the updater does: a path that no
    longer names the open file (rotated or replaced) gets a new file first."""
    try:
        same = state.get("fd") is not None and os.stat(path).st_ino == os.fstat(state["fd"]).st_ino
    except FileNotFoundError:
        same = False
    if not same:
        if state.get("fd") is not None:
            os.close(state["fd"])
        state["fd"] = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    os.write(state["fd"], line.encode())


@case
def twenty_files_killed_shippers_and_a_restarted_server():
    """20 record files written to concurrently, shipped by four zepran-ship
    processes into one database; the shippers killed with SIGKILL at seeded
    moments and started again, the server stopped and started mid-run, one file
    cut back (copy and truncate), one replaced, one rotated, a malformed line, a
    line written in two halves. Then the table holds every line of the files
    exactly once, and --once afterwards finds nothing new."""
    make_records, _ = tools()
    rng = random.Random(2112)
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        rec = os.path.join(work, "rec")
        rotating = os.path.join(work, "rotating")
        os.mkdir(rec)
        os.mkdir(rotating)
        paths = [os.path.join(rec, "st%02d.jsonl" % i) for i in range(19)] + [os.path.join(rotating, "st19.jsonl")]
        cut_copy = os.path.join(rec, "st10-before-cut.jsonl")
        lines = [make_records.lines(1000 + i, 400, host="pc%d" % (i % 4), station="/dev/ttyUSB%d" % i)
                 for i in range(20)]
        for i, path in enumerate(paths):  # what the files held before shipping starts
            with open(path, "w") as f:
                f.writelines(lines[i][:100])
        # Four shippers of five files each; the rotated file's folder is a
        # source, so its rotated name is read too; the cut file's copy is
        # named before it exists.
        sources = [["--record", p] for p in paths[:19]] + [["--record", rotating]]
        groups = [sum(sources[5 * k:5 * k + 5], []) for k in range(4)]
        groups[2] += ["--record", cut_copy]
        logs = [open(os.path.join(work, "ship%d.log" % k), "w") for k in range(4)]
        shippers = [start_ship("--db", pg.conninfo, *groups[k], log=logs[k]) for k in range(4)]

        locks = [threading.Lock() for _ in range(20)]
        done = threading.Event()

        def writer(i):
            state = {}
            wrng = random.Random(i)
            for n, line in enumerate(lines[i][100:]):
                if done.is_set():
                    break
                with locks[i]:
                    if i == 3 and n == 150:  # a line written in two halves
                        append_line(paths[i], state, line[:40])
                        time.sleep(1.0)
                        append_line(paths[i], state, line[40:])
                    else:
                        append_line(paths[i], state, line)
                    if i == 7 and n == 100:
                        append_line(paths[i], state, "{this is no record\n")
                time.sleep(wrng.uniform(0.02, 0.12))
            if state.get("fd") is not None:
                os.close(state["fd"])

        writers = [threading.Thread(target=writer, args=(i,), daemon=True) for i in range(20)]
        for w in writers:
            w.start()
        events = {"kills": 0, "restarts": 0}
        start = time.time()
        plan = sorted(rng.uniform(1, 40) for _ in range(24))  # the seeded kill moments, within 40 s
        did = set()
        for at in plan:
            while time.time() - start < at:
                elapsed = time.time() - start
                if elapsed > 8 and "cut" not in did:
                    did.add("cut")  # copy, then cut back, as logrotate's copytruncate does
                    with locks[10]:
                        subprocess.run(["cp", paths[10], cut_copy], check=True)
                        os.truncate(paths[10], 0)
                if elapsed > 12 and "replace" not in did:
                    did.add("replace")  # replaced by a whole new copy holding the same lines and more
                    with locks[5]:
                        text = open(paths[5]).read()
                        with open(paths[5] + ".new", "w") as f:
                            f.write(text)
                        os.rename(paths[5] + ".new", paths[5])
                if elapsed > 16 and "rotate" not in did:
                    did.add("rotate")  # renamed away; the writer makes a new file at the path
                    with locks[19]:
                        os.rename(paths[19], os.path.join(rotating, "st19-1.jsonl"))
                if elapsed > 20 and "server" not in did:
                    did.add("server")
                    pg.stop("fast")
                    time.sleep(3)
                    pg.start()
                time.sleep(0.05)
            k = rng.randrange(4)
            shippers[k].kill()  # SIGKILL
            shippers[k].wait()
            events["kills"] += 1
            time.sleep(rng.uniform(0, 0.5))
            shippers[k] = start_ship("--db", pg.conninfo, *groups[k], log=logs[k])
            events["restarts"] += 1
        for w in writers:
            w.join()
        killing = time.time() - start
        # What the files hold now is everything that was written.
        expected = {}
        files = paths + [cut_copy, os.path.join(rotating, "st19-1.jsonl")]
        written = 0
        for path in files:
            for line in open(path, encoding="utf-8"):
                if line.startswith("{this"):
                    continue
                expected[key_of(line)] = line.rstrip("\n")
                written += 1
        check(written >= 20 * 400, "the files hold %d lines" % written)

        def shipped():
            return int(pg.psql("SELECT count(*) FROM zepran.attempt").strip())
        wait_for("all %d lines in the table (%d there)" % (len(expected), shipped()),
                 lambda: shipped() >= len(expected), 90)
        for k, s in enumerate(shippers):
            s.send_signal(signal.SIGTERM)
            check(s.wait(10) == 0, "shipper %d ended with %s on SIGTERM" % (k, s.returncode))
        rows = table_keys(pg)
        keys = [k for k, _ in rows]
        check(len(keys) == len(set(keys)), "a row twice")
        missing = set(expected) - set(keys)
        extra = set(keys) - set(expected)
        check(not missing and not extra, "%d missing, %d not in the files" % (len(missing), len(extra)))
        for key, line in rows:
            check(expected[key] == line, "row %s holds another line" % key)
        aside = pg.psql("SELECT source_line, line FROM zepran.malformed_line").splitlines()
        check(aside == ["202|\\x7b74686973206973206e6f207265636f7264"], "kept aside: %s" % aside)
        for k in range(4):
            r = ship("--db", pg.conninfo, "--once", *groups[k])
            # Nothing new and nothing read again: every file's position is stored.
            check(r.returncode == 0 and "0 record line(s) shipped (0 new, 0 already there), 0 line(s) kept aside"
                  in r.stdout, "--once afterwards, shipper %d: %r %r" % (k, r.stdout, r.stderr))
        for log in logs:
            log.close()
        said = "".join(open(os.path.join(work, "ship%d.log" % k)).read() for k in range(4))
        for text in ("st10.jsonl was cut back or rewritten; reading it again from its start",
                     "st19.jsonl is now", "the connection to the database was lost", "cannot be reached"):
            check(text in said, "the logs do not say %r" % text)
        print("%d lines in %d files, %d rows, each once; %d kills with SIGKILL and %d restarts in %.1f s, "
              "the server stopped and started once" % (written, len(files), len(rows), events["kills"],
                                                       events["restarts"], killing))


def first_migration():
    """Schema version 1 as the migrations in the source hold it."""
    text = open(os.path.join(ARGS.source, "linedb/migrations.cpp")).read()
    return text.split('R"sql(', 1)[1].split(')sql"', 1)[0]


@case
def version_one_rows_stay_and_read_the_same_after_the_upgrade():
    """A database of schema version 1 with rows and grants: --init-db brings
    it to the newest version in place; every row stays with its line and its doc, the rows keep
    their key, a reader of the table reads the view, a shipper granted the
    table ships on, and a line jsonb refuses is still kept aside."""
    make_records, _ = tools()
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        lines = make_records.lines(31, 30)
        record = os.path.join(work, "r.jsonl")
        with open(record, "w") as f:
            f.writelines(lines)
        pg.psql("CREATE SCHEMA zepran; CREATE TABLE zepran.schema_version (version integer PRIMARY KEY, "
                "summary text NOT NULL, applied timestamptz NOT NULL DEFAULT now());" + first_migration() +
                "INSERT INTO zepran.schema_version (version, summary) VALUES (1, 'version one');")
        # The first 20 lines as a version-1 zepran-ship left them: line and doc.
        values = ",".join("('%s', false, $l$%s$l$, $l$%s$l$::jsonb, 'old-pc', '/old/r.jsonl', %d, %d)"
                          % (key_of(l), l.rstrip("\n"), l.rstrip("\n"), 1000 + n, n + 1)
                          for n, l in enumerate(lines[:20]))
        pg.psql("INSERT INTO zepran.attempt (record_id, keyed_by_line, line, doc, shipper, source_path, "
                "source_offset, source_line) VALUES " + values)
        docs_before = pg.psql("SELECT record_id, doc FROM zepran.attempt ORDER BY record_id")
        pg.psql("CREATE ROLE zepran_report LOGIN; CREATE ROLE zepran_ship LOGIN; "
                "GRANT USAGE ON SCHEMA zepran TO zepran_report, zepran_ship; "
                "GRANT SELECT ON zepran.attempt TO zepran_report; "
                "GRANT SELECT, INSERT ON zepran.attempt, zepran.malformed_line TO zepran_ship; "
                "GRANT SELECT, INSERT, UPDATE ON zepran.ship_position TO zepran_ship; "
                "GRANT SELECT ON zepran.schema_version TO zepran_ship; "
                "GRANT TEMPORARY ON DATABASE zepran TO zepran_ship")
        r = ship("--db", pg.conninfo, "--init-db")
        newest = tools()[1].schema_versions(ARGS.source)[-1]
        check(r.returncode == 0 and "is now version %d (it was 1)" % newest in r.stdout,
              "upgrade: %r %r" % (r.stdout, r.stderr))
        check(pg.psql("SELECT record_id, doc FROM zepran.attempt ORDER BY record_id") == docs_before,
              "the rows or their doc changed")
        # The rows from before take their change numbers too, each its own, for a reader that follows them.
        check(pg.psql("SELECT count(DISTINCT change_id) FROM zepran.attempt WHERE change_id IS NOT NULL").strip()
              == "20", "the rows from before are not numbered each once")
        check(pg.psql("SELECT relkind FROM pg_class WHERE oid = 'zepran.attempt'::regclass").strip() == "v",
              "zepran.attempt is no view")
        check("toast_tuple_target=8160" in pg.psql(
            "SELECT reloptions FROM pg_class WHERE oid = 'zepran.attempt_data'::regclass"), "no toast_tuple_target")
        indexes = set(pg.psql("SELECT indexname FROM pg_indexes WHERE tablename = 'attempt_data'").split())
        check(indexes == {"attempt_pkey", "attempt_started", "attempt_host", "attempt_station", "attempt_change",
                          "attempt_id_text", "attempt_unit", "attempt_unit_serial"}, "indexes %s" % indexes)
        said = pg.psql("SET ROLE zepran_report; SELECT count(*), count(DISTINCT doc->>'record_id') FROM zepran.attempt")
        check(said.split()[-1] == "20|%d" % len({json.loads(l).get("record_id") for l in lines[:20]} - {None}),
              "the reader reads %r" % said)
        as_shipper = pg.conninfo.replace("user=postgres", "user=zepran_ship")
        r = ship("--db", as_shipper, "--once", "--record", record)
        check(r.returncode == 0 and "30 record line(s) shipped (10 new, 20 already there), 0 line(s) kept aside"
              in r.stdout, "the shipper after the upgrade: %d %r %r" % (r.returncode, r.stdout, r.stderr))
        with open(record, "a") as f:
            f.write(ASIDE[8][0].decode() + "\n")  # a number jsonb cannot hold
        r = ship("--db", as_shipper, "--once", "--record", record)
        check(r.returncode == 0 and "0 record line(s) shipped (0 new, 0 already there), 1 line(s) kept aside"
              in r.stdout, "a line jsonb refuses: %d %r %r" % (r.returncode, r.stdout, r.stderr))
        check("the database refused it" in pg.psql("SELECT reason FROM zepran.malformed_line"), "not kept aside")
        rows = table_keys(pg)
        check(sorted(k for k, _ in rows) == sorted(key_of(l) for l in lines), "rows %d" % len(rows))
        check(pg.psql("SELECT count(*) FROM zepran.attempt WHERE doc <> line::jsonb").strip() == "0", "doc not line")


def sockets(pid):
    """The sockets a process holds open: a shipper's connections to the server."""
    n = 0
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                n += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
            except OSError:
                pass
    except OSError:
        pass
    return n


@case
def parallel_connections_commit_each_file_in_order_under_kills():
    """Four files of several batches each, shipped on several connections at
    once by one zepran-ship killed with SIGKILL again and again: after every
    kill, each file's rows are exactly its lines up to the position stored for
    it (no row past it, none missing before it), and at the end the table holds
    every line once."""
    make_records, _ = tools()
    rng = random.Random(3131)
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        paths = [os.path.join(work, "st%d.jsonl" % i) for i in range(4)]
        expected = {}
        for i, path in enumerate(paths):
            lines = make_records.lines(4000 + i, 30000, station="/dev/ttyUSB%d" % i)
            with open(path, "w") as f:
                f.writelines(lines)
            for l in lines:
                expected[key_of(l)] = l.rstrip("\n")
        sources = sum((["--record", p] for p in paths), [])
        most = 0

        def check_positions():
            stored = dict(l.split("|") for l in pg.psql("SELECT path, lines FROM zepran.ship_position").splitlines())
            for path in paths:
                got = pg.psql("SELECT count(*), coalesce(max(source_line), 0), count(DISTINCT source_line) "
                              "FROM zepran.attempt WHERE source_path = '%s'" % path).strip()
                n = int(stored.get(path, "0"))
                check(got == "%d|%d|%d" % (n, n, n), "%s: rows (count|last|distinct) %s, position at line %d"
                      % (path, got, n))
            return sum(int(v) for v in stored.values())

        kills = 0
        while kills < 12:
            shipper = start_ship("--db", pg.conninfo, *sources)
            deadline = time.time() + rng.uniform(0.1, 0.6)
            while time.time() < deadline and shipper.poll() is None:
                most = max(most, sockets(shipper.pid))
                time.sleep(0.01)
            shipper.kill()  # SIGKILL
            shipper.wait()
            kills += 1
            if check_positions() == len(expected):
                break
        r = ship("--db", pg.conninfo, "--once", *sources)
        check(r.returncode == 0, "--once at the end: %r" % r.stderr)
        check_positions()
        check(most >= 2, "never more than %d connection(s) at once" % most)
        rows = table_keys(pg)
        check(len(rows) == len(expected) and dict(rows) == expected, "%d rows for %d lines" % (len(rows), len(expected)))
        print("%d lines in 4 files, each once, each file's rows up to its position after each of %d kills; "
              "up to %d connections at once" % (len(expected), kills, most))


def event_columns(line):
    """An event line's typed columns as zepran.station_event should hold
    them, in the order of EVENT_COLUMNS, as psql prints them."""
    d = json.loads(line)
    def text(v):
        if isinstance(v, float) and v == int(v):
            return str(int(v))  # numeric prints no ".0"
        return "" if v is None else ("t" if v is True else str(v))
    return "|".join(text(v) for v in (d["record_id"], d["event"], d["time"], d["station"], d["label"], d.get("how"),
                                      d.get("signal"), d.get("status"), d.get("seconds"), d.get("limit_seconds"),
                                      d.get("stations"), d.get("options"), d["lot"], d.get("simulated", False) or "f"))


EVENT_COLUMNS = ("record_id, event, to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                 "station, label, how, signal, status, seconds, limit_seconds, stations, options, lot, simulated")


@case
def events_and_simulated_attempts_land_once_through_kills():
    """Files of format 3 (attempts, simulated ones among them, and station
    mode's events) with a line of a kind no reader knows, shipped on several
    connections by one zepran-ship killed with SIGKILL again and again: after
    every kill, each file's attempts, events and lines kept aside are exactly
    its lines up to its position; at the end every attempt is one row of
    zepran.attempt, marked simulated where its line is, every event one row of
    zepran.station_event with the line's facts, and the unknown kind is kept
    aside with its name."""
    make_records, _ = tools()
    rng = random.Random(2929)
    unknown_at = 700  # the line number of the unknown kind in each file
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        paths = [os.path.join(work, "ev%d.jsonl" % i) for i in range(3)]
        attempts, events, simulated = {}, {}, set()
        for i, path in enumerate(paths):
            lines = make_records.lines(5000 + i, 12000, station="/dev/ttyUSB%d" % i, form=3)
            unknown = '{"format":4,"kind":"calibration","record_id":"%032x","time":"2027-01-01T00:00:00.000Z"}\n' % i
            lines.insert(unknown_at - 1, unknown)
            with open(path, "w") as f:
                f.writelines(lines)
            for l in lines:
                d = json.loads(l)
                if d["kind"] == "event":
                    events[d["record_id"]] = l.rstrip("\n")
                elif d["kind"] == "attempt":
                    attempts[d["record_id"]] = l.rstrip("\n")
                    if d.get("simulated"):
                        simulated.add(d["record_id"])
        check(len(events) > 1000 and len(simulated) > 500, "%d events, %d simulated" % (len(events), len(simulated)))
        sources = sum((["--record", p] for p in paths), [])
        total = len(attempts) + len(events) + len(paths)

        def check_positions():
            stored = dict(l.split("|") for l in pg.psql("SELECT path, lines FROM zepran.ship_position").splitlines())
            for path in paths:
                got = pg.psql("SELECT count(*), coalesce(max(n), 0), count(DISTINCT n) FROM ("
                              "SELECT source_line n FROM zepran.attempt WHERE source_path = '%s' UNION ALL "
                              "SELECT source_line FROM zepran.station_event WHERE source_path = '%s' UNION ALL "
                              "SELECT source_line FROM zepran.malformed_line WHERE source_path = '%s') l"
                              % (path, path, path)).strip()
                n = int(stored.get(path, "0"))
                check(got == "%d|%d|%d" % (n, n, n), "%s: rows and lines aside (count|last|distinct) %s, position "
                      "at line %d" % (path, got, n))
            return sum(int(v) for v in stored.values())

        kills = 0
        while kills < 10:
            shipper = start_ship("--db", pg.conninfo, *sources)
            time.sleep(rng.uniform(0.1, 0.5))
            shipper.kill()  # SIGKILL
            shipper.wait()
            kills += 1
            if check_positions() == total:
                break
        r = ship("--db", pg.conninfo, "--once", *sources)
        check(r.returncode == 0, "--once at the end: %r" % r.stderr)
        check_positions()
        rows = table_keys(pg)
        check(len(rows) == len(attempts) and dict(rows) == attempts, "%d attempt rows for %d attempt lines"
              % (len(rows), len(attempts)))
        marked = set(pg.psql("SELECT record_id FROM zepran.attempt WHERE simulated").split())
        check(marked == simulated, "%d attempts marked simulated for %d lines" % (len(marked), len(simulated)))
        got = dict(l.split("|", 1) for l in pg.psql("SELECT record_id, line FROM zepran.station_event").splitlines())
        check(got == events, "%d event rows for %d event lines" % (len(got), len(events)))
        typed = set(pg.psql("SELECT %s FROM zepran.station_event" % EVENT_COLUMNS).splitlines())
        want = set(event_columns(l) for l in events.values())
        check(typed == want, "event columns differ, e.g. %s" % sorted(typed ^ want)[:2])
        check(pg.psql("SELECT count(*) FROM zepran.station_event WHERE doc->>'record_id' <> record_id").strip() == "0",
              "an event's doc is not its line")
        aside = pg.psql("SELECT source_line, reason FROM zepran.malformed_line ORDER BY source_path").splitlines()
        check(aside == ['%d|a line of kind "calibration", which this reader does not know' % unknown_at] * len(paths),
              "lines kept aside: %r" % aside[:4])
        # A file of lines the tables have and new ones after them: batches of
        # both, each table's new rows kept and its known ones passed over.
        again = os.path.join(work, "again.jsonl")
        known = open(paths[0]).readlines()[:3000]
        new = make_records.lines(6000, 2000, station="/dev/ttyUSB9", form=3)
        with open(again, "w") as f:
            f.writelines(known + new)
        for l in new:
            d = json.loads(l)
            (events if d["kind"] == "event" else attempts)[d["record_id"]] = l.rstrip("\n")
        r = ship("--db", pg.conninfo, "--once", "--record", again)
        check(r.returncode == 0 and "(2000 new, 2999 already there), 1 line(s) kept aside" in r.stdout,
              "a file read again: %r %r" % (r.stdout, r.stderr))
        got = dict(l.split("|", 1) for l in pg.psql("SELECT record_id, line FROM zepran.station_event").splitlines())
        check(got == events, "%d event rows for %d event lines" % (len(got), len(events)))
        check(dict(table_keys(pg)) == attempts, "the attempts after a file read again")
        print("%d attempts (%d simulated) and %d events in %d files, each once, each file up to its position after "
              "each of %d kills; the unknown kind kept aside" % (len(attempts), len(simulated), len(events),
                                                                 len(paths), kills))


@case
def a_row_held_by_another_session_is_given_up_and_tried_again_alone():
    """Another session holds an uncommitted row of a key the file has: the
    shipper's wait for it ends at the lock timeout, the pass is made once more
    with one transaction at a time, and then the run fails as one the database
    refused, nothing shipped; once the other session is gone, the lines ship."""
    make_records, _ = tools()
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        ship("--db", pg.conninfo, "--init-db")
        lines = make_records.lines(51, 5)
        record = os.path.join(work, "r.jsonl")
        with open(record, "w") as f:
            f.writelines(lines)
        held = key_of(lines[2])
        holder = subprocess.Popen(["psql", "-X", "-q", "-h", pg.folder, "-U", "postgres", "-d", pg.dbname],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        holder.stdin.write("BEGIN;\nINSERT INTO zepran.attempt_data (record_id, keyed_by_line, line, shipper, "
                           "source_path, source_offset, source_line) VALUES ('%s', false, '{}', 'other', 'o', 0, 1);\n"
                           % held)
        holder.stdin.flush()
        wait_for("the other session's row", lambda: pg.psql(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'transactionid' AND granted").strip() != "0", 10)
        r = ship("--db", pg.conninfo, "--once", "--record", record)
        check(r.returncode == 3 and "lock timeout" in r.stderr, "held: %d %r" % (r.returncode, r.stderr))
        check(len(server_errors(pg, "canceling statement due to lock timeout")) == 2, "not tried twice: %s"
              % server_errors(pg, "canceling statement due to lock timeout"))
        check(count(pg) == 0, "rows shipped while one was held")
        holder.stdin.write("ROLLBACK;\n")
        holder.stdin.close()
        holder.wait(10)
        r = ship("--db", pg.conninfo, "--once", "--record", record)
        check(r.returncode == 0 and "(5 new, 0 already there)" in r.stdout, "afterwards: %r %r" % (r.stdout, r.stderr))


def main():
    global ARGS
    if sys.argv[1:] == ["--list"]:
        print("\n".join(c.__name__ for c in CASES))
        return
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--ship", required=True)
    p.add_argument("--source", required=True)
    ARGS = p.parse_args()
    try:
        {c.__name__: c for c in CASES}[ARGS.case]()
    finally:
        for shipper in STARTED:
            if shipper.poll() is None:
                shipper.kill()
                shipper.wait()
    print("PASS: " + ARGS.case)


if __name__ == "__main__":
    main()
