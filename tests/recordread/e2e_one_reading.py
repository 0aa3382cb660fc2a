#!/usr/bin/env python3
"""One reading of the record, end to end: awkward lines (times of 1 to 9
fraction digits, record_ids in capitals and malformed, fields given twice,
format 1, lines only station mode's former check took) shipped by the real
zepran-ship into a throwaway PostgreSQL cluster (tools/scratch_postgres.py)
and read by the real zepran-report; every typed column of every row against
what the record's reader takes from its line (zepran-record-facts), and the
report's counts against the table's rows. One case per run:

  e2e_one_reading.py --list
  e2e_one_reading.py CASE --ship S --report R --facts F --source .
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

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


def run(*args):
    return subprocess.run(list(args), capture_output=True, timeout=120)


ID = "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12"
BAD_ID = "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f1"  # 31 digits


def line(started="2026-12-21T06:00:00.000Z", ended="2026-12-21T06:00:30.000Z", head="", tail=""):
    return ('{%s"station":"sim-1","started":"%s","ended":"%s","outcome":0,"seconds":30%s}'
            % (head, started, ended, tail))


# (line, what it is): records first, then what no reader takes.
AWKWARD = [
    (line("2026-12-21T06:00:00.5Z", head='"format":2,"record_id":"%s",' % ("1" * 32)), "one fraction digit"),
    (line("2026-12-21T06:01:00.12Z", "2026-12-21T06:01:30Z"), "two digits, and none"),
    (line("2026-12-21T06:02:00.1239Z"), "four digits"),
    (line("2026-12-21T06:03:00.123456789Z", "2026-12-21T06:03:30.98765Z"), "nine digits, and five"),
    (line(head='"format":2,"record_id":"%s",' % ID,
          tail=',"device":{"number1":2024,"number2":7,"hardware_id":6657,"bootloader_id":519,'
               '"software_version":530},"id_text":"(02024:00007) H:1A01 B:0207 S:0212"'), "an id"),
    (line(head='"format":2,"record_id":"%s",' % ID.upper(), tail=',"retries":4'), "the id in capitals: a duplicate"),
    (line(head='"format":2,"record_id":"%s",' % ("A" * 16 + "b" * 16)), "mixed case"),
    (line(head='"format":2,"record_id":"%s",' % BAD_ID, tail=',"retries":1'), "a malformed id"),
    (line(head='"format":2,"record_id":"%s",' % BAD_ID, tail=',"retries":2'), "the same malformed id, other text"),
    (line(head='"format":2,"record_id":"%s",' % BAD_ID, tail=',"retries":2'), "that line again: a duplicate"),
    (line(head='"record_id":"not an id at all",'), "no id's form"),
    (line(tail=',"outcome":"x","outcome":201,"cause":"no_reply","cause":"refused"'), "given twice: the last"),
    (line(tail=',"device":{"number1":1,"number1":2,"number2":3,"hardware_id":-1,"hardware_id":4}'),
     "given twice in the device"),
    (line(tail=',"seconds":"x","seconds":4.5e1,"percent":101,"percent":100,"records_sent":5'), "seconds in an exponent"),
    ('{"station":"/dev/ttyUSB0","adapter_serial":"A10KX9QZ","started":"2025-03-01T10:00:00.000Z",'
     '"ended":"2025-03-01T10:00:30.500Z","device":{"number1":5,"number2":6},"image":{"name":"ZX-100 English",'
     '"version":"02.13"},"bridged":null,"outcome":0,"outcome_text":"the update finished","retries":0,'
     '"seconds":30.5}', "format 1"),
    ('{"station":"/dev/ttyUSB0","started":"2025-03-01T10:01:00.000Z","ended":"2025-03-01T10:01:30.000Z",'
     '"outcome":7,"seconds":30}\r', "format 1 with a carriage return"),
    (line(head='"format":2,"record_id":"%s",' % ("2" * 32),
          tail=',"label":"tab\\there","operator":"caf\\u00e9","image":{"name":7,"version":"02.13"},'
               '"program":{"name":"zepran","version":1.2},"bridged":{"outcome":201,"device":{"number1":8,'
               '"number2":9}},"outcome":999,"outcome_text":"a newer code"'), "odd texts and kinds"),
    # No record to any reader: what only station mode's former check took.
    ('{"station":"s","started":"yesterday","ended":"today","outcome":0}', "no times"),
    ('{"format":2,"record_id":"5f","station":"sim-1","started":"x","ended":"y","outcome":300}', "no times either"),
    (line("0000-01-01T00:00:00Z"), "year 0, which no database holds"),
    (line(tail=',"outcome":0,"outcome":"x"'), "the last outcome no number"),
    (line("2026-12-21T06:00:00.1234567891Z"), "ten fraction digits"),
]

COLUMNS = ["record_id", "keyed_by_line", "format", "host", "station", "label", "adapter_serial", "started", "ended",
           "outcome", "outcome_class", "cause", "number1", "number2", "hardware_id", "bootloader_id",
           "software_version", "id_text", "image_name", "image_version", "image_sha256", "bridged", "program_name",
           "program_version", "program_build", "catalogue", "percent", "records_sent", "retries", "seconds",
           "operator", "lot", "work_order"]


def column_sql(name):
    """A column as JSON in the form the reader's facts have: times in
    milliseconds since 1970, a number as a text (read as a float below)."""
    if name in ("started", "ended"):
        return "(extract(epoch FROM %s) * 1000)::bigint" % name
    if name == "seconds":
        return "seconds::text"
    return name


def report_counts(text):
    # (a line longer than 80 columns goes on, indented, on the next)
    m = re.search(r"Read (\d+) files?,\s+(\d+) lines?:\s+(\d+) attempts?,\s+(\d+) lines? (?:is not a record|are not "
                  r"records),\s+(\d+) duplicate lines?", text)
    check(m, "no counts in the report: %r" % text[:400])
    return tuple(int(g) for g in m.groups())


def tools():
    sys.path.insert(0, os.path.join(ARGS.source, "tools"))
    import scratch_postgres
    return scratch_postgres


@case
def awkward_lines_are_one_reading_in_the_table_and_the_report():
    """Every typed column of every row is what the reader takes from its
    line; the rows are the report's attempts, the lines kept aside its lines
    that are not records, each key once."""
    scratch_postgres = tools()
    with tempfile.TemporaryDirectory() as work, scratch_postgres.throwaway("zepran-reading-") as pg:
        record = os.path.join(work, "awkward.jsonl")
        with open(record, "wb") as f:
            f.write(b"".join(l.encode() + b"\n" for l, _ in AWKWARD))
        r = run(ARGS.facts, record)
        check(r.returncode == 0, "zepran-record-facts: %r" % r.stderr)
        facts = [json.loads(l) for l in r.stdout.decode().splitlines()]
        check(len(facts) == len(AWKWARD), "facts of %d lines for %d" % (len(facts), len(AWKWARD)))
        for (text, what), fact in zip(AWKWARD, facts):
            wanted = not what.startswith(("no times", "year 0", "the last outcome", "ten fraction"))
            check(fact["record"] == wanted, "%s: a record to the reader is %s, wanted %s (%s)"
                  % (what, fact["record"], wanted, fact.get("why")))
        records = [f["columns"] for f in facts if f["record"]]
        keys = []
        for c in records:
            if c["record_id"] not in keys:
                keys.append(c["record_id"])
        not_records = len(facts) - len(records)

        check(run(ARGS.ship, "--db", pg.conninfo, "--init-db").returncode == 0, "--init-db failed")
        r = run(ARGS.ship, "--db", pg.conninfo, "--once", "--record", record)
        check(r.returncode == 0, "zepran-ship --once: %d %r" % (r.returncode, r.stderr))
        # Every disagreement is listed before the case fails.
        problems = []

        def expect(condition, message):
            if not condition:
                problems.append(message)

        out = r.stdout.decode()
        expect("%d record line(s) shipped (%d new, %d already there), %d line(s) kept aside"
               % (len(records), len(keys), len(records) - len(keys), not_records) in out,
               "the shipper's summary: %r" % out)

        query = "SELECT json_build_object(%s) FROM zepran.attempt ORDER BY source_line" % ", ".join(
            "'%s', %s" % (name, column_sql(name)) for name in COLUMNS)
        rows = [json.loads(l) for l in pg.psql(query).splitlines()]
        expect([row["record_id"] for row in rows] == keys, "the table's keys %s, the reader's %s"
               % ([row["record_id"] for row in rows], keys))
        first = {}
        for c in records:
            first.setdefault(c["record_id"], c)
        for row in rows:
            want = first.get(row["record_id"])
            if want is None:
                problems.append("a row the reader has no key for: %s" % row["record_id"])
                continue
            for name in COLUMNS:
                got = float(row[name]) if name == "seconds" and row[name] is not None else row[name]
                expect(got == want[name], "%s: the column %s holds %r, the reader took %r"
                       % (want["record_id"], name, got, want[name]))

        # What the reader took, as the record means it.
        by_key = {row["record_id"]: row for row in rows}
        expect(by_key.get("1" * 32, {}).get("started") == 1797832800500,
               "one fraction digit: %r" % by_key.get("1" * 32, {}).get("started"))
        expect(ID in by_key and ID.upper() not in by_key, "the id in capitals is not that id: %s" % sorted(by_key))
        expect(("a" * 16 + "b" * 16) in by_key, "the mixed case id is not that id in lower case")
        by_id = sorted(row["record_id"] for row in rows if not row["keyed_by_line"])
        expect(by_id == sorted(["1" * 32, ID, "a" * 16 + "b" * 16, "2" * 32]), "the lines keyed by an id: %s" % by_id)
        expect(all(len(row["record_id"]) == 64 for row in rows if row["keyed_by_line"]), "a key by text not a digest")
        malformed = [row for row in rows if row["keyed_by_line"] and row["retries"] in (1, 2)]
        expect(len(malformed) == 2, "two lines with one malformed id are %d rows" % len(malformed))
        twice = [row for row in rows if row["cause"] == "refused"]
        expect(len(twice) == 1 and twice[0]["outcome"] == 201, "a field given twice: %r" % twice)

        aside = pg.psql("SELECT source_line, reason FROM zepran.malformed_line ORDER BY source_line").splitlines()
        expect(len(aside) == not_records, "kept aside: %s" % aside)
        for got, fact in zip(aside, [f for f in facts if not f["record"]]):
            expect(got.split("|", 1)[1] == fact["why"], "kept aside as %r, the reader's why %r" % (got, fact["why"]))

        # The report counts what the table holds, over the file and over the database.
        for args in ([record], ["--db", pg.conninfo]):
            r = run(ARGS.report, *args)
            check(r.returncode == 0, "zepran-report %s: %d %r" % (args, r.returncode, r.stderr))
            counts = report_counts(r.stdout.decode())
            expect(counts == (1, len(AWKWARD), len(rows), len(aside), len(records) - len(rows)),
                   "zepran-report %s counts %s (files, lines, attempts, not records, duplicates); the table: "
                   "%d rows, %d kept aside, of %d lines" % (args[0], counts, len(rows), len(aside), len(AWKWARD)))
        check(not problems, "%d disagreements:\n  %s" % (len(problems), "\n  ".join(problems)))


@case
def an_empty_record_file_is_a_file_read():
    """A record file without a line counts as read, beside one with lines."""
    with tempfile.TemporaryDirectory() as work:
        empty, full = os.path.join(work, "empty.jsonl"), os.path.join(work, "full.jsonl")
        open(empty, "w").close()
        with open(full, "w") as f:
            f.write(line() + "\n")
        for files, counts in (([empty], (1, 0, 0, 0, 0)), ([empty, full], (2, 1, 1, 0, 0)),
                              ([empty, empty], (1, 0, 0, 0, 0))):
            r = run(ARGS.report, *files)
            check(r.returncode == 0, "zepran-report: %d %r" % (r.returncode, r.stderr))
            check(report_counts(r.stdout.decode()) == counts, "%s: %r" % (files, r.stdout.decode()[:300]))


def main():
    global ARGS
    if sys.argv[1:] == ["--list"]:
        print("\n".join(c.__name__ for c in CASES))
        return
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--ship", required=True)
    p.add_argument("--report", required=True)
    p.add_argument("--facts", required=True)
    p.add_argument("--source", required=True)
    ARGS = p.parse_args()
    {c.__name__: c for c in CASES}[ARGS.case]()
    print("PASS: " + ARGS.case)


if __name__ == "__main__":
    main()
