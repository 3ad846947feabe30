#!/usr/bin/env bash
# The folder watcher on its own (bench/watch/WatchBench.cpp), on real folders with the
# system's change notices:
#   watch_100k_tree_rss_mib              resident memory of watching a tree of 100,000 files in
#                                        10,000 folders once idle, against before it started
#   watch_100k_tree_peak_mib             the most it took on the way (its first walk)
#   watch_idle_wakeups_per_s             the watcher's wake-ups per second while that tree is
#                                        watched and nothing changes, over 30 s (context
#                                        switches of its thread, /proc/self/task/TID/status)
#   watch_start_100k_taken_s             from the start until every file of the tree, older than
#                                        the settle time, is taken (walked, each file checked
#                                        for writers)
#   watch_start_100k_vs_find             that, against `find TREE -type f` over the warm tree
#                                        (nothing known as sent)
#   watch_start_100k_all_sent_vs_find    the first walk of that tree with every file known as
#                                        sent unchanged (nothing opened, nothing taken), against
#                                        `find TREE -type f | wc -l` over the warm tree
#   watch_start_100k_all_sent_s          that walk itself
#   watch_start_100k_all_sent_rss_mib    resident memory of the watcher after that walk, against
#                                        before it started (its peak below it)
#   watch_file_close_to_taken_less_settle_ms
#                                        a 4 KiB file closed in a watched folder until it is
#                                        taken, less the settle time
#   watch_1k_copied_to_last_taken_less_settle_ms
#                                        1,000 files copied in at once, from the last close until
#                                        the last is taken, less the settle time
# Each run is a process of its own; medians of the runs, the runs themselves below each
# figure.
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS (default 3);
#      BRM_WATCH_IDLE_S (default 30).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-3}"
IDLE="${BRM_WATCH_IDLE_S:-30}"
cmake --build "$BUILD_DIR" --target brm_bench_watch >/dev/null
source "$ROOT/bench/common.bash"

tree="$(bench_runs "$BUILD_DIR/brm_bench_watch" tree 100000 10000 "$IDLE")"
sent="$(bench_runs "$BUILD_DIR/brm_bench_watch" sent 100000 10000)"
latency="$(bench_runs "$BUILD_DIR/brm_bench_watch" latency 20)"
copy="$(bench_runs "$BUILD_DIR/brm_bench_watch" copy 1000)"

bench_show watch_100k_tree_rss_mib MiB "$tree" rss_mib
bench_show watch_100k_tree_peak_mib MiB "$tree" peak_mib
bench_show watch_idle_wakeups_per_s "" "$tree" wakeups_per_s
bench_show watch_start_100k_taken_s s "$tree" start_s
ratios="$(printf '%s\n' "$tree" | awk '{for (i = 1; i < NF; i += 2) v[$i] = $(i + 1); printf "%.2f\n", v["start_s"] / v["find_s"]}')"
echo "watch_start_100k_vs_find: $(printf '%s\n' "$ratios" | median)"
echo "  (runs: $(printf '%s' "$ratios" | tr '\n' ' '); find $(printf '%s\n' "$tree" | bench_figure find_s | tr '\n' ' ')s; folders watched $(printf '%s\n' "$tree" | bench_figure watched | tr '\n' ' '))" >&2
bench_show watch_start_100k_all_sent_s s "$sent" sent_start_s
ratios="$(printf '%s\n' "$sent" | awk '{for (i = 1; i < NF; i += 2) v[$i] = $(i + 1); printf "%.2f\n", v["sent_start_s"] / v["sent_find_s"]}')"
echo "watch_start_100k_all_sent_vs_find: $(printf '%s\n' "$ratios" | median)"
echo "  (runs: $(printf '%s' "$ratios" | tr '\n' ' '); find $(printf '%s\n' "$sent" | bench_figure sent_find_s | tr '\n' ' ')s; left out as sent $(printf '%s\n' "$sent" | bench_figure sent_before | tr '\n' ' '))" >&2
bench_show watch_start_100k_all_sent_rss_mib MiB "$sent" sent_rss_mib
bench_show watch_start_100k_all_sent_peak_mib MiB "$sent" sent_peak_mib
bench_show watch_file_close_to_taken_less_settle_ms ms "$latency" close_to_taken_less_settle_ms
bench_show watch_1k_copied_to_last_taken_less_settle_ms ms "$copy" copied_to_last_taken_less_settle_ms
