#!/usr/bin/python3
"""The real program natively on Wayland: a headless sway (WLR_BACKENDS=headless) as an
unprivileged user, the program on it with GDK_BACKEND=wayland and no X display, F2
typed through the compositor's virtual keyboard (wtype), a real trial server, and a
second start that hands a path over.

    wayland_session.py BRMCLIENT TRIAL_SERVER DEMO_SETTINGS

Exits 0 when it passed, 1 when a check failed, and 77 (skipped, with the reason on
standard output) where no compositor can run here."""
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def wait_for(condition, seconds=20.0):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


class Session:
    """Runs commands as the session's user: the compositor refuses root, so a test run
    as root runs the whole session (compositor, program, keyboard) as nobody."""

    def __init__(self, work):
        self.work = work
        if os.getuid() == 0:
            self.user = pwd.getpwnam("nobody")
            self.prefix = ["runuser", "-u", "nobody", "--"]
        else:
            self.user = pwd.getpwuid(os.getuid())
            self.prefix = []
        self.home = os.path.join(work, "home")
        self.run_dir = os.path.join(work, "run")
        for d, mode in ((self.home, 0o755), (self.run_dir, 0o700)):
            os.makedirs(d, mode=mode)
            os.chown(d, self.user.pw_uid, self.user.pw_gid)
            os.chmod(d, mode)
        self.env = {
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "XDG_RUNTIME_DIR": self.run_dir,
            "LANG": os.environ.get("LANG", "C.UTF-8"),
            # No keyring here: the demo settings seal the password with their key file.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/brm-wayland",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        }

    def popen(self, args, extra=None, **kw):
        env = dict(self.env, **(extra or {}))
        return subprocess.Popen(self.prefix + ["env", "-i"] + ["%s=%s" % kv for kv in env.items()] + args,
                                cwd=self.home, **kw)

    def run(self, args, extra=None, **kw):
        p = self.popen(args, extra, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
        out, err = p.communicate(timeout=60)
        return p.returncode, out.decode(errors="replace"), err.decode(errors="replace")


# Another program's window, which takes the focus when it opens.
COVER = r"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
window = Gtk.Window(title="brm-cover")
window.set_default_size(400, 300)
window.show_all()
GLib.timeout_add(60000, Gtk.main_quit)
Gtk.main()
"""


def main():
    brmclient, trial_server, demo_settings = sys.argv[1:4]
    for tool in ("sway", "swaymsg", "wtype"):
        if not shutil.which(tool):
            skip("%s is not installed (Debian packages sway and wtype)" % tool)
    if os.getuid() == 0 and not shutil.which("runuser"):
        skip("running as root without runuser, and the compositor will not run as root")

    work = tempfile.mkdtemp(prefix="brm-wayland-")
    os.chmod(work, 0o755)
    session = Session(work)
    files = os.path.join(work, "files")
    os.makedirs(files)
    for name in ("wl-first.txt", "wl-second.txt"):
        with open(os.path.join(files, name), "w") as f:
            f.write(name * 100)
    os.chmod(files, 0o755)
    for name in os.listdir(files):
        os.chmod(os.path.join(files, name), 0o644)

    # The trial server, on a free loopback port.
    root = os.path.join(work, "root")
    os.makedirs(root)
    accounts = os.path.join(work, "accounts")
    with open(accounts, "w") as f:
        f.write("wayland:wl-secret-1:Demo\n")
    server = subprocess.Popen([trial_server, "--root", root, "--accounts", accounts, "--port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    procs = [server]
    try:
        line = server.stdout.readline().decode()
        if not line.startswith("listening on "):
            print("FAIL the trial server did not start: " + line)
            return 1
        port = line.split()[2].rsplit(":", 1)[1]
        p = session.popen([demo_settings, "127.0.0.1", port, "wayland", "Demo"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.communicate(b"wl-secret-1\n", timeout=60)
        if p.returncode != 0:
            print("FAIL the settings could not be written: " + err.decode())
            return 1
        return with_compositor(session, brmclient, files, root, procs)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        if not os.environ.get("BRM_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept " + work)


def with_compositor(session, brmclient, files, root, procs):
    config = os.path.join(session.home, "sway.conf")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 resolution 1280x800\n")
    os.chmod(config, 0o644)
    sway_log = os.path.join(session.run_dir, "sway.log")
    sway = session.popen(["sh", "-c", "exec sway -c %s >%s 2>&1" % (config, sway_log)],
                         {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
    procs.append(sway)
    socket = wait_for(lambda: next((n for n in os.listdir(session.run_dir)
                                    if n.startswith("wayland-") and not n.endswith(".lock")), None), 20)
    ipc = wait_for(lambda: next((n for n in os.listdir(session.run_dir) if n.startswith("sway-ipc.")), None), 20)
    if not socket or not ipc or sway.poll() is not None:
        log = open(sway_log, errors="replace").read()[-600:] if os.path.exists(sway_log) else ""
        skip("the headless compositor did not start: " + log.strip().replace("\n", " | "))
    wayland = {"WAYLAND_DISPLAY": socket, "SWAYSOCK": os.path.join(session.run_dir, ipc), "GDK_BACKEND": "wayland"}
    print("ok   sway runs headless on %s as %s" % (socket, session.user.pw_name))

    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)
        return condition

    def windows():
        code, out, _ = session.run(["swaymsg", "-t", "get_tree", "-r"], wayland)
        found = []

        def walk(node):
            if node.get("app_id") is not None or node.get("window_properties"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        if code == 0:
            walk(json.loads(out))
        return found

    def arrived(name):
        return os.path.exists(os.path.join(root, "Demo", name))

    app = session.popen([brmclient, os.path.join(files, "wl-first.txt")], wayland,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    procs.append(app)
    shown = wait_for(lambda: [w for w in windows() if w.get("name") == "Velmor Brindlemoor Uploader"], 30)
    if not check(bool(shown), "the main window is on the compositor"):
        print(app.stdout.read1(4000).decode(errors="replace") if app.poll() is not None else "")
        return 1
    window = shown[0]
    check(window.get("shell") == "xdg_shell" and window.get("app_id") == "brmclient",
          "a native Wayland window with the menu entry's app id (%s, %s)" % (window.get("shell"),
                                                                           window.get("app_id")))
    wait_for(lambda: [w for w in windows() if w.get("focused")], 10)
    # F2, through the compositor's virtual keyboard, as a user presses it. The
    # keyboard is new to the program each time: it is given a moment to take it in
    # before the key goes.
    def press_f2():
        # wtype's keyboard holds only the keys it types, F2 alone at its last key
        # code, which GTK 3's look-up of a key's codes stops short of: its menu
        # accelerators would never see F2. A Shift pressed after it, alone, does
        # nothing and makes F2 the one before last.
        code, out, err = session.run(["wtype", "-s", "700", "-k", "F2", "-k", "Shift_L"], wayland)
        check(code == 0, "wtype types F2 (%s %s)" % (code, err.strip()))
    press_f2()
    check(wait_for(lambda: arrived("wl-first.txt"), 30), "F2 uploads the listed file")
    if arrived("wl-first.txt"):
        with open(os.path.join(root, "Demo", "wl-first.txt")) as f:
            check(f.read() == "wl-first.txt" * 100, "it arrived whole")

    # Another program's window opens and takes the focus.
    cover = session.popen(["/usr/bin/python3", "-c", COVER], wayland, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    procs.append(cover)
    check(wait_for(lambda: any(w.get("focused") for w in windows() if w.get("name") == "brm-cover"), 20),
          "another window has the focus")

    # A second start hands its path over (with an activation token that this compositor
    # never gave out, as a stale one would be), and ends; the running window comes
    # forward all the same, or at least asks for the user's attention.
    code, out, err = session.run([brmclient, os.path.join(files, "wl-second.txt")],
                                 dict(wayland, XDG_ACTIVATION_TOKEN="brm-wayland-stale-token"))
    check(code == 0 and err == "", "the second start hands over and ends (%s %r)" % (code, err))
    check(len([w for w in windows() if w.get("name") == "Velmor Brindlemoor Uploader"]) == 1,
          "one window, the running one")
    shown = wait_for(lambda: [w for w in windows() if w.get("name") == "Velmor Brindlemoor Uploader"
                              and (w.get("focused") or w.get("urgent"))], 10)
    check(bool(shown), "the running window comes forward or asks for attention")
    if shown:
        print("     (%s)" % ("it has the focus" if shown[0].get("focused") else "it asks for attention"))
    cover.terminate()
    session.run(["swaymsg", "[app_id=brmclient] focus"], wayland)
    press_f2()
    check(wait_for(lambda: arrived("wl-second.txt"), 30), "the handed-over file uploads with F2")
    check(app.poll() is None, "the program still runs")
    if failures:
        log = os.path.join(session.home, "state", "Brindlemoor", "upload.log")
        if os.path.exists(log):
            print("the activity log:\n" + open(log, errors="replace").read()[-2000:])
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
