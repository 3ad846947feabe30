"""What the end-to-end tests that read the program over AT-SPI share: their checks and
the failures they gather, a wait with a deadline, and finding the program's windows
and the objects in them as a screen reader does; keys go in with xdotool."""
import subprocess
import time

import pyatspi

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)
    return condition


def wait_for(condition, seconds=15.0):
    end = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except Exception:  # an object that went away while being read: ask again
            value = None
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find_all(root, role):
    return [node for node, _ in walk(root) if node.getRole() == role]


def find(root, role, name=None):
    for node in find_all(root, role):
        if name is None or node.name == name:
            return node
    return None


def focused(root):
    for node, _ in walk(root):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def top_window(title):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for window in app:
            if window is not None and window.name == title:
                return window
    return None


def key(keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)
