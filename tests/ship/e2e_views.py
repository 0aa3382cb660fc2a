#!/usr/bin/env python3
"""The line database's views for people who ask it (docs/fleet.md), against
a throwaway PostgreSQL cluster, with e2e_ship.py's shipper and cluster: rows
shipped by the real zepran-ship, each view's answer checked row by row; the
migration that makes them applied to a database of the version before keeps
its rows; the report's role reads them with the grants docs/fleet.md gives.
One case per run:

  e2e_views.py --list
  e2e_views.py CASE --ship build/ship/zepran-ship --source .
"""
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_ship  # noqa: E402
from e2e_ship import check, cluster, ship  # noqa: E402

CASES = []


def case(f):
    CASES.append(f)
    return f


# The schema version whose migration makes the views.
VIEWS = 4
TODAY = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
DAY = "2026-12-21"


def device(number2, hardware, software):
    return {"number1": 2024, "number2": number2, "hardware_id": hardware, "bootloader_id": 0x0207,
            "software_version": software}


def id_text(d):
    return "(%05d:%05d) H:%04X B:%04X S:%04X" % (d["number1"], d["number2"], d["hardware_id"], d["bootloader_id"],
                                                 d["software_version"])


def image(name, version):
    return {"name": name, "version": version, "sha256": "ab" * 32}


OUTCOMES = {0: "the update finished", 7: "the device's identity could not be read",
            122: "the device is up to date", 201: "a record of the firmware was not accepted",
            300: "the attempt was interrupted before it ended"}


def line(rid, host, station, started, dev, img, outcome, cause=None, bridged=None, percent=100, operator=None):
    return json.dumps({
        "format": 2, "record_id": "%032x" % rid, "host": host, "station": station, "label": None,
        "adapter_serial": "", "program": {"name": "zepran", "version": "1.2", "build": "unknown"},
        "catalogue": "cd" * 32, "started": started, "ended": started[:17] + "30.000Z", "device": dev,
        "id_text": id_text(dev) if dev else None, "image": img, "bridged": bridged, "outcome": outcome,
        "outcome_text": OUTCOMES[outcome], "cause": cause, "percent": percent, "records_sent": 41, "retries": 0,
        "seconds": 30.0, "trace_file": None, "operator": operator, "lot": "L-7", "work_order": None},
        separators=(",", ":"))


UNIT = device(7, 0x1A01, 0x0212)
BEHIND = device(10, 0x1A02, 0x0212)
LINES = [
    line(1, "pc1", "sim-1", DAY + "T04:20:00.123Z", UNIT, image("ZX-100 English", "02.13"), 0, operator="jd"),
    line(2, "pc1", "sim-2", DAY + "T04:30:10.000Z", device(8, 0x1A01, 0x0212), image("ZX-100 English", "02.13"),
         201, cause="refused", percent=37),
    line(3, "pc1", "sim-2", DAY + "T04:40:00.000Z", device(11, 0x1A01, 0x0212), image("ZX-100 English", "02.13"),
         300, percent=90),
    line(4, "pc1", "sim-1", DAY + "T04:50:00.000Z", device(7, 0x1A01, 0x0213), None, 122, percent=0),
    line(5, "pc1", "sim-1", DAY + "T05:10:00.000Z", device(9, 0x1A01, 0x0212), image("ZX-100 English", "02.13"), 0,
         bridged={"device": BEHIND, "id_text": id_text(BEHIND), "image": image("ZX-200 English", "02.13"),
                  "outcome": 0}),
    line(6, "pc2", "sim-3", TODAY + "T00:00:01.000Z", device(12, 0x1A01, 0x0212), None, 7, cause="no_reply",
         percent=0),
    line(7, "pc1", "sim-1", DAY + "T04:35:00.000Z", device(13, 0x1A01, 0x0212), image("ZX-100 English", "02.13"), 0),
]


def shipped(pg, work):
    """A database at the newest schema with LINES shipped by zepran-ship."""
    r = ship("--db", pg.conninfo, "--init-db")
    check(r.returncode == 0, "--init-db: %r" % r.stderr)
    record = os.path.join(work, "pc.jsonl")
    with open(record, "w") as f:
        f.write("\n".join(LINES) + "\n")
    r = ship("--db", pg.conninfo, "--once", "--record", record)
    check(r.returncode == 0 and "(%d new," % len(LINES) in r.stdout, "ship: %r %r" % (r.stdout, r.stderr))


def ask(pg, sql):
    """The rows of a question in UTC, as psql prints them."""
    return [l for l in pg.psql("SET TimeZone = 'UTC'; " + sql).splitlines() if l != "SET"]


HISTORY = ("SELECT position, id_text, started, station, image_name, image_version, device_outcome, outcome, "
           "outcome_class, operator FROM zepran.unit_history ")
BY_HOUR = "SELECT host, station, hour, outcome_class, attempts FROM zepran.attempts_by_hour ORDER BY 1, 2, 3, 4"
FAILURES = ("SELECT started, host, station, id_text, image_name, outcome, outcome_text, cause, percent "
            "FROM zepran.failures ORDER BY started")
WANT_UNIT = [
    "direct|(02024:00007) H:1A01 B:0207 S:0212|2026-12-21 04:20:00.123+00|sim-1|ZX-100 English|02.13|0|0|done|jd",
    "direct|(02024:00007) H:1A01 B:0207 S:0213|2026-12-21 04:50:00+00|sim-1|||122|122|up_to_date|",
]
WANT_BEHIND = [
    "behind_bridge|(02024:00010) H:1A02 B:0207 S:0212|2026-12-21 05:10:00+00|sim-1|ZX-200 English|02.13|0|0|done|",
]
WANT_BY_HOUR = [
    "pc1|sim-1|2026-12-21 04:00:00+00|done|2",
    "pc1|sim-1|2026-12-21 04:00:00+00|up_to_date|1",
    "pc1|sim-1|2026-12-21 05:00:00+00|done|1",
    "pc1|sim-2|2026-12-21 04:00:00+00|failed|1",
    "pc1|sim-2|2026-12-21 04:00:00+00|interrupted|1",
    "pc2|sim-3|%s 00:00:00+00|failed|1" % TODAY,
]
WANT_TODAY = ["%s 00:00:01+00|pc2|sim-3|(02024:00012) H:1A01 B:0207 S:0212||7|"
              "the device's identity could not be read|no_reply|0" % TODAY]
WANT_FAILURES = ["2026-12-21 04:30:10+00|pc1|sim-2|(02024:00008) H:1A01 B:0207 S:0212|ZX-100 English|201|"
                 "a record of the firmware was not accepted|refused|37"] + WANT_TODAY


def check_answers(pg):
    for what, sql, want in (
            ("a unit by its numbers", HISTORY + "WHERE number1 = 2024 AND number2 = 7 ORDER BY started", WANT_UNIT),
            ("a unit by the pane's ID line",
             HISTORY + "WHERE id_text = '(02024:00007) H:1A01 B:0207 S:0212'", WANT_UNIT[:1]),
            ("a device behind a bridge", HISTORY + "WHERE id_text = '%s'" % id_text(BEHIND), WANT_BEHIND),
            ("a device behind a bridge by its words",
             HISTORY + "WHERE hardware_id = 6658 AND bootloader_id = 519 AND software_version = 530", WANT_BEHIND),
            ("attempts by class per station and hour", BY_HOUR, WANT_BY_HOUR),
            ("failures with their cause", FAILURES, WANT_FAILURES),
            ("today's failures", FAILURES.replace("zepran.failures", "zepran.failures_today"), WANT_TODAY)):
        got = ask(pg, sql)
        check(got == want, "%s:\n got  %s\n want %s" % (what, "\n      ".join(got), "\n      ".join(want)))


def indexes(pg):
    return set(pg.psql("SELECT indexname FROM pg_indexes WHERE schemaname = 'zepran'").split())


@case
def views_answer_the_common_questions():
    """Each view's rows for lines the real shipper brought; the identity
    words have their index and the scanned serial, with no column yet, is
    an empty column of the history."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        shipped(pg, work)
        check_answers(pg)
        found = indexes(pg)
        check({"attempt_id_text", "attempt_unit", "attempt_unit_serial"} <= found, "indexes %s" % sorted(found))
        check(ask(pg, "SELECT count(*), count(unit_serial) FROM zepran.unit_history") == ["8|0"], "unit_serial")
        plan = "\n".join(ask(pg, "SET enable_seqscan = off; EXPLAIN SELECT * FROM zepran.unit_history "
                                 "WHERE id_text = '(02024:00007) H:1A01 B:0207 S:0212'"))
        check("attempt_id_text" in plan, "the history by ID line uses no index:\n" + plan)


def migrations_before(version):
    """The migrations in the source older than `version`: (version, summary,
    statements) each."""
    text = open(os.path.join(e2e_ship.ARGS.source, "linedb/migrations.cpp")).read()
    found = re.findall(r'^    \{(\d+), "((?:[^"\\]|\\.)*)", R"sql\((.*?)\)sql"\}', text, re.M | re.S)
    return [(int(v), s, sql) for v, s, sql in found if int(v) < version]


@case
def migration_keeps_the_rows_of_the_version_before():
    """A database of the version before the views, holding shipped rows:
    --init-db brings it up to the newest, every row kept, and the views answer;
    a unit's serial scanned later joins its history, with its index."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        # The rows as the shipper makes them, moved into a schema made by the
        # migrations before the views alone.
        shipped(pg, work)
        older = migrations_before(VIEWS)
        check(older and older[-1][0] < VIEWS, "no migration before the views': %r" % [v for v, _, _ in older])
        pg.psql("ALTER SCHEMA zepran RENAME TO shipped; CREATE SCHEMA zepran; "
                "CREATE TABLE zepran.schema_version (version integer PRIMARY KEY, summary text NOT NULL, "
                "applied timestamptz NOT NULL DEFAULT now());" + "".join(sql for _, _, sql in older) +
                "".join("INSERT INTO zepran.schema_version (version, summary) VALUES (%d, $s$%s$s$);" % (v, s)
                        for v, s, _ in older))
        columns = ", ".join(pg.psql("SELECT column_name FROM information_schema.columns WHERE table_schema = "
                                    "'zepran' AND table_name = 'attempt_data' ORDER BY ordinal_position").split())
        pg.psql("INSERT INTO zepran.attempt_data (%s) SELECT %s FROM shipped.attempt_data; "
                "DROP SCHEMA shipped CASCADE" % (columns, columns))
        rows = pg.psql("SELECT record_id, line FROM zepran.attempt ORDER BY record_id")
        check(len(rows.splitlines()) == len(LINES), "rows moved: %r" % rows)
        # A simulated line a shipper of the version before took: the upgrade
        # marks its row from its line.
        simulated = ('{"format":3,"kind":"attempt","record_id":"%032x","station":"sim-1","started":'
                     '"2026-12-21T05:00:00Z","ended":"2026-12-21T05:00:30Z","outcome":0,"seconds":30,'
                     '"simulated":true}' % 0x5e)
        pg.psql("INSERT INTO zepran.attempt_data (record_id, keyed_by_line, format, station, outcome, line, shipper, "
                "source_path, source_offset, source_line) VALUES ('%032x', false, 3, 'sim-1', 0, '%s', 'pc', "
                "'/r.jsonl', 0, 99)" % (0x5e, simulated))
        rows = pg.psql("SELECT record_id, line FROM zepran.attempt ORDER BY record_id")
        r = ship("--db", pg.conninfo, "--init-db")
        check(r.returncode == 0 and "(it was %d)" % older[-1][0] in r.stdout,
              "--init-db: %r %r" % (r.stdout, r.stderr))
        check(pg.psql("SELECT record_id, line FROM zepran.attempt ORDER BY record_id") == rows, "rows changed")
        check(pg.psql("SELECT record_id FROM zepran.attempt WHERE simulated").split() == ["%032x" % 0x5e],
              "the rows marked simulated by the upgrade")
        pg.psql("DELETE FROM zepran.attempt_data WHERE record_id = '%032x'" % 0x5e)
        check_answers(pg)
        pg.psql("UPDATE zepran.attempt_data SET unit_serial = 'SN-0007' WHERE record_id = '%032x'" % 1)
        check(ask(pg, "SELECT record_id, position, started FROM zepran.unit_history WHERE unit_serial = 'SN-0007'")
              == ["%032x|direct|2026-12-21 04:20:00.123+00" % 1], "the history by scanned serial")
        check("attempt_unit_serial" in indexes(pg), "no index for unit_serial: %s" % sorted(indexes(pg)))


@case
def the_report_role_reads_the_views_with_the_documented_grants():
    """The report's role, given the grants docs/fleet.md shows for it, reads
    every view, and may not write the rows beneath them."""
    with tempfile.TemporaryDirectory() as work, cluster() as pg:
        shipped(pg, work)
        fleet = open(os.path.join(e2e_ship.ARGS.source, "docs/fleet.md")).read()
        blocks = [b.split("```")[0] for b in fleet.split("```sql\n")[1:]]
        grants = [b for b in blocks if "TO zepran_report" in b]
        check(any("zepran.unit_history" in b for b in grants), "docs/fleet.md grants no view to zepran_report")
        pg.psql("CREATE ROLE zepran_report LOGIN")
        for block in grants:
            pg.psql(block)
        reader = subprocess.run(["psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", pg.folder, "-U", "zepran_report",
                                 "-d", pg.dbname, "-c", "SELECT (SELECT count(*) FROM zepran.unit_history), "
                                 "(SELECT sum(attempts) FROM zepran.attempts_by_hour), "
                                 "(SELECT count(*) FROM zepran.failures), (SELECT count(*) FROM zepran.failures_today)"],
                                capture_output=True, text=True)
        check(reader.returncode == 0 and reader.stdout.strip() == "8|7|2|1",
              "as zepran_report: %r %r" % (reader.stdout, reader.stderr))
        writer = subprocess.run(["psql", "-X", "-At", "-h", pg.folder, "-U", "zepran_report", "-d", pg.dbname,
                                 "-c", "DELETE FROM zepran.attempt"], capture_output=True, text=True)
        check(writer.returncode != 0 and "permission denied" in writer.stderr, "zepran_report may delete rows")


if __name__ == "__main__":
    e2e_ship.CASES[:] = CASES
    e2e_ship.main()
