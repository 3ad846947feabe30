#!/usr/bin/env bash
# The upload ledger on its own, a tree of photos sent 1,000 to a folder:
#   ledger_1m_bytes_per_entry            the database's size with 1,000,000 entries, per entry
#   ledger_lookup_100k_ns_per_entry      a look-up of a file held unchanged, in a ledger of 100,000
#   ledger_lookup_1m_ns_per_entry        the same in a ledger of 1,000,000
#   ledger_lookup_new_1m_ns_per_entry    a look-up of a file it does not hold, in one of 1,000,000
#   ledger_folder_lookup_100k_ns_per_entry, ledger_folder_lookup_1m_ns_per_entry
#                                        a look-up of a file held unchanged, its folder's entries
#                                        read at a time (as a walk asks)
#   ledger_1m_memory_bytes_per_entry     resident memory gained by opening it and looking up
#                                        every entry, per entry
#   ledger_walk_readd_100k_ns_per_file   a real tree of 100,000 files the ledger holds whole,
#                                        walked again: each folder listed, each file looked at
#                                        (fstatat) and judged a folder's entries at a time
#   ledger_walk_readd_100k_vs_looking    that, against the same walk looking at each file
#                                        without the ledger (what the judgement cannot spare)
#   ledger_walk_readd_100k_vs_listing    that, against listing the folders alone
#   exclude_common_ns_per_name           the common exclusion patterns matched against a name
# Each run is a process of its own (bench/ledger/LedgerBench.cpp); medians of the runs,
# the runs themselves below each figure.
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS (default 3).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-3}"
cmake --build "$BUILD_DIR" --target brm_bench_ledger brm_bench_exclude >/dev/null
source "$ROOT/bench/common.bash"

runs() {  # program [args]: one line of figures a run, "name value" pairs
  local i
  for i in $(seq 1 "$RUNS"); do
    "$@" | tr '\n' ' '
    echo
  done
}
figure() {  # name, from the lines of runs() on standard input
  awk -v n="$1" '{for (i = 1; i < NF; i += 2) if ($i == n) print $(i + 1)}'
}

small="$(runs "$BUILD_DIR/brm_bench_ledger" 100000)"
big="$(runs "$BUILD_DIR/brm_bench_ledger" 1000000)"
tree="$(runs "$BUILD_DIR/brm_bench_ledger" tree 100000)"
exclude="$(runs "$BUILD_DIR/brm_bench_exclude")"
show() {  # output-name unit runs-text figure
  local values; values="$(printf '%s\n' "$3" | figure "$4")"
  echo "$1: $(printf '%s\n' "$values" | median) $2"
  echo "  (runs: $(printf '%s' "$values" | tr '\n' ' '))" >&2
}
show ledger_1m_bytes_per_entry bytes "$big" bytes_per_entry
show ledger_lookup_100k_ns_per_entry ns "$small" lookup_ns
show ledger_lookup_1m_ns_per_entry ns "$big" lookup_ns
show ledger_lookup_new_1m_ns_per_entry ns "$big" miss_ns
show ledger_folder_lookup_100k_ns_per_entry ns "$small" folder_lookup_ns
show ledger_folder_lookup_1m_ns_per_entry ns "$big" folder_lookup_ns
show ledger_1m_memory_bytes_per_entry bytes "$big" memory_per_entry
show ledger_walk_readd_100k_ns_per_file ns "$tree" readd_ns
ratios() {  # figure-a figure-b: a / b for each run
  printf '%s\n' "$tree" | awk -v a="$1" -v b="$2" \
    '{for (i = 1; i < NF; i += 2) v[$i] = $(i + 1); printf "%.2f\n", v[a] / v[b]}'
}
echo "ledger_walk_readd_100k_vs_looking: $(ratios readd_ns stat_ns | median)"
echo "  (runs: $(ratios readd_ns stat_ns | tr '\n' ' '))" >&2
echo "ledger_walk_readd_100k_vs_listing: $(ratios readd_ns list_ns | median)"
echo "  (runs: $(ratios readd_ns list_ns | tr '\n' ' '); per file, listing $(printf '%s\n' "$tree" | figure list_ns | tr '\n' ' ')ns, looking $(printf '%s\n' "$tree" | figure stat_ns | tr '\n' ' ')ns, asking for each file on its own $(printf '%s\n' "$tree" | figure readd_single_ns | tr '\n' ' ')ns)" >&2
show exclude_common_ns_per_name ns "$exclude" exclude_common_ns_per_name
echo "  (recording 1,000,000 entries until written: $(printf '%s\n' "$big" | figure record_s | tr '\n' ' ')s)" >&2
