#!/usr/bin/env python3
"""zepran --check-adapter and --list end to end: each case a row of the table
below, run as `e2e_adapter_check.py CASE --zepran Z --devsim D --source DIR`;
`e2e_adapter_check.py --list` prints the cases."""
import os
import pty
import sys
import tempfile
import time

import e2e_harness as h
from e2e_harness import check, DevSim, zepran_run


def check_report(run, status, *lines_with, absent=()):
    """The run's status, a line containing each of `lines_with`, none of `absent` anywhere."""
    out = run.stdout
    check(run.status == status, "status %d, wanted %d\nstdout:\n%s\nstderr:\n%s" % (
        run.status, status, out, run.stderr))
    for text in lines_with:
        check(any(text in line for line in out.splitlines()), "no line with %r in:\n%s" % (text, out))
    for text in absent:
        check(text not in out, "%r should not appear in:\n%s" % (text, out))


# ---- The cases ---------------------------------------------------------------
def simulated_line_echoes_and_a_device_answers():
    check_report(zepran_run("--check-adapter", "--simulate"), 0, "adapter: opened the simulated adapter",
          "baud rate: 38400 baud", "latency timer: 4 ms", "event character: 13 (carriage return)",
          "echo: the probe came back after", "device: answered the probe", "identity: (",
          "result: adapter and line work")


def simulated_line_without_echo_proves_itself_by_its_device():
    check_report(zepran_run("--check-adapter", "--simulate=noecho"), 0, "echo: none within 100 ms",
          "device: answered the probe", absent=("came back",))


def simulated_adapter_not_plugged_in_is_not_waited_for():
    start = time.monotonic()
    check_report(zepran_run("--check-adapter", "--simulate=late"), 6, "adapter: no")
    check(time.monotonic() - start <= 5, "the check waited for the adapter")


def devsim_line_shows_what_a_pseudo_terminal_needs():
    sim = DevSim()
    try:
        check_report(zepran_run("--check-adapter", "--port", sim.path), 0, "adapter: opened " + sim.path,
              "latency timer: 4 ms, nothing to set on a pseudo-terminal", "echo: the probe came back",
              "identity: (")
    finally:
        sim.close()


def silent_line_is_status_5():
    master, slave = pty.openpty()
    try:
        check_report(zepran_run("--check-adapter", "--port", os.ttyname(slave)), 5, "echo: none",
              "device: no answer within one detection window", "check the cable and the device")
    finally:
        os.close(master)
        os.close(slave)


def ports_that_can_never_serve_are_status_4_and_missing_ones_6():
    with tempfile.TemporaryDirectory() as d:
        regular = os.path.join(d, "file")
        open(regular, "w").close()
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        for path, status, text in ((regular, 4, "not a terminal"), (fifo, 4, "not a terminal"),
                                   (d, 4, "not a terminal"), ("/dev/null", 4, "not a terminal"),
                                   (os.path.join(d, "absent"), 6, "not there")):
            check_report(zepran_run("--check-adapter", "--port", path), status, "adapter: %s: %s" % (path, text))


def permission_denied_gives_the_access_hint():
    master, slave = pty.openpty()
    path = os.ttyname(slave)
    try:
        os.chmod(path, 0o600)
        prefix = ()
        if os.getuid() == 0:  # root opens anything: be an ordinary user
            prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        else:
            os.chmod(path, 0)
        check_report(zepran_run("--check-adapter", "--port", path, prefix=prefix), 4,
              "adapter: %s: permission denied" % path,
              "hint: install the package's udev rule, or add yourself to the dialout group")
    finally:
        os.close(master)
        os.close(slave)


def wrong_combinations_are_argument_errors():
    for args in (("--check-adapter", "--once"), ("--check-adapter", "--yes"),
                 ("--check-adapter", "--stats", "--simulate"), ("--check-adapter", "--check-adapter"),
                 ("--list", "--port", "/dev/ttyUSB0"), ("--list", "--check-adapter"),
                 ("--check-adapter=1",), ("--list=all",)):
        r = zepran_run(*args)
        check(r.status == 2 and not r.stdout and len(r.stderr.splitlines()) == 1,
              "%s: status %d, stderr %r" % (args, r.status, r.stderr))


def list_without_adapters_is_status_0():
    run = zepran_run("--list")
    check_report(run, 0)
    check(run.stdout.strip(), "--list printed nothing")


CASES = [
    simulated_line_echoes_and_a_device_answers,
    simulated_line_without_echo_proves_itself_by_its_device,
    simulated_adapter_not_plugged_in_is_not_waited_for,
    devsim_line_shows_what_a_pseudo_terminal_needs,
    silent_line_is_status_5,
    ports_that_can_never_serve_are_status_4_and_missing_ones_6,
    permission_denied_gives_the_access_hint,
    wrong_combinations_are_argument_errors,
    list_without_adapters_is_status_0,
]


if __name__ == "__main__":
    sys.exit(h.main(CASES))
