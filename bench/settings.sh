#!/usr/bin/env bash
# One reading of the connection settings, with the password in a real keyring (a
# private D-Bus session) and sealed with the key file where no keyring answers. A run
# reads them when its first file starts and after each save; this is what reading them
# once a file would cost each file.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target brm_bench_settings >/dev/null
BENCH="$BUILD_DIR/brm_bench_settings"
"$ROOT/tests/config/with-keyring.sh" "$BENCH" keyring 2>/dev/null
home="$(mktemp -d /tmp/brm-bench-settings.XXXXXX)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$BENCH" keyfile
