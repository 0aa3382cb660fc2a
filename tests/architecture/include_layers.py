#!/usr/bin/env python3
"""Checks that every #include of the program points down its layers.

Each source file of the program belongs to one layer, by its path (app/ holds
files of three layers, so the map is by file, not by folder). A file may
include files of its own layer and of the layers its layer stands on, directly
or through others; an include that points up (into a layer standing on its
own) or sideways (into a layer neither above nor below) is listed as
file:line: include, and the check fails.

  include_layers.py ROOT              check the tree at ROOT
  include_layers.py ROOT --self-test  check that an upward and a sideways
                                      include planted in a copy are caught
"""
import fnmatch
import os
import re
import shutil
import sys
import tempfile

# The layers, bottom up: (name, path patterns, the layers it stands on). A
# file takes the first layer whose pattern matches, so the single files of
# app/ and link/ come before their folders.
LAYERS = [
    ("host seam", ["platform/host.*", "platform/attempt_report.*"], []),
    ("driver seam", ["link/driver.*", "link/scramble.h"], []),
    ("status pane", ["app/status_pane.*"], ["host seam"]),
    ("link", ["link/*"], ["driver seam", "status pane"]),
    ("catalogue", ["catalogue/*"], []),
    ("protocol", ["protocol/*"], ["link", "catalogue"]),
    ("about entries", ["app/about_entries.*"], ["catalogue"]),
    ("control", ["control/*"], ["protocol"]),
    ("Linux backends", ["platform/linux/*", "platform/posix/*"], ["driver seam", "host seam"]),
    ("Windows backends", ["platform/windows/*"], ["driver seam", "host seam"]),
    ("simulator", ["sim/*"], ["driver seam", "host seam"]),
    ("resources", ["resources/*"], []),
    ("Linux front end", ["cli/*"],
     ["control", "about entries", "Linux backends", "simulator", "resources"]),
    ("Windows front end", ["app/*"], ["control", "about entries", "Windows backends", "resources"]),
    ("tools", ["tools/*"], ["catalogue", "simulator"]),
]

# Every top-level folder holds the program's sources, but these; a new folder
# with sources belongs to no layer until it is added above.
NOT_SOURCES = {"tests", "docs", "scripts", "cmake", "dist"}
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".inc")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    for name, patterns, _ in LAYERS:
        if any(fnmatch.fnmatchcase(path, p) for p in patterns):
            return name
    return None


def below(name):
    """The layers `name` stands on, directly or through others."""
    stands_on = {n: s for n, _, s in LAYERS}
    seen, todo = set(), list(stands_on[name])
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo.extend(stands_on[n])
    return seen


def source_folders(root):
    return sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and d not in NOT_SOURCES
                  and not d.startswith((".", "build")))


def source_files(root):
    for folder in source_folders(root):
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for n in sorted(names):
                if n.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, n), root).replace(os.sep, "/")


def resolve(root, including, target):
    """The tree path an include names: from the root, or beside the includer."""
    if os.path.isfile(os.path.join(root, target)):
        return os.path.normpath(target).replace(os.sep, "/")
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if os.path.isfile(os.path.join(root, beside)):
        return beside.replace(os.sep, "/")
    return None


def offences(root):
    found = []
    for path in sorted(source_files(root)):
        layer = layer_of(path)
        if layer is None:
            found.append(f"{path}:1: belongs to no layer (add it to {os.path.basename(__file__)})")
            continue
        allowed = below(layer) | {layer}
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, path, m.group(1))
                if target is None:
                    found.append(f"{path}:{number}: {line.strip()} (no such file in the tree)")
                    continue
                other = layer_of(target)
                if other in allowed:
                    continue
                if other is None:
                    way = f"into {target}, which belongs to no layer"
                elif layer in below(other):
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
    """Plants an upward and a sideways include in a copy; both must be listed."""
    planted = {
        "link/probe.cpp": '#include "control/worker.h"\n',                # up
        "sim/line.cpp": '#include "protocol/identity.h"\n',               # sideways
        "app/about_entries.cpp": '#include "app/main_window.h"\n',        # up, in one folder
        "protocol/selection.cpp": '#include "app/about_entries.h"\n',     # sideways
    }
    with tempfile.TemporaryDirectory() as scratch:
        for folder in source_folders(root):
            shutil.copytree(os.path.join(root, folder), os.path.join(scratch, folder))
        clean = offences(scratch)
        if clean:
            print("the copy is not clean before planting:", *clean, sep="\n")
            return 1
        for path, line in planted.items():
            with open(os.path.join(scratch, path), "a", encoding="utf-8") as f:
                f.write(line)
        found = offences(scratch)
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
