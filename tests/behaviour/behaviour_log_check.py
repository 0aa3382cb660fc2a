#!/usr/bin/env python3
"""Checks zepran-behaviour-log, the harness of tools/compare-behaviour: each
situation runs to its end and shows what it is there for, and its log is the
same, byte for byte, when it runs again.

  behaviour_log_check.py HARNESS
"""
import re
import subprocess
import sys
import tempfile

PROBE = re.compile(r"^call write h\d+ length 5: 35 3A F0 01 64 -> 0", re.M)

# What each situation's log must hold, in this order.
SHOWS = {
    "default": ['pane append "Update done o.k."', 'box question caption "Update done o.k."',
                "exit requested", "worker returned 0", "device 0 connected 0 commits 1"],
    "no-echo": ['pane append "Update done o.k."', "worker returned 0"],
    "bridge": ['pane append "Bridge mode activated"', "worker returned 0", "device 0 connected 0 commits 1",
               "device 1 connected 0 commits 1"],
    "flaky": ["event record_retried", "worker returned 0", "device 0 connected 0 commits 1"],
    "up-to-date": ['pane append "Device is up to date"', "time limit reached", "commits 0"],
    "unsupported": ['box error caption "Unsupported device"', 'pane append "Update error. Try again please."',
                    "time limit reached", "commits 0"],
    "no-device": ['pane append "Device not detected."', 'pane append "Device searching..."',
                  "time limit reached"],
    "adapter-late": ['pane append "Insert USB adapter please."', 'pane append "USB adapter o.k."',
                     "worker returned 0", "device 0 connected 0 commits 1"],
    "device-unplugged": ['pane append "Error_flash_prog_1 !!!"', 'pane append "Device detected."',
                         "worker returned 0", "device 0 connected 0 commits 1"],
    "adapter-pulled": ['pane append "Error_flash_prog_1 !!!"', 'pane append "Insert USB adapter please."',
                       "worker returned 0", "device 0 connected 0 commits 1"],
}


def run(harness, bench, path):
    subprocess.run([harness, bench, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def main(harness):
    listed = subprocess.run([harness, "--list"], check=True, capture_output=True, text=True).stdout
    benches = [line.split("\t")[0] for line in listed.splitlines()]
    failures = []
    if sorted(benches) != sorted(SHOWS):
        failures.append(f"the situations are {benches}, not {sorted(SHOWS)}")
    with tempfile.TemporaryDirectory() as scratch:
        for bench in benches:
            first = run(harness, bench, f"{scratch}/{bench}.1")
            second = run(harness, bench, f"{scratch}/{bench}.2")
            text = first.decode("ascii")
            if first != second:
                failures.append(f"{bench}: the second run's log differs")
            if not text.startswith(f"bench {bench} @ ") or not PROBE.search(text):
                failures.append(f"{bench}: the log does not begin with the bench, or holds no probe")
            at = 0
            for mark in SHOWS.get(bench, []):
                found = text.find(mark, at)
                if found < 0:
                    failures.append(f"{bench}: no '{mark}' (after what came before it)")
                    break
                at = found + len(mark)
            print(f"{bench}: {len(text.splitlines())} lines")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
