#!/usr/bin/env python3
"""zepran under resource limits, end to end: too few file descriptors
(ulimit -n) and too little address space (ulimit -v) for the single updater
and for station mode. A resource the program cannot get is one line on
stderr and status 1, never a wait without end, a loop of restarts or an
abort. Registered for the plain build only: the sanitizers' runtime reserves
more address space than any limit here allows.

Usage: e2e_limits.py CASE --zepran PATH --devsim PATH --source DIR
       e2e_limits.py --list
Each CASE is one CTest test; it exits 0 when every check held. --list prints
the cases, one a line, for CMake to make one test of each."""

import re
import resource
import signal
import subprocess
import sys
import threading
import time

import e2e_harness as h
from e2e_harness import check

# What station mode puts before a notice on a stderr that is no terminal.
TIMED = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z "


def limited(argv, limit, value, seconds):
    """argv run with the resource `limit` at `value`, stopped with SIGTERM
    after `seconds` if still running (twice: station mode finishes its units
    in progress at the first, stops at once at the second): (status,
    stdout, stderr, stopped)."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=lambda: resource.setrlimit(limit, (value, value)))
    stopped = False
    try:
        out, err = proc.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        stopped = True
        proc.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            out, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
    return proc.returncode, out.decode("latin-1"), err.decode("latin-1"), stopped


def too_few_file_descriptors():
    """ulimit -n 4 for the single updater: the descriptor it waits on cannot
    be had, and it says so at once (it used to hang). Station mode with four
    stations under limits from 4 to 12: one line naming what could not be
    had, status 1 within seconds (it used to retry pipe2 for ever, or restart
    stations every second)."""
    status, out, err, stopped = limited([h.ARGS.zepran, "--simulate", "--once"], resource.RLIMIT_NOFILE, 4, 10)
    check(not stopped and status == 1, "-n 4: status %s%s" % (status, " (still running)" if stopped else ""))
    check(err == "zepran: could not start: eventfd: Too many open files\n" and out == "",
          "-n 4: stdout %r, stderr %r" % (out, err))
    for n in (4, 5, 8, 9, 10, 12):
        started = time.monotonic()
        status, out, err, stopped = limited([h.ARGS.zepran, "--simulate", "--stations", "4", "--once"],
                                            resource.RLIMIT_NOFILE, n, 20)
        took = time.monotonic() - started
        check(not stopped and status == 1, "-n %d: status %s%s\n%s%s" % (
            n, status, " (still running after 20 s)" if stopped else "", out[-800:], err))
        # stderr is no terminal: each notice there after its time; the last line the end.
        lines = [re.sub(TIMED, "", l) for l in err.splitlines()]
        check(all(re.match(TIMED, l) for l in err.splitlines()[:-1]), "-n %d: a notice without its time: %r" % (n, err))
        check(lines[-1].startswith("zepran: could not start its stations: ") and
              lines[-1].endswith(": Too many open files") and
              all(re.match(r"sim-\d: the station could not start \(", l) for l in lines[:-1]),
              "-n %d: stderr %r" % (n, err))
        check(took < 10, "-n %d: took %.1f s to give up" % (n, took))
        for k in range(1, 5):
            check(out.count("sim-%d: the station could not start" % k) <= 1,
                  "-n %d: sim-%d restarted again and again:\n%s" % (n, k, out[-800:]))


def too_little_memory():
    """ulimit -v from 12 MB to 64 MB, for the single updater and for two
    stations: each run either goes on (and is stopped after 12 s) or ends
    with status 1 and a "could not" line; never an abort (it used to end
    with 134 on an uncaught std::system_error or std::bad_alloc, and
    stations were restarted after an abort at 1-2 % for ever)."""
    runs = []
    for mb in range(12, 68, 4):
        for argv in ([h.ARGS.zepran, "--simulate", "--once"],
                     [h.ARGS.zepran, "--simulate", "--stations", "2", "--once"]):
            runs.append({"mb": mb, "argv": argv})

    def run(entry):
        entry["result"] = limited(entry["argv"], resource.RLIMIT_AS, entry["mb"] << 20, 12)

    threads = [threading.Thread(target=run, args=(entry,)) for entry in runs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ended = 0
    for entry in runs:
        status, out, err, stopped = entry["result"]
        what = "-v %d MB, %s" % (entry["mb"], " ".join(entry["argv"][1:]))
        check("terminate called" not in err and "signal 6" not in out and status != -6 and status != 134,
              "%s: aborted (status %s):\n%s%s" % (what, status, out[-600:], err))
        # A run may end on its own (status 1) just as it is stopped: then it is judged as one that ended.
        if stopped and status != 1:
            check(status == 143, "%s: stopped with SIGTERM, status %s\n%s%s" % (what, status, out[-1500:], err))
            continue
        ended += 1
        check(status in (0, 1), "%s: status %s\n%s" % (what, status, err))
        if status == 1:
            last = re.sub(TIMED, "", err.splitlines()[-1]) if err else ""
            check(last.startswith("zepran: could not "), "%s: stderr %r" % (what, err))
    check(ended > 0, "no limit was tight enough to matter")


CASES = [
    too_few_file_descriptors,
    too_little_memory,
]


if __name__ == "__main__":
    sys.exit(h.main(CASES))
