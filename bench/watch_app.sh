#!/usr/bin/env bash
# Watched folders in the real program, under a virtual display, against the trial server:
#   watch_file_to_server_s             a 4 KiB file closed in a watched folder until it is
#                                      on the server, less SettleSeconds (1 here)
#   watch_1k_copied_in_s               1,000 files of 4 KiB copied into a watched folder at
#                                      once until the last is on the server, less
#                                      SettleSeconds, against the same 1,000 sent with
#                                      Upload Directory (from F2 until the last is there)
#   watch_100k_tree_rss_mib            the resident memory of the program watching a tree
#                                      of 100,000 files in 10,000 folders, every file in the
#                                      ledger, once it is idle, less that of the program
#                                      watching nothing
#   watch_idle_wakeups_per_s           its context switches, every thread's, over 30 s of
#                                      that idle watch, a second
#   watch_start_100k_all_sent_vs_find  from its start until idle (its last use of the
#                                      processor) with that tree watched, against find
#                                      listing the tree's files
# Each figure is the median of BRM_BENCH_RUNS (default 3) runs; the runs are printed
# below each figure. Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-3}"
APP="$BUILD_DIR/brmclient"
SERVER="$BUILD_DIR/brm-trial-server"
READD="$BUILD_DIR/brm_bench_readd"
TITLE='^Velmor Brindlemoor Uploader$'
SETTLE=1
cmake --build "$BUILD_DIR" --target brmclient brm-trial-server brm_bench_readd >/dev/null

source "$ROOT/bench/common.bash"
bench_folders watch-app
bench_display
start_bench_servers

less() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a - b}'; }

# Starts the program in HOME with PATHS and waits for its window; leaves APP_PID and WIN.
start_app() {  # home paths...
  local home="$1"; shift
  (cd "$home" && exec env $(home_env "$home") "$APP" "$@") >/dev/null 2>"$home/app.err" &
  APP_PID=$! WIN=""
  for _ in $(seq 1 600); do
    WIN="$(xdotool search --onlyvisible --pid "$APP_PID" --name "$TITLE" 2>/dev/null | head -1 || true)"
    [ -n "$WIN" ] && break
    sleep 0.02
  done
  [ -n "$WIN" ] || { echo "the program showed no window" >&2; kill "$APP_PID"; return 1; }
}
stop_app() {
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
}
# The processor time of every thread of the program so far, in ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$APP_PID/stat"; }
# Waits until the program has not used the processor for 2 s; prints when it last did.
wait_idle() {
  local last; last="$(cpu_ticks)"
  local changed; changed="$(now)"
  while awk -v a="$changed" -v b="$(now)" 'BEGIN {exit !(b - a < 2)}'; do
    sleep 0.05
    local ticks; ticks="$(cpu_ticks)"
    if [ "$ticks" != "$last" ]; then last="$ticks"; changed="$(now)"; fi
  done
  echo "$changed"
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$APP_PID/status"; }
# Every thread's context switches, a line a thread: "TID COUNT".
switches() {
  local task
  for task in /proc/"$APP_PID"/task/*; do
    awk -v t="${task##*/}" '/ctxt_switches:/ {n += $2} END {print t, n}' "$task/status" 2>/dev/null || true
  done
}
# The switches between two such lists: each thread's since the first, a thread born
# meanwhile all of its own (one that ended meanwhile is not counted: the system keeps
# no figure for it).
switches_between() {  # before-file after-file
  awk 'NR == FNR {before[$1] = $2; next} {n += $2 - ($1 in before ? before[$1] : 0)} END {print n}' "$1" "$2"
}

# --- watch_file_to_server_s
ONE_HOME="$(make_home "[Watch]\nFolder1=in\nSettleSeconds=$SETTLE\n")"
mkdir -p "$ONE_HOME/in"
start_app "$ONE_HOME"
one=()
for i in $(seq 1 "$RUNS"); do
  from="$(wc -l < "$WORK/http.log")"
  head -c 4096 /dev/urandom > "$WORK/one"
  start="$(now)"
  cp "$WORK/one" "$ONE_HOME/in/one$i.bin"
  wait_stored "$WORK/http.log" "$from" 1 || { echo "the file never arrived" >&2; exit 1; }
  one+=("$(less "$(seconds_since "$start")" "$SETTLE")")
done
stop_app
echo "watch_file_to_server_s: $(printf '%s\n' "${one[@]}" | median) s"
echo "  (runs: ${one[*]} s)" >&2

# --- watch_1k_copied_in_s
make_files "$WORK/batch" 1000
WATCH_HOME="$(make_home "[Watch]\nFolder1=in\nSettleSeconds=$SETTLE\n")"
DIR_HOME="$(make_home "")"
mkdir -p "$WATCH_HOME/in"
cp -r "$WORK/batch" "$DIR_HOME/batch"
sync
watched=() direct=()
for i in $(seq 1 "$RUNS"); do
  for side in $([ $((i % 2)) -eq 1 ] && echo "watch dir" || echo "dir watch"); do
    rm -rf "$STORE/Bench"
    from="$(wc -l < "$WORK/http.log")"
    if [ "$side" = watch ]; then
      rm -f "$WATCH_HOME/state/Brindlemoor/ledger.sqlite"*
      rm -rf "$WATCH_HOME/in/"*
      start_app "$WATCH_HOME"
      wait_idle >/dev/null
      start="$(now)"
      cp -r "$WORK/batch" "$WATCH_HOME/in/batch$i"
      wait_stored "$WORK/http.log" "$from" 1000 || { echo "only some files arrived" >&2; exit 1; }
      watched+=("$(less "$(seconds_since "$start")" "$SETTLE")")
    else
      start_app "$DIR_HOME" batch
      wait_idle >/dev/null
      xdotool windowfocus --sync "$WIN" 2>/dev/null || true
      start="$(now)"
      xdotool key --clearmodifiers F2
      wait_stored "$WORK/http.log" "$from" 1000 || { echo "only some files arrived" >&2; exit 1; }
      direct+=("$(seconds_since "$start")")
    fi
    stop_app
  done
done
watched_s="$(printf '%s\n' "${watched[@]}" | median)"
direct_s="$(printf '%s\n' "${direct[@]}" | median)"
echo "watch_1k_copied_in_s: $(ratio "$watched_s" "$direct_s")"
echo "  (runs: watched ${watched[*]} s; Upload Directory ${direct[*]} s; medians $watched_s and $direct_s s)" >&2

# --- the tree of 100,000 files, every one in the ledger
TREE_HOME="$(make_home "[Watch]\nFolder1=tree\nSettleSeconds=$SETTLE\n")"
NONE_HOME="$(make_home "")"
make_tree "$TREE_HOME/tree" 10 10000
# As the program records them: the tree added as "tree" from the home, its paths relative.
in_home "$TREE_HOME" "$READD" tree fill >/dev/null
sync
rss=() wakeups=() start_s=() none_s=() find_s=()
for i in $(seq 1 "$RUNS"); do
  from="$(wc -l < "$WORK/http.log")"
  start="$(now)"
  start_app "$NONE_HOME"
  idle_at="$(wait_idle)"
  none_s+=("$(awk -v a="$start" -v b="$idle_at" 'BEGIN {printf "%.3f", b - a}')")
  none_kib="$(rss_kib)"
  stop_app
  start="$(now)"
  start_app "$TREE_HOME"
  idle_at="$(wait_idle)"
  start_s+=("$(awk -v a="$start" -v b="$idle_at" 'BEGIN {printf "%.3f", b - a}')")
  rss+=("$(awk -v a="$(rss_kib)" -v b="$none_kib" 'BEGIN {printf "%.1f", (a - b) / 1024}')")
  switches > "$WORK/switches.before"
  sleep 30  # the span measured: nothing changes in it
  switches > "$WORK/switches.after"
  wakeups+=("$(awk -v n="$(switches_between "$WORK/switches.before" "$WORK/switches.after")" 'BEGIN {printf "%.2f", n / 30}')")
  stop_app
  sent=$(($(wc -l < "$WORK/http.log") - from))
  [ "$sent" -eq 0 ] || echo "  (the start sent files the ledger holds: $sent log lines)" >&2
  start="$(now)"
  find "$TREE_HOME/tree" -type f | wc -l >/dev/null
  find_s+=("$(seconds_since "$start")")
done
echo "watch_100k_tree_rss_mib: $(printf '%s\n' "${rss[@]}" | median) MiB"
echo "  (runs: ${rss[*]} MiB)" >&2
echo "watch_idle_wakeups_per_s: $(printf '%s\n' "${wakeups[@]}" | median)"
echo "  (runs: ${wakeups[*]} a second)" >&2
start_med="$(printf '%s\n' "${start_s[@]}" | median)"
find_med="$(printf '%s\n' "${find_s[@]}" | median)"
echo "watch_start_100k_all_sent_vs_find: $(ratio "$start_med" "$find_med")"
echo "  (runs: start until idle ${start_s[*]} s; find ${find_s[*]} s; medians $start_med and $find_med s;" \
  "a start watching nothing until idle: ${none_s[*]} s)" >&2
