#!/usr/bin/env python3
"""Checks that every #include of the program points down its layers.

Each source folder of the program belongs to one layer (the map below, by
folder pattern). A file may include files of its own layer and of the layers
its layer stands on, directly or through others, but not past a sealed
layer: the front ends stand on control/, which is sealed, so they reach the
core through control/ and the seam headers only, never link/, protocol/ or
catalogue/. An include that points up, sideways or past a sealed layer is
listed as file:line: include, and the check fails.

Every file of a source folder is read, whatever its suffix; both "..." and
<...> includes count when they name a file of the tree.

  include_layers.py ROOT              check the tree at ROOT
  include_layers.py ROOT --self-test  check that each kind of offence planted
                                      in a copy is caught
"""
import fnmatch
import os
import re
import shutil
import sys
import tempfile

SEAMS = ["base", "host seam", "driver seam", "status pane", "attempt outlet"]

# The layers, bottom up: (name, folder patterns, the layers it stands on,
# sealed). A file takes the first layer whose pattern matches its path.
LAYERS = [
    ("base", ["base/*"], [], False),
    ("host seam", ["host/*"], ["base"], False),
    ("driver seam", ["driver/*"], ["base"], False),
    ("status pane", ["pane/*"], ["host seam"], False),
    ("attempt outlet", ["outlet/*"], ["base"], False),
    ("link", ["link/*"], ["driver seam", "status pane", "host seam", "attempt outlet"], False),
    ("catalogue", ["catalogue/*"], [], False),
    ("protocol", ["protocol/*"], ["link", "catalogue"], False),
    ("control", ["control/*"], ["protocol"], True),
    ("record", ["record/*"], ["control", "attempt outlet", "resources"], False),
    ("POSIX host", ["platform/posix/*"], ["host seam"], False),
    ("Linux backends", ["platform/linux/*"], ["driver seam", "host seam", "POSIX host"], False),
    ("Windows backends", ["platform/windows/*"], ["driver seam", "host seam"], False),
    ("simulator", ["sim/*"], ["driver seam", "host seam"], False),
    ("scenarios", ["scenarios/*"], ["simulator", "catalogue"], True),
    ("resources", ["resources/*"], [], False),
    ("Linux front end", ["cli/*"],
     ["control", "record"] + SEAMS + ["POSIX host", "Linux backends", "simulator", "scenarios", "resources"],
     False),
    ("device simulator program", ["devsim/*"],
     ["control", "POSIX host", "simulator", "scenarios", "resources"], False),
    ("Windows front end", ["app/*"], ["control", "record"] + SEAMS + ["Windows backends", "resources"], False),
    # The line's database as the line tools reach it (the connection, the schema).
    ("line database", ["linedb/*"], [], False),
    ("report", ["report/*"], ["record", "line database"], False),
    # The behaviour log of tools/compare-behaviour: the worker on the simulator,
    # through control/ and the seams as a front end would.
    ("behaviour log", ["tools/behaviour/*"], ["control"] + SEAMS + ["simulator", "scenarios"], False),
    ("tools", ["tools/*"], ["catalogue", "simulator", "record"], False),
    # The line tools: programs of their own over the record, never the core;
    # the shipper takes the report's reader as the rule of what a record is.
    ("line tools", ["ship/*"], ["record", "report", "line database"], False),
]

# Every top-level folder holds the program's sources, but these; a new folder
# with sources belongs to no layer until it is added above.
NOT_SOURCES = {"tests", "docs", "scripts", "cmake", "dist", "packaging"}

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def layer_of(path):
    for name, patterns, _, _ in LAYERS:
        if any(fnmatch.fnmatchcase(path, p) for p in patterns):
            return name
    return None


def reachable(name):
    """The layers `name` may include: what it stands on, and below those,
    but nothing beneath a sealed layer."""
    table = {n: (s, sealed) for n, _, s, sealed in LAYERS}
    seen, todo = set(), list(table[name][0])
    while todo:
        n = todo.pop()
        if n in seen:
            continue
        seen.add(n)
        stands_on, sealed = table[n]
        if not sealed:
            todo.extend(stands_on)
    return seen


def below_all(name):
    """Everything beneath `name`, seals ignored: to tell up from sideways."""
    table = {n: s for n, _, s, _ in LAYERS}
    seen, todo = set(), list(table[name])
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo.extend(table[n])
    return seen


def source_folders(root):
    return sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and d not in NOT_SOURCES
                  and not d.startswith((".", "build")))


def source_files(root):
    for folder in source_folders(root):
        for dirpath, dirnames, names in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for n in sorted(names):
                yield os.path.relpath(os.path.join(dirpath, n), root).replace(os.sep, "/")


def resolve(root, including, target, angled):
    """The tree path an include names: from the root, or (for "...") beside
    the includer; None when it names no file of the tree."""
    candidates = [target] if angled else [target, os.path.join(os.path.dirname(including), target)]
    for c in candidates:
        c = os.path.normpath(c)
        if not c.startswith("..") and os.path.isfile(os.path.join(root, c)):
            return c.replace(os.sep, "/")
    return None


def offences(root):
    found = []
    for path in sorted(source_files(root)):
        layer = layer_of(path)
        if layer is None:
            found.append(f"{path}:1: belongs to no layer (add it to {os.path.basename(__file__)})")
            continue
        allowed = reachable(layer) | {layer}
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                angled = m.group(2) is not None
                target = resolve(root, path, m.group(2) or m.group(1), angled)
                if target is None:
                    if not angled:
                        found.append(f"{path}:{number}: {line.strip()} (no such file in the tree)")
                    continue  # a system or library header
                other = layer_of(target)
                if other in allowed:
                    continue
                if other is None:
                    way = f"into {target}, which belongs to no layer"
                elif other in below_all(layer):
                    way = f"reaches past a sealed layer: {layer} -> {other}"
                elif layer in below_all(other):
                    way = f"points up: {layer} -> {other}"
                else:
                    way = f"points sideways: {layer} -> {other}"
                found.append(f"{path}:{number}: {line.strip()} ({way})")
    return found


def check(root):
    found = offences(root)
    for o in found:
        print(o)
    if found:
        print(f"{len(found)} line(s) against the layer order")
        return 1
    print(f"every include points down its layers ({len(list(source_files(root)))} files)")
    return 0


def self_test(root):
    """Plants each kind of offence in a copy; each must be listed."""
    appended = {
        "link/probe.cpp": '#include "control/worker.h"\n',                # up
        "link/exchange.cpp": "#include <control/attempt.h>\n",            # up, in angle brackets
        "sim/line.cpp": '#include "protocol/identity.h"\n',               # sideways
        "protocol/selection.cpp": '#include "pane/../control/worker.h"\n',  # up, through ..
        "cli/main.cpp": '#include "link/adapter.h"\n',                    # past control
        "app/winmain.cpp": "#include <protocol/identity.h>\n",            # past control, angled
        "devsim/devsim.cpp": '#include "catalogue/catalogue.h"\n',        # past control
        "report/main.cpp": '#include "protocol/identity.h"\n',            # past record and control
    }
    new_files = {
        # A header of another suffix, and a file with none, are read too.
        "link/extra.hh": '#include "control/worker.h"\n',
        "protocol/notes": '#include "control/attempt.h"\n',
    }
    with tempfile.TemporaryDirectory() as scratch:
        for folder in source_folders(root):
            shutil.copytree(os.path.join(root, folder), os.path.join(scratch, folder))
        clean = offences(scratch)
        if clean:
            print("the copy is not clean before planting:", *clean, sep="\n")
            return 1
        for path, line in appended.items():
            with open(os.path.join(scratch, path), "a", encoding="utf-8") as f:
                f.write(line)
        for path, line in new_files.items():
            with open(os.path.join(scratch, path), "w", encoding="utf-8") as f:
                f.write(line)
        found = offences(scratch)
    planted = {**appended, **new_files}
    ok = len(found) == len(planted)
    for path, line in planted.items():
        hit = [o for o in found if o.startswith(path + ":") and line.strip() in o]
        print(("caught: " + hit[0]) if hit else f"MISSED: {path}: {line.strip()}")
        ok = ok and bool(hit)
    if not ok:
        print("the check did not list exactly the planted includes:", *found, sep="\n")
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    tree = sys.argv[1]
    sys.exit(self_test(tree) if "--self-test" in sys.argv[2:] else check(tree))
