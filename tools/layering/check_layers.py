#!/usr/bin/env python3
"""Checks the include graph of station/ against its floors.

Reads the #include "..." lines of every source under station/ (no build needed), prints
how often each folder includes each other folder, and fails when a folder includes one on
its own floor or above, when the folder graph has a circle, or when a folder has no floor.
Usage: tools/layering/check_layers.py [--quiet] [REPOSITORY_ROOT]
  --quiet prints the includes only when the check fails (the build runs it so).
"""
import collections
import pathlib
import re
import sys

# Lowest first. A folder may include only folders on lower floors (and itself); folders
# side by side on one floor never include each other.
FLOORS = [
    ["platform"],
    ["platform/gui"],
    # The data floor by family, under the front of the data module (data/datamodule.h).
    ["data/base"],
    ["data/store"],
    ["data/records", "data/accounts"],
    ["data/lists"],
    ["data"],
    # The backup program: the data store's copy and check of the database, no devices, no
    # windows.
    ["backup"],
    # The site's setup program: the data floor and the analyzer, no devices, no windows.
    ["setup"],
    ["devices"],
    ["ui/common"],
    ["ui/accounts", "ui/registers", "ui/charts"],
    ["ui/mainwindow", "chemical"],
    ["ui/incubation", "ui/protein", "ui/results", "ui/reports"],
    ["app", "discovery"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".hpp", ".cpp", ".cc")


def floor_of(folder):
    for rank, folders in enumerate(FLOORS):
        if folder in folders:
            return rank
    return None


def folder_of_include(path, known):
    """The station folder an include path points into, the deepest that matches."""
    parts = path.split("/")[:-1]
    while parts:
        candidate = "/".join(parts)
        if candidate in known:
            return candidate
        parts.pop()
    return None


def find_cycle(edges):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    args = sys.argv[1:]
    quiet = "--quiet" in args
    args = [a for a in args if a != "--quiet"]
    root = pathlib.Path(args[0]) if args else pathlib.Path(__file__).resolve().parents[2]
    station = root / "station"
    files = [p for p in station.rglob("*") if p.suffix in SOURCES and p.is_file()]
    folders = {p.parent.relative_to(station).as_posix() for p in files}
    known = folders | {f for floor in FLOORS for f in floor}

    counts = collections.Counter()
    examples = {}
    problems = []
    for folder in sorted(folders):
        if floor_of(folder) is None:
            problems.append(f"station/{folder} has no floor: add it to FLOORS in {pathlib.Path(__file__).name}")
    for path in sorted(files):
        folder = path.parent.relative_to(station).as_posix()
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = folder_of_include(included, known)
            if target is None:
                if "/" not in included and (path.parent / included).exists():
                    problems.append(f"{path.relative_to(root)}: \"{included}\" is not written from the station folder")
                continue  # outside station/: common/, resources/, the analyzer, the system
            if target == folder:
                continue
            counts[(folder, target)] += 1
            examples.setdefault((folder, target), f"{path.relative_to(root)}: \"{included}\"")

    edges = collections.defaultdict(set)
    report = ["folder-to-folder includes of station/ (floor in brackets):"]
    for (source, target), n in sorted(counts.items()):
        fs, ft = floor_of(source), floor_of(target)
        mark = ""
        if fs is not None and ft is not None and ft >= fs:
            mark = "   <-- upward" if ft > fs else "   <-- same floor"
            problems.append(f"{source} [{fs}] includes {target} [{ft}], e.g. {examples[(source, target)]}")
        report.append(f"  {source} [{fs}] -> {target} [{ft}]: {n}{mark}")
        edges[source].add(target)

    cycle = find_cycle(edges)
    if cycle:
        problems.append("circle: " + " -> ".join(cycle))

    if problems:
        print("\n".join(report))
        print("\nlayering check failed:")
        for p in problems:
            print("  " + p)
        return 1
    if not quiet:
        print("\n".join(report))
        print("\nno circle and no include from a lower floor to a higher one")
    return 0


if __name__ == "__main__":
    sys.exit(main())
