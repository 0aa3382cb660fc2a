#!/usr/bin/env python3
"""Record lines from a seeded generator, as zepran --record writes them
(docs/record.md): attempts of format 2 with a record_id, and now and then a
format-1 line without one; with --format 3, attempts of format 3 instead,
now and then one marked simulated, and station mode's event lines among
them. Texts from outside with quotes, backslashes, tabs and bytes past
ASCII, escaped as the program escapes them. Each line of format 2 or 3 is
byte for byte what the record's own formatter (record/attempt_record.cpp,
record/station_event.cpp) makes of its facts, which
tests/recordread/generator_test.cpp checks.

  make_records.py --seed N --count N [--format 2|3] [--host NAME] [--station NAME] > FILE
"""
import argparse
import random
import sys

OUTCOMES = [(0, "the update finished", None)] * 14 + [
    (1, "the device was lost before the attempt ended; the attempt starts again", "no_reply"),
    (2, "the device did not acknowledge the final record", "no_reply"),
    (7, "the device's identity could not be read", "no_echo"),
    (121, "the catalogue has no firmware for the device", None),
    (122, "the device is up to date", None),
    (201, "a record of the firmware was not accepted", "refused"),
    (300, "the attempt was interrupted before it ended", None),
]
ODD_TEXTS = ["bench 'A'", 'say "hi"', "back\\slash", "tab\there", "caf\u00e9", "'); DROP TABLE zepran.attempt; --"]


def utc(ms):
    import datetime
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(milliseconds=ms)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


class Seconds:
    """A duration in milliseconds, written as the record writes it: seconds
    with three decimals."""
    def __init__(self, ms):
        self.ms = ms


def text(value):
    """A JSON string as the record writes it: each byte of the text's UTF-8,
    '"' and '\\' escaped, bytes outside printable ASCII as \\u00xx."""
    out = []
    for b in value.encode("utf-8"):
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif b < 0x20 or b >= 0x7F:
            out.append("\\u%04x" % b)
        else:
            out.append(chr(b))
    return '"' + "".join(out) + '"'


def line_of(members):
    """One JSON object of (name, value) pairs in their order, no spaces."""
    def value(v):
        if v is None:
            return "null"
        if v is True:
            return "true"
        if isinstance(v, Seconds):
            return "%d.%03d" % (v.ms // 1000, v.ms % 1000)
        if isinstance(v, int):
            return str(v)
        if isinstance(v, str):
            return text(v)
        return line_of(v)
    return "{" + ",".join(text(k) + ":" + value(v) for k, v in members) + "}"


def event(rng, host, station, at_ms):
    """One of station mode's events, of the station or of station mode itself."""
    name, own = rng.choice([
        ("started", [("stations", 4), ("options", "--all --record \"r.jsonl\" --lot L-1")]),
        ("drain_begun", [("signal", "SIGTERM"), ("limit_seconds", 1901)]),
        ("stopped", [("how", "drained"), ("signal", "SIGINT"), ("status", 130), ("seconds", Seconds(3723004))]),
        ("station_ended", [("how", "signal 9")]),
        ("adapter_missing", []),
        ("adapter_back", [("seconds", Seconds(rng.randrange(100, 4000000)))]),
        ("job_changed", []),
    ])
    of_station = name.startswith("station") or name.startswith("adapter")
    odd = rng.random() < 0.1
    members = [("format", 3), ("kind", "event"), ("record_id", "%032x" % rng.getrandbits(128)), ("host", host),
               ("station", station if of_station else None), ("label", "bench-1" if of_station else None),
               ("program", [("name", "zepran"), ("version", "1.2"), ("build", "3f9c2a71b0de")]),
               ("catalogue", "%064x" % rng.getrandbits(256)), ("time", utc(at_ms)), ("event", name)] + own
    members += [("text", "%s: %s" % (station, rng.choice(ODD_TEXTS) if odd else name)),
                ("operator", "jd"), ("lot", rng.choice(ODD_TEXTS) if odd else "L-2026-51"), ("work_order", None)]
    if rng.random() < 0.2:
        members.append(("simulated", True))
    return members


def record(rng, host, station, at_ms, form=2):
    if form == 3 and rng.random() < 0.1:
        return event(rng, host, station, at_ms)
    outcome, words, cause = rng.choice(OUTCOMES)
    ms = int(round(rng.uniform(2, 40), 3) * 1000)
    device = [("number1", rng.randrange(65536)), ("number2", rng.randrange(65536)),
              ("hardware_id", 0x1A01), ("bootloader_id", 0x0207), ("software_version", 0x0212)]
    id_text = "(%05d:%05d) H:%04X B:%04X S:%04X" % tuple(v for _, v in device)
    if form == 2 and rng.random() < 0.05:  # format 1: no record_id, fewer fields
        return [("station", station), ("adapter_serial", "A10KX9QZ"), ("started", utc(at_ms)),
                ("ended", utc(at_ms + ms)), ("device", device),
                ("image", [("name", "ZX-100 English"), ("version", "02.13")]), ("bridged", None),
                ("outcome", outcome), ("outcome_text", words), ("retries", rng.randrange(3)),
                ("seconds", Seconds(ms))]
    odd = rng.random() < 0.1
    record_id = "%032x" % rng.getrandbits(128)
    label = rng.choice(ODD_TEXTS) if odd else "bench-1"
    catalogue = "%064x" % rng.getrandbits(256)
    identity = outcome != 7
    image = None
    if outcome in (0, 1, 2, 201, 300):
        image = [("name", "ZX-100 English"), ("version", "02.13"), ("sha256", "%064x" % rng.getrandbits(256))]
    percent = 100 if outcome == 0 else rng.randrange(100)
    records_sent = rng.randrange(42)
    retries = rng.randrange(3)
    head = [("format", 3), ("kind", "attempt")] if form == 3 else [("format", 2)]
    mark = [("simulated", True)] if form == 3 and rng.random() < 0.1 else []
    return head + [("record_id", record_id), ("host", host), ("station", station), ("label", label),
            ("adapter_serial", "A10KX9QZ"),
            ("program", [("name", "zepran"), ("version", "1.2"), ("build", "3f9c2a71b0de")]),
            ("catalogue", catalogue), ("started", utc(at_ms)), ("ended", utc(at_ms + ms)),
            ("device", device if identity else None), ("id_text", id_text if identity else None),
            ("image", image), ("bridged", None), ("outcome", outcome), ("outcome_text", words), ("cause", cause),
            ("percent", percent), ("records_sent", records_sent), ("retries", retries), ("seconds", Seconds(ms)),
            ("trace_file", None),
            ("operator", "jd" if not odd else rng.choice(ODD_TEXTS)), ("lot", "L-2026-51"), ("work_order", None)] + mark


def lines(seed, count, host="line3-pc2", station="/dev/ttyUSB0", start_ms=1797740400000, form=2):
    """`count` record lines (each with its line feed) of one station, of format `form`."""
    rng = random.Random(seed)
    at = start_ms
    out = []
    for _ in range(count):
        at += rng.randrange(20000, 60000)
        out.append(line_of(record(rng, host, station, at, form)) + "\n")
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seed", type=int, required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--host", default="line3-pc2")
    p.add_argument("--station", default="/dev/ttyUSB0")
    p.add_argument("--format", type=int, choices=(2, 3), default=2)
    a = p.parse_args()
    sys.stdout.writelines(lines(a.seed, a.count, a.host, a.station, form=a.format))


if __name__ == "__main__":
    main()
