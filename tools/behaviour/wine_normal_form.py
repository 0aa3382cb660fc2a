#!/usr/bin/env python3
"""The normal form of one run of zepran.exe under Wine, for tools/compare-behaviour.

The test-only ftd2xx.dll runs its simulator on the real clock, so two runs of
one build log different calls: a wait polls the receive queue as often as the
time it takes allows, the bytes arrive in other chunks, and a loop that waits
for something to happen goes round as often as it takes. The normal form keeps
what does not depend on the clock and drops only what does:

  kept     every driver call but the status queries and the successful reads,
           in order, with its arguments and result (the bytes written among
           them, in order); a failed read, without the size it asked for
  kept     the bytes read, in order, as one stream
  kept     the record's lines (--record), but for the fields the clock or the
           build fill in: record_id, started, ended, seconds, program.build
  kept     what the UI driver saw: the boxes, its answers, the exit code
  dropped  the status queries (how many a wait takes), the sizes and number of
           the reads (how the bytes were chunked), how many probes in a row a
           detection or unplug wait sends and how many of them were answered
           (the count of back-to-back repeats among the probes, the device-
           information queries between them, and the probes' echoes and
           replies in the bytes read; the unsupported case ends with Exit
           somewhere in such a wait), a last line the program's end cut short

  wine_normal_form.py WORK_DIR     the normal form of the run in WORK_DIR
                                   (calls.log, seen.txt, record.jsonl if any)
  wine_normal_form.py --self-test  checks the form on made-up logs
"""
import json
import os
import re
import sys

# What a wait for the device sends and reads again and again: the probe and
# the device-information query of a detection turn; the probe's echo and reply.
WAITING_CALL = re.compile(r"call (write h\d+ length 5: 35 3A F0 01 64|get_device_info) ")
PROBE_ECHO = "35 3A F0 01 64".split()
PROBE_REPLY = "AC 3A 00 0D".split()
# The longest run of waiting calls, or of probe echoes and replies, that a
# repeat is looked for in (a detection turn is two).
LONGEST_RUN = 4
BYTES_PER_LINE = 32
CLOCK_FIELDS = ("record_id", "started", "ended", "seconds")


def squeeze(items, longest):
    """Back-to-back repeats of one item or run of items, up to `longest` long,
    kept once: shortest runs first, until nothing repeats."""
    items = list(items)
    changed = True
    while changed:
        changed = False
        for size in range(1, longest + 1):
            out, i, n = [], 0, len(items)
            while i < n:
                if i + 2 * size <= n and items[i:i + size] == items[i + size:i + 2 * size]:
                    run = items[i:i + size]
                    j = i + 2 * size
                    while j + size <= n and items[j:j + size] == run:
                        j += size
                    out.extend(run)
                    i = j
                    changed = True
                else:
                    out.append(items[i])
                    i += 1
            items = out
    return items


def squeeze_where(items, waiting, longest=LONGEST_RUN):
    """`items` with each run of waiting items squeezed, the rest as it is."""
    out, run = [], []
    for item in items:
        if waiting(item):
            run.append(item)
            continue
        out += squeeze(run, longest) + [item]
        run = []
    return out + squeeze(run, longest)


def tokens(stream):
    """The bytes read, each probe echo and reply as one token."""
    out, i = [], 0
    while i < len(stream):
        for pattern in (PROBE_ECHO, PROBE_REPLY):
            if stream[i:i + len(pattern)] == pattern:
                out.append(" ".join(pattern))
                i += len(pattern)
                break
        else:
            out.append(stream[i])
            i += 1
    return out


def split_calls(text):
    """The calls that are kept, and the bytes read, from a raw call log."""
    lines = text.split("\n")
    lines.pop()  # the part after the last line feed: empty, or a line cut short
    calls, read = [], []
    for line in lines:
        if line.startswith("call get_status "):
            continue
        if line.startswith("call read "):
            head, _, data = line.partition(":")
            if " -> 0 " in head:
                read.extend(data.split())
                continue
            words = head.split()
            if "wanted" in words:
                at = words.index("wanted")
                del words[at:at + 2]
            line = " ".join(words)
        calls.append(line)
    return calls, read


def record_lines(text):
    out = []
    for line in text.splitlines():
        try:
            fields = json.loads(line)
        except ValueError:
            out.append("not a record line: " + line)
            continue
        for name in CLOCK_FIELDS:
            fields.pop(name, None)
        if isinstance(fields.get("program"), dict):
            fields["program"].pop("build", None)
        out.append(json.dumps(fields, separators=(",", ":")))
    return out


def normal_form(calls_text, seen_text="", record_text=None):
    calls, read = split_calls(calls_text)
    out = ["# calls"] + squeeze_where(calls, WAITING_CALL.match)
    out.append("# bytes read")
    probe = (" ".join(PROBE_ECHO), " ".join(PROBE_REPLY))
    stream = " ".join(squeeze_where(tokens(read), lambda t: t in probe)).split()
    out += [" ".join(stream[i:i + BYTES_PER_LINE]) for i in range(0, len(stream), BYTES_PER_LINE)]
    if record_text is not None:
        out += ["# record"] + record_lines(record_text)
    out += ["# seen"] + seen_text.splitlines()
    return "\n".join(out) + "\n"


def read(path, default=None):
    if default is not None and not os.path.exists(path):
        return default
    with open(path, encoding="ascii", errors="replace") as f:
        return f.read()


def of_folder(work):
    record = os.path.join(work, "record.jsonl")
    return normal_form(read(os.path.join(work, "calls.log")), read(os.path.join(work, "seen.txt"), ""),
                       read(record) if os.path.exists(record) else None)


# ---- The self-test ----------------------------------------------------------------
PROBE = "call write h1 length 5: 35 3A F0 01 64 -> 0 written 5"
INFO = 'call get_device_info h1 -> 0 type 5 id 0x04036001 serial "ZSA10001" description "FT232R USB UART"'
OPEN = 'call open_ex "FT232R USB UART" flags 2 -> 0 handle h1'
BAUD = "call set_baud_rate h1 38400 -> 0"
FLOW = "call set_flow_control h1 mode 0x0000 xon 0x00 xoff 0x00 -> 0"
IDENTITY = "call write h1 length 4: A5 49 04 00 -> 0 written 4"
CLOSE = "call close h1 -> 0"


def status(rx):
    return f"call get_status h1 -> 0 rx {rx} tx 0 events 0"


def reads(*chunks):
    return [f"call read h1 wanted {len(c.split())} -> 0 got {len(c.split())}: {c}" for c in chunks]


def detection(turns):
    lines = []
    for _ in range(turns):
        lines += [PROBE, status(9)] + reads("35 3A F0 01 64 AC 3A 00 0D") + [INFO]
    return lines


def log(*parts, cut=""):
    return "\n".join(line for part in parts for line in part) + "\n" + cut


def self_test():
    start = [OPEN, FLOW, BAUD]
    one_byte_reads = [line for b in "A5 49 04 00 AD 49 01 8B 11".split() for line in [status(1)] + reads(b)]
    base = log(start, detection(4), [IDENTITY, status(0), status(0)], one_byte_reads, [PROBE] * 3, [CLOSE])
    same = [
        ("more polls, other chunks, more detection turns, a line cut short",
         log(start, detection(6), [IDENTITY, status(0)], [status(4)] + reads("A5 49 04 00"),
             [status(5)] + reads("AD 49", "01 8B 11"), [PROBE] * 7, [CLOSE], cut="call write h1 len")),
    ]
    differ = [
        ("a call moved", log([OPEN, BAUD, FLOW], detection(4), [IDENTITY], one_byte_reads, [PROBE] * 3, [CLOSE])),
        ("a byte written changed",
         log(start, detection(4), [IDENTITY.replace("04 00", "04 01")], one_byte_reads, [PROBE] * 3, [CLOSE])),
        ("a byte read changed",
         log(start, detection(4), [IDENTITY], [line.replace(": 8B", ": 8C") for line in one_byte_reads],
             [PROBE] * 3, [CLOSE])),
        ("a call's result changed", log(start, detection(4), [IDENTITY], one_byte_reads, [PROBE] * 3,
                                       [CLOSE.replace("-> 0", "-> 4")])),
        ("a call left out", log(start, detection(4), [IDENTITY], one_byte_reads, [PROBE] * 3)),
        ("a request sent once more", log(start, detection(4), [IDENTITY, IDENTITY], one_byte_reads, [PROBE] * 3,
                                         [CLOSE])),
    ]
    record = ('{"format":2,"record_id":"%s","program":{"name":"zepran.exe","build":"%s"},"started":"%s",'
              '"outcome":%d,"seconds":%s}\n')
    ok = True
    reference = normal_form(base, "exit 0\n", record % ("aa", "1234", "t1", 0, "9.1"))
    for name, text in same:
        got = normal_form(text, "exit 0\n", record % ("bb", "5678", "t2", 0, "9.7"))
        print(("same as it should be: " if got == reference else "DIFFERS, should not: ") + name)
        ok = ok and got == reference
    for name, text in differ:
        got = normal_form(text, "exit 0\n", record % ("aa", "1234", "t1", 0, "9.1"))
        print(("differs as it should: " if got != reference else "SAME, should differ: ") + name)
        ok = ok and got != reference
    for name, seen, rec in [("another exit code", "exit 1\n", record % ("aa", "1234", "t1", 0, "9.1")),
                            ("another outcome in the record", "exit 0\n", record % ("aa", "1234", "t1", 122, "9.1"))]:
        got = normal_form(base, seen, rec)
        print(("differs as it should: " if got != reference else "SAME, should differ: ") + name)
        ok = ok and got != reference
    return 0 if ok else 1


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.stdout.write(of_folder(sys.argv[1]))
