#!/usr/bin/python3
"""The real program as a screen reader meets it: its accessibility tree read over
AT-SPI (pyatspi) on the private session bus this test runs in, while the keyboard is
driven with xdotool.

    accessibility_tree.py BRMCLIENT     (under Xvfb and dbus-run-session)

Prints the tree, and the lines of one row as a screen reader reads them; exits 1
with the checks that failed."""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

from atspi_reading import check, failures, find, focused, key, top_window, wait_for, walk

TITLE = "Velmor Brindlemoor Uploader"
TOOLTIPS = ["Upload Files", "Upload Directory", "Start Upload", "Stop Upload", "Move Up", "Move Down",
            "Reset Download Status", "Remove Selected Entry", "Set Velmor Server Preferences"]


def main():
    program = sys.argv[1]
    home = tempfile.mkdtemp(prefix="brm-a11y-")
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    listed = os.path.join(home, "one.txt")
    with open(listed, "w") as f:
        f.write("one")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               GSETTINGS_BACKEND="memory")
    env.pop("NO_AT_BRIDGE", None)
    app = subprocess.Popen([program, listed, "/no/such/missing.txt"], env=env, cwd=home)
    try:
        run(app)
    finally:
        app.kill()
        app.wait()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


def run(app):
    frame = wait_for(lambda: top_window(TITLE), 30)
    if not check(frame is not None, "the main window is on the accessibility bus"):
        return
    for node, depth in walk(frame):
        if node.getRole() != pyatspi.ROLE_MENU_ITEM:
            print("  " * depth + "[%s] %r" % (node.getRoleName(), node.name))

    # The list is a table with headers and the rows' cells.
    table = find(frame, pyatspi.ROLE_TABLE, "Upload list")
    if check(table is not None, "the upload list is a table named 'Upload list'"):
        t = table.queryTable()
        check(t.nColumns == 2 and t.nRows == 2, "2 columns, 2 rows (%d, %d)" % (t.nColumns, t.nRows))
        check([t.getColumnHeader(c).name for c in range(t.nColumns)] == ["Path", "Status"],
              "column headers Path and Status")
        row = [t.getAccessibleAt(0, c) for c in range(2)]
        print("row 0 as read out: " + " | ".join("[%s] %r" % (c.getRoleName(), c.name) for c in row))
        check(row[0].name.endswith("/one.txt") and row[1].name == "Ready", "row 0: the file, Ready")
        check(t.getAccessibleAt(1, 0).name == "/no/such/missing.txt" and t.getAccessibleAt(1, 1).name == "Error",
              "row 1: the missing path, Error")
        check(row[0].getRole() == pyatspi.ROLE_TABLE_CELL, "cells are table cells")
        check(focused(frame) is not None and focused(frame).name == "Upload list", "the list has the first focus")

    # Moving through the rows with the keyboard: the table tells which cell is active.
    if table is not None:
        seen = []
        listener = lambda event: seen.append(event.any_data)
        pyatspi.Registry.registerEventListener(listener, "object:active-descendant-changed")
        try:
            key("End")
            context = GLib.MainContext.default()
            end = time.monotonic() + 10
            while not any(c is not None and c.name == "/no/such/missing.txt" for c in seen) \
                    and time.monotonic() < end:
                context.iteration(False)
                time.sleep(0.02)
        finally:
            pyatspi.Registry.deregisterEventListener(listener, "object:active-descendant-changed")
        active = [c for c in seen if c is not None and c.name == "/no/such/missing.txt"]
        check(bool(active), "End makes the last row's cell the active one (%r)" %
              [c.name for c in seen if c is not None])
        if active:
            states = active[-1].getState()
            check(states.contains(pyatspi.STATE_FOCUSED) and states.contains(pyatspi.STATE_SELECTED),
                  "the active cell is focused and selected")
        key("Home")

    # Tab goes from the list to the log, and Shift+Tab back.
    log = find(frame, pyatspi.ROLE_TEXT, "Activity log")
    check(log is not None, "the log is a text named 'Activity log'")
    key("Tab")
    check(wait_for(lambda: focused(frame) is not None and focused(frame).name == "Activity log"),
          "Tab goes from the list to the log")
    key("shift+Tab")
    check(wait_for(lambda: focused(frame) is not None and focused(frame).name == "Upload list"),
          "Shift+Tab goes back to the list")

    # The toolbar's buttons carry their tooltips as names, and their action is the click.
    bar = find(frame, pyatspi.ROLE_TOOL_BAR)
    if check(bar is not None, "the toolbar is a tool bar"):
        buttons = [bar.getChildAtIndex(i) for i in range(bar.childCount)]
        check([b.name for b in buttons] == TOOLTIPS, "its buttons are named by their tooltips")
        check(all(b.getRole() == pyatspi.ROLE_PUSH_BUTTON for b in buttons), "its buttons are push buttons")
        start = buttons[TOOLTIPS.index("Start Upload")].queryAction()
        check(start.nActions == 1 and start.getName(0) == "click", "a button's action is 'click'")
        start.doAction(0)
        if log is not None:
            text = log.queryText()
            check(wait_for(lambda: "Starting Upload. Please wait.." in text.getText(0, -1)),
                  "the Start Upload button's action starts the upload (the log says so)")

    # The status bar's two texts: the run writes its counts there.
    status = find(frame, pyatspi.ROLE_STATUS_BAR)
    if check(status is not None and status.childCount == 2, "the status bar has its two texts"):
        check(wait_for(lambda: "File(s)" in status.getChildAtIndex(1).name, 15),
              "the status bar's texts are read: %r" % [status.getChildAtIndex(i).name for i in range(2)])

    # Every field in Preferences is named by its label.
    key("ctrl+p")
    dialog = wait_for(lambda: top_window("Preferences"))
    if check(dialog is not None, "Ctrl+P opens Preferences on the bus"):
        fields = {}
        for node, _ in walk(dialog):
            if node.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_PASSWORD_TEXT):
                fields[node.name] = node
        print("Preferences fields: %r" % sorted(fields))
        for name in ["Host", "Port", "User", "Password", "Share"]:
            check(name in fields, "the field '%s' is named by its label" % name)
        host = fields.get("Host")
        if host is not None:
            labels = [r.getTarget(0).name for r in host.getRelationSet()
                      if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
            check(labels == ["Host:"], "the Host field is labelled by 'Host:' (%r)" % labels)
        key("Escape")


if __name__ == "__main__":
    sys.exit(main())
