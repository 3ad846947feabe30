#!/usr/bin/env bash
# Upload rate limit: one 64 MiB file at 2 MiB/s through the engine to a loopback peer
# that times its reads (brm-rate-limit-bench); the average rate's distance from the
# limit in percent, and the largest 100 ms burst after the first second against the
# limit. The same at 256 KiB/s over 4 MiB, for a limit a home line would use.
# The figure with no limit is upload_rate_limit_off_vs_curl, from bench/upload.sh.
# Env: BUILD_DIR, ROOT (set by scripts/bench).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$BUILD_DIR/brm-rate-limit-bench" upload_rate_limit_2mibs_error 2048 64
"$BUILD_DIR/brm-rate-limit-bench" upload_rate_limit_256kibs_error 256 4
