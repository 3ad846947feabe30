#!/usr/bin/env bash
# Upload benchmark: a 1 GiB file sent to the trial server by the engine
# (brm-upload-bench around UploadActivity) and by `curl -F attachment=@FILE`,
# alternating, over HTTP and HTTPS; medians of the client process's wall and CPU
# time, printed as engine/curl ratios. Then the engine's peak memory for 4 GiB.
# The HTTP wall figure is also upload_rate_limit_off_vs_curl: the engine with no
# rate limit set, as the program runs by default.
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS (default 5).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-5}"
SERVER="$BUILD_DIR/brm-trial-server"
DRIVER="$BUILD_DIR/brm-upload-bench"

source "$ROOT/bench/common.bash"
bench_folders upload 6144
start_bench_servers

# Sparse sources: the same bytes for both clients, no disk reads to skew either.
FILE_1G="$WORK/upload-1g.bin"
FILE_4G="$WORK/upload-4g.bin"
truncate -s 1G "$FILE_1G"
printf 'head' | dd of="$FILE_1G" conv=notrunc status=none
truncate -s 4G "$FILE_4G"
cat "$FILE_1G" > /dev/null

TIMEFORMAT='%3R %3U %3S'
measure() {  # command... ; prints "wall cpu"
  local t
  t="$( { time "$@" >/dev/null 2>&1; } 2>&1 )" || { echo "benchmark upload failed: $*" >&2; exit 1; }
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' <<<"$t"
}


run_mode() {  # http|https port
  local mode="$1" port="$2" i
  local engine="$WORK/$mode.engine" curl="$WORK/$mode.curl"
  : > "$engine"; : > "$curl"
  local url="$mode://127.0.0.1:$port/app/brindlemoor/upload?directory=something&dirname=Bench%2F%2F&sharename=Bench"
  local curl_tls=()
  [ "$mode" = https ] && curl_tls=(--cacert "$WORK/pki/clientca.pem")
  # One untimed upload each first, so that neither pays for cold caches.
  (cd "$WORK/pki" && "$DRIVER" 127.0.0.1 "$port" "$mode" bench b3nch-pass Bench / "$FILE_1G" >/dev/null 2>&1)
  curl -sS --fail -o /dev/null "${curl_tls[@]}" -H "Authorization: $AUTH" -F "attachment=@$FILE_1G" "$url"
  for i in $(seq 1 "$RUNS"); do
    # Alternate which client goes first.
    for who in $([ $((i % 2)) -eq 1 ] && echo "engine curl" || echo "curl engine"); do
      rm -f "$STORE/Bench/upload-1g.bin"
      if [ "$who" = engine ]; then
        (cd "$WORK/pki" && measure "$DRIVER" 127.0.0.1 "$port" "$mode" bench b3nch-pass Bench / "$FILE_1G") >> "$engine"
      else
        measure curl -sS --fail -o /dev/null "${curl_tls[@]}" -H "Authorization: $AUTH" \
          -F "attachment=@$FILE_1G" "$url" >> "$curl"
      fi
    done
  done
  rm -f "$STORE/Bench/upload-1g.bin"
  local ew ec cw cc
  ew="$(cut -d' ' -f1 "$engine" | median)"; ec="$(cut -d' ' -f2 "$engine" | median)"
  cw="$(cut -d' ' -f1 "$curl" | median)"; cc="$(cut -d' ' -f2 "$curl" | median)"
  echo "upload_${mode}_1g_wall_vs_curl: $(awk -v a="$ew" -v b="$cw" 'BEGIN {printf "%.2f", a / b}')"
  echo "upload_${mode}_1g_cpu_vs_curl: $(awk -v a="$ec" -v b="$cc" 'BEGIN {printf "%.2f", a / b}')"
  [ "$mode" = http ] && echo "upload_rate_limit_off_vs_curl: $(awk -v a="$ew" -v b="$cw" 'BEGIN {printf "%.2f", a / b}')"
  echo "  ($mode medians over $RUNS runs: engine ${ew}s wall ${ec}s cpu; curl ${cw}s wall ${cc}s cpu)" >&2
}

run_mode http "$HTTP_PORT"
run_mode https "$HTTPS_PORT"

rss="$( (cd "$WORK/pki" && "$DRIVER" 127.0.0.1 "$HTTP_PORT" http bench b3nch-pass Bench / "$FILE_4G" 2>&1 >/dev/null) \
        | awk '/^peak_rss_kib/ {print $2}')"
rm -f "$STORE/Bench/upload-4g.bin"
echo "upload_4g_peak_rss: $(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}') MiB"
