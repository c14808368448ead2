#!/usr/bin/env python3
"""Checks how the sources include each other.

Every quoted include names either a file in the including file's own folder
(a bare name) or a file from the top of the tree ("class-set/core/plan.h"),
and never both; and no file of class-set/, class-server/ or tamrel-class/
reaches back to itself through the headers it includes, a file and its
header counted as one (grade_files.cpp including class_server.h while
class_server.cpp includes grade_files.h is a circle); and no file of
class-set/ includes one of class-server/, which is built on it (so none
says a server's text).

Usage: check_includes.py TOP [GENERATED_HEADER...]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_FOLDERS = ["check", "shell", "tamrel-class", "class-set", "class-server", "tests", "bench"]
LAYERED = ("class-set/", "class-server/", "tamrel-class/")


def sources(top):
    for folder in SOURCE_FOLDERS:
        for path in sorted((top / folder).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                yield path.relative_to(top).as_posix()


def resolve(top, source, name, generated):
    """The included file from the top, or a reason it is not one."""
    if ".." in name.split("/") or name.startswith("/"):
        return None, "climbs folders"
    folder = pathlib.PurePosixPath(source).parent
    beside = (folder / name).as_posix()
    if "/" not in name:
        if (top / beside).is_file():
            if (top / name).is_file():
                return None, f"names both {beside} and {name}"
            return beside, None
        if name in generated:
            return None, None
        return None, "is in no folder beside it: name its component"
    if (top / beside).is_file():
        return None, f"is {beside} beside it as well as {name} from the top"
    if (top / name).is_file():
        return name, None
    return None, "is no file from the top of the tree"


def unit(path):
    return path.rsplit(".", 1)[0]


def find_circle(edges):
    """One circle of the graph as a list of its nodes, or None."""
    state = {}
    trail = []

    def visit(node):
        state[node] = "open"
        trail.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        trail.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    top = pathlib.Path(sys.argv[1]).resolve()
    generated = set(sys.argv[2:])
    faults = []
    edges = {}
    for source in sources(top):
        text = (top / source).read_text(encoding="utf-8")
        for name in INCLUDE.findall(text):
            target, fault = resolve(top, source, name, generated)
            if fault:
                faults.append(f'{source}: #include "{name}" {fault}')
            elif target and source.startswith("class-set/") and target.startswith("class-server/"):
                faults.append(f'{source}: #include "{name}" reaches up into the server')
            elif target and source.startswith(LAYERED) and target.startswith(LAYERED):
                if unit(target) != unit(source):
                    edges.setdefault(unit(source), set()).add(unit(target))
    circle = find_circle(edges)
    if circle:
        faults.append("a circle of includes: " + " -> ".join(circle))
    for fault in faults:
        print(fault)
    if not faults:
        print(f"includes: every one names its file, no circle among {len(edges)} files")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
