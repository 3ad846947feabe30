#!/bin/sh
# Runs a command in a private D-Bus session with a keyring of its own, unlocked,
# so the password tests meet a real Secret Service and never the user's keyring.
# Usage: with-keyring.sh command [args...]
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/brm-keyring-XXXXXX") || exit 1
chmod 700 "$home"
mkdir -m 700 "$home/run"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
dbus-run-session -- sh -c '
  # The daemon creates and unlocks a "login" keyring with this password; it
  # ends by itself when the session bus goes away.
  printf "%s" brm-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97
  exec "$@"' with-keyring "$@"
rc=$?
rm -rf "$home"
exit $rc
