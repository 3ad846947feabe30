#!/usr/bin/env bash
# The hand-over channel of the real program under a virtual display (see
# bench/handover/HandOverBench.cpp): 100,000 paths handed over new and again, a burst
# of 100,000 read only once written, the window's answer to a key, idle and while a
# program floods the channel, and where a program that reads nothing is cut off.
# Env: BUILD_DIR, ROOT (set by scripts/bench).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
APP="$BUILD_DIR/brmclient"
TITLE='^Velmor Brindlemoor Uploader$'
cmake --build "$BUILD_DIR" --target brmclient brm_bench_handover >/dev/null

source "$ROOT/bench/common.bash"
bench_folders handover
bench_display

home="$WORK/home"
mkdir -p "$home/config" "$home/run"
chmod 700 "$home/run"
(cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
   XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
   exec "$APP") >/dev/null 2>"$WORK/app.err" &
pid=$!
PIDS+=("$pid")
win=""
for _ in $(seq 1 600); do
  win="$(xdotool search --onlyvisible --pid "$pid" --name "$TITLE" 2>/dev/null | head -1 || true)"
  [ -n "$win" ] && [ -S "$home/run/Brindlemoor-4242" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "the program showed no window" >&2; exit 1; }
"$BUILD_DIR/brm_bench_handover" "$home/run/Brindlemoor-4242" "$home/state/Brindlemoor/upload.log" "$win"
