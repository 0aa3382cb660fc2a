#!/usr/bin/env python3
"""Checks that every table of the two seams' operations is filled by name.

A DriverBackend or HostServices written as a list in order compiles with two
operations of one signature swapped (SetBreakOn, SetBreakOff and Close share
one); a designated initializer does not. Lists every table filled otherwise
as file:line, and fails.

  seam_tables.py ROOT
"""
import os
import re
import sys

TABLE = re.compile(r"(?<!struct )\b(DriverBackend|HostServices)\b(\s+\w+)?\s*(=\s*)?\{")
SKIP = {".git", "build", "build-asan", "build-windows", "build-fuzz", "dist"}


def files(root):
    for dirpath, dirnames, names in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP and not d.startswith("."))
        for n in sorted(names):
            if n.endswith((".h", ".cpp")):
                yield os.path.join(dirpath, n)


def main(root):
    found, tables = [], 0
    for path in files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in TABLE.finditer(text):
            rest = text[m.end():].lstrip()
            tables += 1
            if rest.startswith(".") or rest.startswith("}"):
                continue
            line = text.count("\n", 0, m.start()) + 1
            found.append(f"{os.path.relpath(path, root)}:{line}: {m.group(0).strip()} "
                         "(fill it by name: .Operation = function)")
    for o in found:
        print(o)
    if found:
        print(f"{len(found)} table(s) filled in order")
        return 1
    if tables == 0:
        print("no table of operations found: is ROOT the source tree?")
        return 1
    print(f"all {tables} tables of operations are filled by name")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
