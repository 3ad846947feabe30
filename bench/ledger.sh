#!/usr/bin/env bash
# The upload ledger on its own, a tree of photos sent 1,000 to a folder:
#   ledger_1m_bytes_per_entry            the database's size with 1,000,000 entries, per entry
#   ledger_lookup_100k_ns_per_entry      a look-up of a file held unchanged, in a ledger of 100,000
#   ledger_lookup_1m_ns_per_entry        the same in a ledger of 1,000,000
#   ledger_lookup_new_1m_ns_per_entry    a look-up of a file it does not hold, in one of 1,000,000
#   ledger_1m_memory_bytes_per_entry     resident memory gained by opening it and looking up
#                                        every entry, per entry
# Each run is a process of its own (bench/ledger/LedgerBench.cpp); medians of the runs,
# the runs themselves below each figure.
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS (default 3).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-3}"
cmake --build "$BUILD_DIR" --target brm_bench_ledger >/dev/null
source "$ROOT/bench/common.bash"

runs() {  # entries: one line of figures a run, "name value" pairs
  local i
  for i in $(seq 1 "$RUNS"); do
    "$BUILD_DIR/brm_bench_ledger" "$1" | tr '\n' ' '
    echo
  done
}
figure() {  # name, from the lines of runs() on standard input
  awk -v n="$1" '{for (i = 1; i < NF; i += 2) if ($i == n) print $(i + 1)}'
}

small="$(runs 100000)"
big="$(runs 1000000)"
show() {  # output-name unit runs-text figure
  local values; values="$(printf '%s\n' "$3" | figure "$4")"
  echo "$1: $(printf '%s\n' "$values" | median) $2"
  echo "  (runs: $(printf '%s' "$values" | tr '\n' ' '))" >&2
}
show ledger_1m_bytes_per_entry bytes "$big" bytes_per_entry
show ledger_lookup_100k_ns_per_entry ns "$small" lookup_ns
show ledger_lookup_1m_ns_per_entry ns "$big" lookup_ns
show ledger_lookup_new_1m_ns_per_entry ns "$big" miss_ns
show ledger_1m_memory_bytes_per_entry bytes "$big" memory_per_entry
echo "  (recording 1,000,000 entries until written: $(printf '%s\n' "$big" | figure record_s | tr '\n' ' ')s)" >&2
