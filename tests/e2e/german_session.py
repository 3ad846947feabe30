#!/usr/bin/python3
"""The real program in a German desktop session (LANG=de_DE.UTF-8), read over AT-SPI as
a screen reader reads it, on the private session bus this test runs in: German menus,
toolbar, column headers, state words, status bar and Preferences (with the toolkit's
own buttons), and an upload to a real trial server that works as in English.

    german_session.py BRMCLIENT TRIAL_SERVER DEMO_SETTINGS   (under Xvfb and dbus-run-session)

Exits 77, saying why, where the German locale or the build's German catalogue is
missing; 1 with the checks that failed."""
import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

from atspi_reading import check, failures, find, find_all, key, top_window, wait_for, walk

SKIP = 77
TITLE = "Velmor Brindlemoor Uploader"
MENUS = ["Datei", "Bearbeiten", "Aktion", "Hilfe"]
MENU_ITEMS = ["Dateien hochladen", "Ordner hochladen", "Beenden", "Nach oben", "Nach unten", "Eintrag zurücksetzen",
              "Alle Einträge zurücksetzen", "Eintrag löschen", "Alle Einträge löschen",
              "Hochgeladene Einträge löschen", "Einstellungen", "Jetzt hochladen", "Hochladen anhalten", "Info"]
TOOLTIPS = ["Dateien hochladen", "Ordner hochladen", "Hochladen starten", "Hochladen anhalten",
            "Nach oben verschieben", "Nach unten verschieben", "Status zurücksetzen", "Ausgewählten Eintrag entfernen",
            "Einstellungen für den Velmor-Server"]
PAGES = ["Netzwerk", "Benutzer", "Übertragung", "Desktop", "Warteschlange", "Überspringen", "Überwachte Ordner"]


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def main():
    program, trial_server, demo_settings = sys.argv[1:4]
    if "de_DE.utf8" not in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split():
        skip("the locale de_DE.UTF-8 is not on this machine (scripts/lib.sh makes it with localedef when run as root)")
    catalogue = os.path.join(os.path.dirname(program), "locale", "de", "LC_MESSAGES", "brmclient.mo")
    if not os.path.exists(catalogue):
        skip("the build has no German catalogue at " + catalogue)

    work = tempfile.mkdtemp(prefix="brm-german-")
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), GSETTINGS_BACKEND="memory")
    for name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE", "NO_AT_BRIDGE"):
        env.pop(name, None)
    root = os.path.join(work, "root")
    os.makedirs(root)
    accounts = os.path.join(work, "accounts")
    with open(accounts, "w") as f:
        f.write("anna:geheim-1:Demo\n")
    listed = os.path.join(work, "grüße.txt")
    with open(listed, "w") as f:
        f.write("Grüße aus Bremen\n" * 1000)

    procs = []
    try:
        server = subprocess.Popen([trial_server, "--root", root, "--accounts", accounts, "--port", "0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        procs.append(server)
        line = server.stdout.readline().decode()
        if not check(line.startswith("listening on "), "the trial server listens (%r)" % line.strip()):
            return 1
        port = line.split()[2].rsplit(":", 1)[1]
        # No keyring on this bus's behalf: the demo settings seal the password with their key file.
        tool_env = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/brm-german")
        made = subprocess.run([demo_settings, "127.0.0.1", port, "anna", "Demo"], input=b"geheim-1\n",
                              env=tool_env, capture_output=True, timeout=60)
        if not check(made.returncode == 0, "the settings are written (%s)" % made.stderr.decode().strip()):
            return 1
        # Every number the settings file holds, read by a German session.
        with open(os.path.join(home, "config", "Brindlemoor.conf"), "a") as f:
            f.write("[Transfer]\nFilesAtOnce=2\nMaxRateKiBs=100000\nSkipSent=0\n[Desktop]\nNotify=0\n"
                    "[Queue]\nKeepList=0\n")

        app = subprocess.Popen([program, listed, "/kein/solcher/pfad.txt"], env=dict(env, LANG="de_DE.UTF-8"),
                               cwd=home)
        procs.append(app)
        run(root)
    finally:
        for p in reversed(procs):
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


def run(root):
    frame = wait_for(lambda: top_window(TITLE), 30)
    if not check(frame is not None, "the main window is on the accessibility bus"):
        return

    bar = find(frame, pyatspi.ROLE_MENU_BAR)
    if check(bar is not None, "the window has a menu bar"):
        titles = [bar.getChildAtIndex(i).name for i in range(bar.childCount)]
        check(titles == MENUS, "the menus are German: %r" % titles)
        items = [n.name for n in find_all(bar, pyatspi.ROLE_MENU_ITEM)]
        check(items == MENU_ITEMS, "the menu items are German: %r" % items)

    tools = find(frame, pyatspi.ROLE_TOOL_BAR)
    if check(tools is not None, "the window has a toolbar"):
        names = [tools.getChildAtIndex(i).name for i in range(tools.childCount)]
        check(names == TOOLTIPS, "the toolbar's tooltips are German: %r" % names)

    table = find(frame, pyatspi.ROLE_TABLE, "Hochladeliste")
    if check(table is not None, "the upload list is the table 'Hochladeliste'"):
        t = table.queryTable()
        headers = [t.getColumnHeader(c).name for c in range(t.nColumns)]
        check(headers == ["Pfad", "Status"], "the column headers are German: %r" % headers)
        rows = [[t.getAccessibleAt(r, c).name for c in range(2)] for r in range(t.nRows)]
        check(len(rows) == 2 and rows[0][0].endswith("/grüße.txt") and rows[0][1] == "Bereit"
              and rows[1] == ["/kein/solcher/pfad.txt", "Fehler"], "the state words are German: %r" % rows)

    log = find(frame, pyatspi.ROLE_TEXT, "Aktivitätsprotokoll")
    check(log is not None, "the log pane is the text 'Aktivitätsprotokoll'")

    # An upload in German works as in English: the file arrives, the row leaves, the
    # log and the status bar say so in German.
    key("F2")
    arrived = os.path.join(root, "Demo", "grüße.txt")
    sent = ("Grüße aus Bremen\n" * 1000).encode()
    check(wait_for(lambda: os.path.exists(arrived) and open(arrived, "rb").read() == sent, 30),
          "F2 uploads the file to the trial server, whole")
    if log is not None:
        text = log.queryText()
        check(wait_for(lambda: "]: Datei hochgeladen: " in text.getText(0, -1)),
              "the log tells the upload in German: %r" % text.getText(0, -1)[-300:])
        check("]: Hochladen beginnt. Bitte warten …" in text.getText(0, -1), "the run's start is told in German")
    status = find(frame, pyatspi.ROLE_STATUS_BAR)
    if check(status is not None and status.childCount == 2, "the status bar has its two texts"):
        read = lambda: [status.getChildAtIndex(i).name for i in range(2)]
        check(wait_for(lambda: read() == ["Hochladen abgeschlossen.", "0 Dateien fehlgeschlagen"]),
              "the status bar is German: %r" % read())
    if table is not None:
        t = table.queryTable()
        check(wait_for(lambda: t.nRows == 1), "the uploaded row leaves the list")

    # Preferences: its title, pages, labels and the toolkit's own buttons in German.
    key("ctrl+p")
    dialog = wait_for(lambda: top_window("Einstellungen"))
    if check(dialog is not None, "Ctrl+P opens 'Einstellungen'"):
        tabs = [n.name for n in find_all(dialog, pyatspi.ROLE_PAGE_TAB)]
        check(tabs == PAGES, "its pages are German: %r" % tabs)
        labels = [n.name for n in find_all(dialog, pyatspi.ROLE_LABEL)]
        for label in ["Rechner:", "Port:", "Benutzer:", "Passwort:", "Freigabe:", "Dateien gleichzeitig:"]:
            check(label in labels, "the label %r is shown" % label)
        fields = [n.name for n in find_all(dialog, pyatspi.ROLE_TEXT) + find_all(dialog, pyatspi.ROLE_SPIN_BUTTON)
                  + find_all(dialog, pyatspi.ROLE_PASSWORD_TEXT)]
        check("Rechner" in fields and "Passwort" in fields, "its fields are named by the German labels: %r" % fields)
        radios = [n.name for n in find_all(dialog, pyatspi.ROLE_RADIO_BUTTON)]
        check(sorted(radios) == ["HTTP", "HTTPS"], "the communication modes: %r" % radios)
        buttons = [n.name for n in find_all(dialog, pyatspi.ROLE_PUSH_BUTTON)]
        check("Abbrechen" in buttons and "OK" in buttons,
              "the toolkit's buttons come from its German catalogue: %r" % buttons)
        key("Escape")
        check(wait_for(lambda: top_window("Einstellungen") is None), "Escape closes it")

    # GTK's own file chooser speaks German too: its texts come from GTK's catalogue,
    # through the C library's locale.
    key("F4")
    chooser = wait_for(lambda: top_window("Dateien zum Hochladen auswählen"))
    if check(chooser is not None, "F4 opens 'Dateien zum Hochladen auswählen'"):
        names = set(n.name for n, _ in walk(chooser))
        check("Andere Orte" in names and "Zuletzt verwendet" in names,
              "GTK's own places are German ('Andere Orte', 'Zuletzt verwendet'): %r" % sorted(names)[:40])
        key("Escape")
        check(wait_for(lambda: top_window("Dateien zum Hochladen auswählen") is None), "Escape closes it")


if __name__ == "__main__":
    sys.exit(main())
