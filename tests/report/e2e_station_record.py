#!/usr/bin/env python3
"""A record that station mode wrote against zepran-devsim (an adapter that
comes late, a station killed while it programs, a drain at the end), shipped
into a throwaway PostgreSQL cluster: zepran-report over the file and over
the database make the same outputs, with the station's events and its time
without an adapter. One case per run:

  e2e_station_record.py --list
  e2e_station_record.py CASE --zepran Z --devsim D --ship S --report R --source .
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ARGS = None


def report(*args):
    env = dict(os.environ, TZ="UTC", LC_ALL="C", ZEPRAN_REPORT_NOW="2099-01-01T00:00Z")
    return subprocess.run([ARGS.report] + list(args), capture_output=True, env=env, timeout=120)


def ship(*args):
    return subprocess.run([ARGS.ship] + list(args), capture_output=True, text=True, timeout=120)


def a_killed_station_and_a_late_adapter_report_the_same_from_the_file_and_the_database():
    """The events station mode wrote (started, adapter missing and back, the
    station ended by SIGKILL, drain, stopped) and its one cut attempt: the
    report over the record and over the database it was shipped into are
    byte for byte the same, and show them with the time without an adapter."""
    h = ARGS.harness
    sim = h.DevSim()
    with tempfile.TemporaryDirectory() as tmp:
        record, port = os.path.join(tmp, "r.jsonl"), os.path.join(tmp, "ttyLATER")
        run = h.zepran("--port", port, "--record", record)
        try:
            run.wait_line("! PORT %s: waiting for the adapter" % port, 20)
            time.sleep(2)
            os.symlink(sim.path, port)
            P = re.escape(port)
            i = run.wait_line(re.compile("^" + P + r": Programming, please wait \( *[2-9]\d%\)"), 60)
            pids = h.children(run.proc.pid)
            h.check(len(pids) == 1, "one station process, not %s" % pids)
            sim.signal(signal.SIGUSR1)  # the device goes too, so that the next start finds none
            os.kill(pids[0], signal.SIGKILL)
            run.wait_line(re.compile(r": the station ended \(signal 9\); it starts again$"), 10, i)
            time.sleep(2)
            run.proc.send_signal(signal.SIGTERM)
            h.check(run.wait_exit(30) == 0, "SIGTERM: status")
        finally:
            run.stop()
        lines = [json.loads(l) for l in open(record)]
        events = [l["event"] for l in lines if l.get("kind") == "event"]
        h.check(events == ["started", "adapter_missing", "adapter_back", "station_ended", "drain_begun", "stopped"],
                "the record's events: %r" % events)
        gone = [l for l in lines if l.get("event") == "adapter_back"][0]["seconds"]

        sys.path.insert(0, os.path.join(ARGS.source, "tools"))
        import scratch_postgres
        with scratch_postgres.throwaway("zepran-station-record-") as pg:
            h.check(ship("--db", pg.conninfo, "--init-db").returncode == 0, "--init-db")
            r = ship("--db", pg.conninfo, "--once", "--record", record)
            h.check(r.returncode == 0 and "(7 new, 0 already there), 0 line(s) kept aside" in r.stdout,
                    "shipping: %r %r" % (r.stdout, r.stderr))
            outputs = {}
            for tag, source in (("file", [record]), ("db", ["--db", pg.conninfo])):
                csv, html = os.path.join(tmp, tag + ".csv"), os.path.join(tmp, tag + ".html")
                r = report("--csv", csv, "--html", html, *source)
                h.check(r.returncode == 0 and r.stderr == b"", "over the %s: %d %r" % (tag, r.returncode, r.stderr))
                outputs[tag] = (r.stdout, open(csv, "rb").read(), open(html, "rb").read())
            h.check(outputs["db"] == outputs["file"], "over the database the report differs:\n%s\n%s"
                    % (outputs["file"][0].decode()[-1500:], outputs["db"][0].decode()[-1500:]))
        text = outputs["file"][0].decode()
        section = text[text.index("\nStation events (6)\n"):]
        for want in ("  station mode on ", "  started, 1 station", "  drain begun (SIGTERM, at most ",
                     "  stopped: drained, SIGTERM, exit status 0", "  adapter missing",
                     "  adapter back after %d s" % round(gone), "  ended (signal 9), started again"):
            h.check(want in section, "the report lacks %r:\n%s" % (want, section))
        shown = re.search(r": without an adapter (\d+) s\n", section)
        h.check(shown and int(shown.group(1)) == round(gone), "the time without an adapter: %s" % section)
        h.check(re.search(r"attempts?, 0 lines are not records", text), "the read line: %s" % text[:300])
    sim.close()


CASES = [a_killed_station_and_a_late_adapter_report_the_same_from_the_file_and_the_database]


def main():
    global ARGS
    names = [c.__name__ for c in CASES]
    p = argparse.ArgumentParser()
    p.add_argument("case", nargs="?", choices=names)
    p.add_argument("--list", action="store_true")
    for name in ("--zepran", "--devsim", "--ship", "--report", "--source"):
        p.add_argument(name)
    ARGS = p.parse_args()
    if ARGS.list:
        print("\n".join(names))
        return 0
    sys.path.insert(0, os.path.join(ARGS.source, "tests/linux"))
    import e2e_harness
    e2e_harness.configure(ARGS)
    ARGS.harness = e2e_harness
    try:
        CASES[names.index(ARGS.case)]()
    except e2e_harness.Failure as failure:
        print("FAILED:", failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
