#!/usr/bin/env bash
# AddPath of 10,000 and 100,000 files into the real list, under a virtual display.
set -euo pipefail
BUILD_DIR="${BUILD_DIR:-$(dirname "${BASH_SOURCE[0]}")/../build}"
cmake --build "$BUILD_DIR" --target brm_bench_list >/dev/null
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD_DIR/brm_bench_list"
