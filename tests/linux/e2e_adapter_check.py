#!/usr/bin/env python3
"""zepran --check-adapter and --list end to end: each case a row of the table
below, run as `e2e_adapter_check.py CASE --zepran Z --devsim D --source DIR`;
`e2e_adapter_check.py --list` prints the cases."""
import json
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
                 ("--check-adapter=1",), ("--list=all",), ("--json",), ("--list", "--json", "--json"),
                 ("--check-adapter", "--json=1"), ("--about", "--json"), ("--check-adapter", "--trace", "/tmp/t"),
                 ("--check-adapter", "--port", "/dev/null", "--port", "/dev/zero", "--simulate"),
                 ("--check-adapter", "--all", "--port", "/dev/null"), ("--check-adapter", "--simulate", "--mix", "1")):
        r = zepran_run(*args)
        check(r.status == 2 and not r.stdout and len(r.stderr.splitlines()) == 1,
              "%s: status %d, stderr %r" % (args, r.status, r.stderr))


def list_without_adapters_is_status_0():
    run = zepran_run("--list")
    check_report(run, 0)
    check(run.stdout.strip(), "--list printed nothing")
    # As JSON: one object a line, so none at all when there is no adapter.
    run = zepran_run("--list", "--json")
    check_report(run, 0)
    for line in run.stdout.splitlines():
        check(list(json.loads(line)) == ["port", "by_id", "serial", "state", "pid"], "--list --json: %r" % line)


CHECK_FIELDS = ["adapter", "serial", "description", "opened", "settings", "echo", "echo_ms", "device", "identity",
                "id_text", "firmware", "image", "result", "reason", "exit_status"]
SETTINGS = {"baud_rate": ["value"], "data_format": ["data_bits", "stop_bits", "parity"], "flow_control": ["value"],
            "latency_timer": ["ms"], "event_character": ["value", "enabled"], "error_character": ["enabled"]}


def check_as_json(args, status, result, adapters=1):
    """--check-adapter --json: one object per adapter and line, its fields as
    documented; the last object's for one adapter, else all of them."""
    run = zepran_run(*args)
    check(run.status == status, "%s: status %d\n%s" % (args, run.status, run.stdout + run.stderr))
    lines = run.stdout.splitlines()
    check(len(lines) == adapters, "%s: %d lines, not %r" % (args, adapters, lines))
    objects = [json.loads(line) for line in lines]
    for found in objects:
        check(list(found) == CHECK_FIELDS, "%s: fields %s" % (args, list(found)))
        if found["settings"] is not None:
            check(list(found["settings"]) == list(SETTINGS), "settings %r" % found["settings"])
            for name, values in SETTINGS.items():
                check(list(found["settings"][name]) == values + ["served", "attribute_error", "low_latency_error"],
                      "%s: %r" % (name, found["settings"][name]))
    if adapters > 1:
        return objects
    found = objects[0]
    check(found["result"] == result and found["exit_status"] == status, "%s: %r" % (args, found))
    return found


def check_says_what_an_update_would_do():
    """With a device on the line: the image an update would program, or why
    none, in the text and in the JSON; the result and the status as ever."""
    cases = (("default", "firmware: would program ZX-100 English ver. 02.13", "would_program", h.FIRST_SLOT_IMAGE),
             ("uptodate", "firmware: up to date, nothing to program", "up_to_date", None),
             ("unsupported", "firmware: no image for this device in the catalogue", "no_image", None))
    for scenario, line, word, image in cases:
        run = zepran_run("--check-adapter", "--simulate=" + scenario)
        check_report(run, 0, "identity: (", line, "result: adapter and line work")
        lines = run.stdout.splitlines()
        check(lines.index(line) == lines.index(next(l for l in lines if l.startswith("identity: "))) + 1,
              "the firmware line follows the identity:\n" + run.stdout)
        found = check_as_json(("--check-adapter", "--simulate=" + scenario, "--json"), 0, "works")
        check(found["firmware"] == word and found["image"] == image, "%s: %r" % (scenario, found))
    # No device, no word on the firmware.
    master, slave = pty.openpty()
    try:
        run = zepran_run("--check-adapter", "--port", os.ttyname(slave))
        check_report(run, 5, absent=("firmware:",))
    finally:
        os.close(master)
        os.close(slave)


def several_ports_in_one_run():
    """Several --port: each in the order given, its lines prefixed with its
    path, one JSON object each; the status that of the first that did not
    prove itself."""
    first, second = DevSim("--first-number", "7:1"), DevSim("--uptodate")
    try:
        run = zepran_run("--check-adapter", "--port", first.path, "--port", second.path)
        check_report(run, 0, first.path + ": firmware: would program ZX-100 English ver. 02.13",
                     second.path + ": firmware: up to date, nothing to program",
                     first.path + ": summary: serial ", "checked 2 adapters: 2 proved themselves, exit status 0")
        lines = run.stdout.splitlines()
        check(all(l.startswith(first.path + ": ") for l in lines[:lines.index(next(
            l for l in lines if l.startswith(second.path)))]), "the first port's lines come first:\n" + run.stdout)
        objects = check_as_json(("--check-adapter", "--port", first.path, "--port", second.path, "--json"), 0, None,
                                adapters=2)
        check([o["adapter"] for o in objects] == [first.path, second.path], "order: %r" % objects)
        check([o["firmware"] for o in objects] == ["would_program", "up_to_date"], "firmware: %r" % objects)
        check(objects[0]["id_text"].startswith("(00007:00001)"), "the first devsim's device: %r" % objects[0])
        with tempfile.TemporaryDirectory() as d:
            absent = os.path.join(d, "absent")
            run = zepran_run("--check-adapter", "--port", first.path, "--port", "/dev/null", "--port", absent)
            check_report(run, 4, "/dev/null: adapter: /dev/null: not a terminal",
                         absent + ": summary: serial unknown, did not prove itself: exit status 6",
                         "checked 3 adapters: 1 proved itself, exit status 4")
            objects = check_as_json(("--check-adapter", "--port", absent, "--port", first.path, "--json"), 6, None,
                                    adapters=2)
            check([o["exit_status"] for o in objects] == [6, 0], "statuses: %r" % objects)
    finally:
        first.close()
        second.close()


def check_adapter_as_json():
    found = check_as_json(("--check-adapter", "--simulate", "--json"), 0, "works")
    check(found["adapter"] == "simulated" and found["serial"] == "ZS000001" and found["opened"] and
          found["echo"] == "came_back" and found["echo_ms"] > 0 and found["device"] is True and
          found["settings"]["baud_rate"] == {"value": 38400, "served": "driver", "attribute_error": None,
                                              "low_latency_error": None},
          "simulated: %r" % found)
    d = found["identity"]
    check(found["id_text"] == "(%05d:%05d) H:%04X B:%04X S:%04X" % (
        d["number1"], d["number2"], d["hardware_id"], d["bootloader_id"], d["software_version"]), "id_text")
    found = check_as_json(("--check-adapter", "--simulate=late", "--json"), 6, "no_adapter")
    check(found["opened"] is False and found["settings"] is None and found["reason"], "late: %r" % found)
    sim = DevSim("--noecho")
    try:
        found = check_as_json(("--check-adapter", "--port", sim.path, "--json"), 0, "works")
        check(found["adapter"] == sim.path and found["echo"] == "none" and found["echo_ms"] is None and
              found["settings"]["latency_timer"]["served"] == "not_needed", "devsim: %r" % found)
    finally:
        sim.close()
    with tempfile.TemporaryDirectory() as d:
        found = check_as_json(("--check-adapter", "--port", d, "--json"), 4, "port_refused")
        check(found["reason"].startswith("not a terminal"), "a folder: %r" % found)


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
    check_adapter_as_json,
    check_says_what_an_update_would_do,
    several_ports_in_one_run,
]


if __name__ == "__main__":
    sys.exit(h.main(CASES))
