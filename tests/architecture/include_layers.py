#!/usr/bin/env python3
"""Checks that every #include of the program points down its layers, and
that the rooms of the Linux front end include and link one another only as
their rule allows.

Each source folder of the program belongs to one layer (the map below, by
folder pattern). A file may include files of its own layer and of the layers
its layer stands on, directly or through others, but not past a sealed
layer: the front ends stand on control/, which is sealed, so they reach the
core through control/ and the seam headers only, never link/, protocol/ or
catalogue/. An include that points up, sideways or past a sealed layer is
listed as file:line: include, and the check fails.

The Linux front end (cli/) is layered in rooms: each mode of the program is
a room, a folder of its own (CLI_ROOMS). A room may use the cli/ root (the
files directly in cli/: what the rooms share) and cli/terminal/ (the
terminal every mode draws on), never another room; what two rooms share
moves to the root or below it. The root and cli/terminal/ reach into no
room either: a room that takes a root file would otherwise take, by that
detour, whatever room the file reaches into. Only the dispatcher,
cli/main.cpp, stands on the rooms: it hands the run to one of them. A
subfolder of cli/ that is no room belongs to no layer and fails the check
until it is added. The libraries that cli/'s CMakeLists.txt files define
link by the same rule: a room's library links no other room's, the root's
links none.

Every file of a source folder is read, whatever its suffix; both "..." and
<...> includes count when they name a file of the tree.

  include_layers.py ROOT              check the tree at ROOT
  include_layers.py ROOT --self-test  check that each kind of offence planted
                                      in a copy is caught, and that what is
                                      allowed stays allowed
"""
import fnmatch
import os
import re
import shutil
import sys
import tempfile

SEAMS = ["base", "host seam", "driver seam", "status pane", "attempt outlet"]

# What the whole Linux front end stands on.
FRONT_END_BELOW = ["control", "record", "record reader"] + SEAMS + ["POSIX host", "Linux backends", "simulator",
                                                                    "scenarios", "resources", "line trace"]

# The rooms of the Linux front end, one mode of the program each, in its
# folder cli/ROOM/ (cli/terminal/ is none: every room draws on it).
CLI_ROOMS = [
    "updater",   # the single updater, with its --stats
    "station",   # station mode: the supervisor and the station process
    "adapters",  # --list and --check-adapter
]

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
    # The line trace for support: a driver backend that writes down each
    # call it passes on, for every mode of the Linux front end.
    ("line trace", ["trace/*"], ["driver seam", "attempt outlet", "record", "POSIX host"], False),
    # The Linux front end in its rooms (CLI_ROOMS): the terminal and the root
    # below the rooms, the dispatcher above them.
    ("cli/terminal", ["cli/terminal/*"], FRONT_END_BELOW, False),
    *[(f"cli/{room}", [f"cli/{room}/*"], ["cli root", "cli/terminal"], False) for room in CLI_ROOMS],
    ("cli dispatcher", ["cli/main.cpp"], [f"cli/{room}" for room in CLI_ROOMS], False),
    ("cli root", [re.compile(r"cli/[^/]+$")], FRONT_END_BELOW + ["cli/terminal"], False),
    ("device simulator program", ["devsim/*"],
     ["control", "POSIX host", "simulator", "scenarios", "resources"], False),
    ("Windows front end", ["app/*"], ["control", "record"] + SEAMS + ["Windows backends", "resources"], False),
    # What the line tools share beneath all of them (their error type).
    ("line base", ["linebase/*"], [], False),
    # The line's database as the line tools reach it (the connection, the schema).
    ("line database", ["linedb/*"], ["line base"], False),
    # The record's one reader (a line to its facts, a record's key), for the
    # line tools and station mode; never the Windows program.
    ("record reader", ["recordread/*"], [], False),
    ("report", ["report/*"], ["record", "record reader", "line database", "line base"], False),
    # The behaviour log of tools/compare-behaviour: the worker on the simulator,
    # through control/ and the seams as a front end would.
    ("behaviour log", ["tools/behaviour/*"], ["control"] + SEAMS + ["simulator", "scenarios"], False),
    ("tools", ["tools/*"], ["catalogue", "simulator", "record"], False),
    # The line tools: programs of their own over the record, never the core;
    # the shipper takes the record's reader as the rule of what a record is.
    ("line tools", ["ship/*"], ["record", "record reader", "line database", "line base"], False),
    # The board: the report's figures over the database, with the shipper's
    # back-off between tries at it.
    ("board", ["board/*"], ["report", "line tools", "record", "record reader", "line database", "line base"], False),
]

# Every top-level folder holds the program's sources, but these; a new folder
# with sources belongs to no layer until it is added above.
NOT_SOURCES = {"tests", "docs", "scripts", "cmake", "dist", "packaging"}

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def matches(path, pattern):
    """A folder pattern (fnmatch: its * crosses folders), or a regular
    expression where a pattern must stay inside one folder."""
    if isinstance(pattern, str):
        return fnmatch.fnmatchcase(path, pattern)
    return pattern.match(path) is not None


def layer_of(path):
    for name, patterns, _, _ in LAYERS:
        if any(matches(path, p) for p in patterns):
            return name
    return None


def no_layer(path):
    """Why `path` belongs to no layer, as the check lists it."""
    if path.startswith("cli/"):
        return f"{path}:1: belongs to no room of cli/ (add its folder to CLI_ROOMS in {os.path.basename(__file__)})"
    return f"{path}:1: belongs to no layer (add it to {os.path.basename(__file__)})"


def way(layer, other, target):
    """How an include or a link from `layer` into `other` goes wrong."""
    if other is None:
        return f"into {target}, which belongs to no layer"
    if other in below_all(layer):
        return f"reaches past a sealed layer: {layer} -> {other}"
    if layer in below_all(other):
        return f"points up: {layer} -> {other}"
    return f"points sideways: {layer} -> {other}"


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
            found.append(no_layer(path))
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
                found.append(f"{path}:{number}: {line.strip()} ({way(layer, other, target)})")
    return found + link_offences(root)


CMAKE_TARGET = re.compile(r"\badd_(?:library|executable)\(\s*([\w.-]+)([^)]*)\)")
CMAKE_LINKS = re.compile(r"\btarget_link_libraries\(\s*([\w.-]+)([^)]*)\)")


def cli_cmake_files(root):
    for path in sorted(source_files(root)):
        if path.startswith("cli/") and os.path.basename(path) == "CMakeLists.txt":
            with open(os.path.join(root, path), encoding="utf-8") as f:
                yield path, f.read()


def cli_targets(root):
    """The libraries and programs cli/'s CMakeLists.txt files define, each
    with the layer of its first source file."""
    targets = {}
    for path, text in cli_cmake_files(root):
        for m in CMAKE_TARGET.finditer(text):
            sources = [w for w in m.group(2).split() if re.search(r"\.(?:cpp|cc|c)$", w)]
            if sources:
                source = os.path.normpath(os.path.join(os.path.dirname(path), sources[0]))
                targets[m.group(1)] = layer_of(source.replace(os.sep, "/"))
    return targets


def link_offences(root):
    """Every link from one of cli/'s targets to another that their layers do
    not allow, as CMakeLists.txt:line: the link."""
    targets = cli_targets(root)
    found = []
    for path, text in cli_cmake_files(root):
        for m in CMAKE_LINKS.finditer(text):
            layer = targets.get(m.group(1))
            if layer is None:
                continue
            allowed = reachable(layer) | {layer}
            number = text.count("\n", 0, m.start()) + 1
            for linked in m.group(2).split():
                if linked in targets and targets[linked] not in allowed:
                    found.append(f"{path}:{number}: {m.group(1)} links {linked} "
                                 f"({way(layer, targets[linked], linked)})")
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
    """Plants each kind of offence in a copy; each must be listed, and
    nothing else: the allowed includes and links planted beside them pass."""
    # (file, line appended to it, what its offence says; None: allowed)
    appended = [
        ("link/probe.cpp", '#include "control/worker.h"', "points up"),
        ("link/exchange.cpp", "#include <control/attempt.h>", "points up"),         # angled
        ("sim/line.cpp", '#include "protocol/identity.h"', "points sideways"),
        ("protocol/selection.cpp", '#include "pane/../control/worker.h"', "points up"),  # through ..
        ("cli/main.cpp", '#include "link/adapter.h"', "past a sealed layer"),
        ("app/winmain.cpp", "#include <protocol/identity.h>", "past a sealed layer"),  # angled
        ("devsim/devsim.cpp", '#include "catalogue/catalogue.h"', "past a sealed layer"),
        ("report/main.cpp", '#include "protocol/identity.h"', "past a sealed layer"),  # past record and control
        # The record's reader never reaches the Windows program.
        ("app/winmain.cpp", '#include "recordread/line_reader.h"',
         "points sideways: Windows front end -> record reader"),
        # The rooms of cli/: one room into another, directly, angled and
        # beside the includer; the root and the terminal into what stands on them.
        ("cli/adapters/list_adapters.cpp", '#include "cli/station/station.h"',
         "points sideways: cli/adapters -> cli/station"),
        ("cli/updater/channel.cpp", "#include <cli/adapters/list_adapters.h>",
         "points sideways: cli/updater -> cli/adapters"),
        ("cli/station/overview.cpp", '#include "../updater/updater.h"', "points sideways: cli/station -> cli/updater"),
        ("cli/options.cpp", '#include "cli/station/station.h"', "points up: cli root -> cli/station"),
        ("cli/terminal/writer.cpp", '#include "cli/options.h"', "points up: cli/terminal -> cli root"),
        # Allowed: a room on the root and on the terminal, angled too.
        ("cli/adapters/json_text.cpp", '#include "cli/run_failure.h"', None),
        ("cli/station/station_pipe.cpp", "#include <cli/terminal/writer.h>", None),
        ("cli/updater/channel.h", '#include "cli/options.h"', None),
        # The libraries: one room's links another's, the root's a room's.
        ("cli/adapters/CMakeLists.txt", "target_link_libraries(zepran_adapter_tools PUBLIC zepran_stations)",
         "zepran_adapter_tools links zepran_stations (points sideways: cli/adapters -> cli/station)"),
        ("cli/CMakeLists.txt", "target_link_libraries(zepran_cli_common PUBLIC\n  zepran_updater)",
         "zepran_cli_common links zepran_updater (points up: cli root -> cli/updater)"),
        ("cli/station/CMakeLists.txt", "target_link_libraries(zepran_stations PUBLIC zepran_cli_common zepran_terminal)",
         None),
    ]
    new_files = [
        # A header of another suffix, and a file with none, are read too.
        ("link/extra.hh", '#include "control/worker.h"', "points up"),
        ("protocol/notes", '#include "control/attempt.h"', "points up"),
        # A folder of cli/ that is no room.
        ("cli/newroom/thing.cpp", '#include "cli/options.h"', "belongs to no room of cli/"),
    ]
    with tempfile.TemporaryDirectory() as scratch:
        for folder in source_folders(root):
            shutil.copytree(os.path.join(root, folder), os.path.join(scratch, folder))
        clean = offences(scratch)
        if clean:
            print("the copy is not clean before planting:", *clean, sep="\n")
            return 1
        for (path, line, _), mode in [(p, "a") for p in appended] + [(p, "w") for p in new_files]:
            os.makedirs(os.path.dirname(os.path.join(scratch, path)), exist_ok=True)
            with open(os.path.join(scratch, path), mode, encoding="utf-8") as f:
                f.write(line + "\n")
        found = offences(scratch)
    planted = appended + new_files
    ok = len(found) == len([p for p in planted if p[2]])
    for path, line, says in planted:
        # An offence of the file's is the planted one's: the copy was clean.
        hit = [o for o in found if o.startswith(path + ":") and (not says or says in o)]
        if says:
            print(("caught: " + hit[0]) if hit else f"MISSED: {path}: {line}")
        else:
            print(("WRONGLY CAUGHT: " + hit[0]) if hit else f"allowed: {path}: {line}")
        ok = ok and bool(hit) == bool(says)
    if not ok:
        print("the check did not list exactly the planted offences:", *found, sep="\n")
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    tree = sys.argv[1]
    sys.exit(self_test(tree) if "--self-test" in sys.argv[2:] else check(tree))
