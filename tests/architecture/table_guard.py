#!/usr/bin/env python3
"""Plants a table of operations filled in order, for every such table of the
program (and the structs whose members of one type stand side by side),
and checks that the compiler refuses each (the guard member of
base/by_name.h), while the same table filled by name compiles.

A table filled in order compiles with two operations of one signature
swapped; the guard makes it an error rather than something a script must
find. Each planted hole is a small source compiled with -fsyntax-only.

  table_guard.py CXX ROOT
"""
import os
import subprocess
import sys
import tempfile

# Each table: its header, its type, and the operations a planted table fills.
TABLES = [
    ("driver/driver.h", "DriverBackend", ["CreateDeviceList", "GetDeviceList", "OpenEx"]),
    ("host/host.h", "HostServices", ["TickCount", "SleepMs", "RequestRepaint"]),
    ("platform/posix/host_posix.h", "PosixHostHooks", ["RequestRepaint", "AskYesNo", "ShowError"]),
    ("platform/linux/serial_ops.h", "TtySerialOps", ["WriteAttribute", "SetLowLatency"]),
    ("cli/station/record.h", "RecordIo", ["Write", "Fsync"]),
    ("platform/windows/record_file.h", "RecordFileCalls", ["AppendBytes", "Flush"]),
    ("record/record_writer.h", "RecordPlatform", ["HostName", "RandomBytes", "AppendLine"]),
]
# Structs of plain values with members of one type side by side: the planted
# struct is filled with values of the members' own types.
VALUES = [
    ("cli/updater/channel.h", "ChannelEvent", ["Kind", "Clear", "Replaced"]),
    ("record/attempt_record.h", "DeviceFacts", ["Known", "Number1", "Number2", "HardwareId"]),
]


def source(header, table, ops, form):
    """A source that fills `table` with functions of the operations' types:
    in order as a variable, in order as a returned value, or by name."""
    lines = [f'#include "{header}"']
    lines += [f"decltype({table}::{op}) {op}Fn = {{}};" for op in ops]
    if form == "in order":
        lines.append(f"{table} planted = {{{', '.join(op + 'Fn' for op in ops)}}};")
    elif form == "returned in order":
        lines.append(f"{table} Planted() {{ return {{{', '.join(op + 'Fn' for op in ops)}}}; }}")
    else:
        lines.append(f"{table} named = {{{', '.join('.' + op + ' = ' + op + 'Fn' for op in ops)}}};")
    return "\n".join(lines) + "\n"


def compiles(cxx, root, text, scratch):
    path = os.path.join(scratch, "planted.cpp")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    r = subprocess.run([cxx, "-std=c++20", "-fsyntax-only", "-I", root, path], capture_output=True, text=True)
    return r.returncode == 0, r.stderr


def main(cxx, root):
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for header, table, ops in TABLES + VALUES:
            ok, err = compiles(cxx, root, source(header, table, ops, "by name"), scratch)
            if not ok:
                print(f"FAIL: {table} filled by name does not compile:\n{err}")
                failures += 1
                continue
            for form in ("in order", "returned in order"):
                ok, _ = compiles(cxx, root, source(header, table, ops, form), scratch)
                if ok:
                    print(f"MISSED: {table} {form} compiles ({header} lacks its guard)")
                    failures += 1
                else:
                    print(f"refused: {table} {form}")
    if failures:
        print(f"{failures} table(s) not guarded")
        return 1
    print(f"every table of operations ({len(TABLES)}) and struct of like values ({len(VALUES)}) "
          "compiles only when filled by name")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
