#!/usr/bin/env bash
# The upload ledger in the real program, under a virtual display:
#   ledger_readd_100k_vs_list             a tree of 100,000 files (1,000 to a folder) added
#                                         to the real list with the ledger holding all of
#                                         it (every file skipped), against the same tree
#                                         with SkipSent off; from the AddPath call until the
#                                         list is drawn (bench/ledger/ReaddBench.cpp)
#   ledger_readd_100k_50_new_to_server_s  build/brmclient started with that tree and 50 new
#                                         files in it, F2 as soon as its window is up, until
#                                         the 50th new file is on the trial server; beside
#                                         it the same for a folder of the 50 files alone
#   upload_1k_small_files_ledger_vs_off   1,000 files of 4 KiB sent with the ledger written,
#                                         against the same with the ledger held by another
#                                         program (so nothing is written)
# Each figure is the median of BRM_BENCH_RUNS (default 3) runs, the two sides of a
# comparison alternating; the runs are printed below each figure.
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-3}"
APP="$BUILD_DIR/brmclient"
SERVER="$BUILD_DIR/brm-trial-server"
READD="$BUILD_DIR/brm_bench_readd"
TITLE='^Velmor Brindlemoor Uploader$'
cmake --build "$BUILD_DIR" --target brmclient brm-trial-server brm_bench_readd >/dev/null

source "$ROOT/bench/common.bash"
bench_folders ledger-app
bench_display
start_bench_servers

# Starts the program in HOME with PATHS, presses F2 once its window is up, and waits
# until WANT files more than FROM lines of the server's log say have been stored;
# prints the seconds from the start.
run_app() {  # home want paths...
  local home="$1" want="$2"; shift 2
  local from; from="$(wc -l < "$WORK/http.log")"
  local start; start="$(now)"
  # Started here, not through a function: the pid is the program's own.
  (cd "$home" && exec env $(home_env "$home") "$APP" "$@") >/dev/null 2>"$home/app.err" &
  local pid=$! win=""
  for _ in $(seq 1 600); do
    win="$(xdotool search --onlyvisible --pid "$pid" --name "$TITLE" 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && break
    sleep 0.02
  done
  [ -n "$win" ] || { echo "the program showed no window" >&2; kill "$pid"; return 1; }
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --clearmodifiers F2
  wait_stored "$WORK/http.log" "$from" "$want" || { echo "only some of $want files arrived" >&2; kill "$pid"; return 1; }
  seconds_since "$start"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# --- ledger_readd_100k_vs_list
READD_HOME="$(make_home "[Transfer]")"
make_tree "$WORK/photos" 1000 100
sync
off=() on=()
in_home "$READD_HOME" "$READD" "$WORK/photos" off >/dev/null  # warms the tree's folders
for i in $(seq 1 "$RUNS"); do
  for side in $([ $((i % 2)) -eq 1 ] && echo "off on" || echo "on off"); do
    rm -rf "$READD_HOME/state/Brindlemoor/ledger.sqlite"*
    line="$(in_home "$READD_HOME" "$READD" "$WORK/photos" "$side" | tr '\n' ' ')"
    ms="$(awk '{for (i = 1; i < NF; i += 2) if ($i == "add_ms") print $(i + 1)}' <<<"$line")"
    if [ "$side" = off ]; then off+=("$ms"); else on+=("$ms"); fi
    echo "  ($side: $line)" >&2
  done
done
off_ms="$(printf '%s\n' "${off[@]}" | median)"
on_ms="$(printf '%s\n' "${on[@]}" | median)"
echo "ledger_readd_100k_vs_list: $(ratio "$on_ms" "$off_ms")"
echo "  (runs: held whole ${on[*]} ms; setting off ${off[*]} ms; medians ${on_ms} and ${off_ms} ms)" >&2

# --- ledger_readd_100k_50_new_to_server_s
NEW_HOME="$(make_home "[Transfer]\nSkipSent=1")"
cp -r "$WORK/photos" "$NEW_HOME/tree"
# As the program records them: the tree added as "tree" from the home, its paths relative.
in_home "$NEW_HOME" "$READD" tree fill >/dev/null
cp "$NEW_HOME/state/Brindlemoor/ledger.sqlite" "$WORK/ledger-held-whole.sqlite"
for f in $(seq 0 49); do  # one new file in each of 50 folders
  head -c 4096 /dev/urandom > "$NEW_HOME/tree/album$(printf %05d $((f * 2)))/NEW_$f.jpg"
done
ALONE_HOME="$(make_home "[Transfer]\nSkipSent=1")"
make_files "$ALONE_HOME/fifty" 50
sync
with=() alone=()
for i in $(seq 1 "$RUNS"); do
  for side in $([ $((i % 2)) -eq 1 ] && echo "with alone" || echo "alone with"); do
    rm -rf "$STORE/Bench"
    if [ "$side" = with ]; then
      rm -f "$NEW_HOME/state/Brindlemoor/ledger.sqlite"*
      cp "$WORK/ledger-held-whole.sqlite" "$NEW_HOME/state/Brindlemoor/ledger.sqlite"
      with+=("$(run_app "$NEW_HOME" 50 tree)")
      [ "$(find "$STORE/Bench" -type f | wc -l)" -eq 50 ] || echo "  (not only the 50 new files arrived)" >&2
    else
      rm -f "$ALONE_HOME/state/Brindlemoor/ledger.sqlite"*
      alone+=("$(run_app "$ALONE_HOME" 50 fifty)")
    fi
  done
done
echo "ledger_readd_100k_50_new_to_server_s: $(printf '%s\n' "${with[@]}" | median) s"
echo "  (runs: ${with[*]} s; 50 files alone: ${alone[*]} s, median $(printf '%s\n' "${alone[@]}" | median) s)" >&2

# --- upload_1k_small_files_ledger_vs_off
SMALL_HOME="$(make_home "[Transfer]")"
make_files "$SMALL_HOME/small1k" 1000
sync
written=() held=()
for i in $(seq 1 "$RUNS"); do
  for side in $([ $((i % 2)) -eq 1 ] && echo "written held" || echo "held written"); do
    rm -rf "$STORE/Bench"
    rm -f "$SMALL_HOME/state/Brindlemoor/ledger.sqlite"*
    if [ "$side" = written ]; then
      written+=("$(run_app "$SMALL_HOME" 1000 small1k)")
    else
      # Another program has the ledger: this one writes none.
      holder_out="$(mktemp "$WORK/holder.XXXXXX")"
      (cd "$SMALL_HOME" && exec env $(home_env "$SMALL_HOME") "$READD" - hold) > "$holder_out" 2>&1 &
      holder=$!
      for _ in $(seq 1 200); do grep -q held "$holder_out" && break; sleep 0.02; done
      held+=("$(run_app "$SMALL_HOME" 1000 small1k)")
      kill "$holder" 2>/dev/null || true
      wait "$holder" 2>/dev/null || true
    fi
  done
done
written_s="$(printf '%s\n' "${written[@]}" | median)"
held_s="$(printf '%s\n' "${held[@]}" | median)"
echo "upload_1k_small_files_ledger_vs_off: $(ratio "$written_s" "$held_s")"
echo "  (runs: written ${written[*]} s; not written ${held[*]} s)" >&2
