#!/usr/bin/python3
"""Prints the accessible objects of a running program that are on screen, one per line:

  <role>\t<name>\t<text>\t<x>,<y>,<width>,<height>

in tree order (screen coordinates; tabs, line breaks and backslashes in names and texts are
written as \\t, \\n and \\\\). The program must have joined the accessibility bus (Qt does with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).

  ui-tree.py --pid PID [--wait SECONDS]

Exit status: 0 the tree was printed; 1 no application of that process appeared within
--wait seconds (default 10); 2 usage error. Needs Debian's python3-pyatspi.
"""
import argparse
import sys
import time

import pyatspi
from gi.repository import Atspi

MAX_DEPTH = 80
MAX_OBJECTS = 20000
CALL_TIMEOUT_MS = 5000


def escape(text):
    return (text or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return ""
    return text.getText(0, text.characterCount)


def extents_of(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return box.x, box.y, box.width, box.height


def walk(node, depth, out, budget):
    """Writes `node` and what lies below it while showing; returns the objects left to visit."""
    if budget <= 0 or depth > MAX_DEPTH:
        return budget
    budget -= 1
    try:
        states = node.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        role = node.getRoleName()
        if showing:
            box = extents_of(node)
            if box is not None:
                out.write("%s\t%s\t%s\t%d,%d,%d,%d\n" % (role, escape(node.name), escape(text_of(node)), *box))
        children = [node.getChildAtIndex(i) for i in range(node.childCount)] if showing or depth == 0 else []
    except Exception:
        # An object that went away while being read: skip it.
        return budget
    for child in children:
        if child is not None:
            budget = walk(child, depth + 1, out, budget)
    return budget


def main():
    parser = argparse.ArgumentParser(description="Print a program's accessible objects.")
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--wait", type=float, default=10.0)
    args = parser.parse_args()
    Atspi.set_timeout(CALL_TIMEOUT_MS, CALL_TIMEOUT_MS)
    deadline = time.monotonic() + args.wait
    app = application_of(args.pid)
    while app is None and time.monotonic() < deadline:
        time.sleep(0.2)
        app = application_of(args.pid)
    if app is None:
        print("ui-tree: no accessible application of process %d" % args.pid, file=sys.stderr)
        return 1
    for index in range(app.childCount):
        window = app.getChildAtIndex(index)
        if window is not None:
            walk(window, 0, sys.stdout, MAX_OBJECTS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
