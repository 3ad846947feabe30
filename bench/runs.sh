#!/usr/bin/env bash
# Whole runs of the real program: build/brmclient under a virtual display, started
# with a folder of small files, F2 pressed with xdotool, timed until the last file
# has arrived at the trial server; against one `curl -K` process sending the same
# files as one POST each. Then 10,000 files alone and the first 10,000 of a queue of
# 100,000 rows, in files per second, and the program's peak memory over 10,000 files.
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS (default 5).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-5}"
APP="$BUILD_DIR/brmclient"
SERVER="$BUILD_DIR/brm-trial-server"
TITLE='^Velmor Brindlemoor Uploader$'

source "$ROOT/bench/common.bash"
bench_folders runs
bench_display
start_bench_servers

arrived() { find "$STORE/Bench" -type f -not -name '.*' 2>/dev/null | wc -l; }

# COUNT files of 4 KiB of their own random bytes in DIR, cut from one stream.
make_files() {  # dir count
  mkdir -p "$1"
  head -c $(($2 * 4096)) /dev/urandom | (cd "$1" && split -b 4096 -a 6 -d - f)
}
make_files "$WORK/small1k" 1000
sync  # the disk's own work is done before anything is timed

# Starts the program on DIR, presses F2 and waits until WANT files have arrived;
# prints "seconds peak_rss_kib".
run_app() {  # mode port dir want
  local mode="$1" port="$2" dir="$3" want="$4"
  local home; home="$(mktemp -d "$WORK/home.XXXXXX")"
  mkdir -p "$home/config" "$home/run"
  printf '[Network]\nHost=127.0.0.1\nPort=%s\nHTTPS=%s\n[User]\nUser=bench\nPassword=b3nch-pass\nShare=Bench\n' \
    "$port" "$([ "$mode" = https ] && echo 1 || echo 0)" > "$home/config/Brindlemoor.conf"
  cp "$WORK/pki/clientcert.pem" "$WORK/pki/clientca.pem" "$WORK/pki/clientcert.pass" "$home/"
  rm -rf "$STORE/Bench"
  (cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
     XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
     exec "$APP" "$dir") >/dev/null 2>"$WORK/app.err" &
  local pid=$!
  local win=""
  for _ in $(seq 1 600); do
    win="$(xdotool search --onlyvisible --pid "$pid" --name "$TITLE" 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "the program showed no window" >&2; tail -5 "$WORK/app.err" >&2; kill "$pid"; return 1; }
  sleep 0.5  # let the listing settle before the clock starts
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  local log="$WORK/$mode.log" from
  from="$(wc -l < "$log")"
  local start; start="$(now)"
  xdotool key --clearmodifiers F2
  wait_stored "$log" "$from" "$want" || { echo "only $(arrived) of $want files arrived" >&2; kill "$pid"; return 1; }
  local end; end="$(now)"
  local peak; peak="$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $peak"
}

# The same files as one curl process with one POST each; prints seconds.
run_curl() {  # mode port dir
  local mode="$1" port="$2" dir="$3" cfg="$WORK/curl.cfg" f
  local url="$mode://127.0.0.1:$port/app/brindlemoor/upload?directory=something&dirname=Bench%2F$(basename "$dir")%2F&sharename=Bench"
  : > "$cfg"
  local last; last="$(ls "$dir"/* | tail -1)"
  for f in "$dir"/*; do
    printf 'url = "%s"\nform = "attachment=@%s"\nheader = "Authorization: %s"\noutput = "/dev/null"\nfail\nsilent\n' \
      "$url" "$f" "$AUTH" >> "$cfg"
    [ "$mode" = https ] && printf 'cacert = "%s"\n' "$WORK/pki/clientca.pem" >> "$cfg"
    [ "$f" = "$last" ] || printf 'next\n' >> "$cfg"  # a "next" at the end would open an empty request
  done
  rm -rf "$STORE/Bench"
  local start; start="$(now)"
  curl -K "$cfg" >/dev/null
  local end; end="$(now)"
  [ "$(arrived)" -eq "$(ls "$dir" | wc -l)" ] || echo "curl: only $(arrived) files arrived" >&2
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}

compare_1k() {  # mode port
  local mode="$1" port="$2" i app=() curls=()
  run_app "$mode" "$port" "$WORK/small1k" 1000 >/dev/null  # untimed warm-up
  for i in $(seq 1 "$RUNS"); do
    if [ $((i % 2)) -eq 1 ]; then
      app+=("$(run_app "$mode" "$port" "$WORK/small1k" 1000 | cut -d' ' -f1)")
      curls+=("$(run_curl "$mode" "$port" "$WORK/small1k")")
    else
      curls+=("$(run_curl "$mode" "$port" "$WORK/small1k")")
      app+=("$(run_app "$mode" "$port" "$WORK/small1k" 1000 | cut -d' ' -f1)")
    fi
  done
  local a c
  a="$(printf '%s\n' "${app[@]}" | median)"; c="$(printf '%s\n' "${curls[@]}" | median)"
  local name="upload_1k_small_files_vs_curl"
  [ "$mode" = https ] && name="upload_1k_small_files_https_vs_curl"
  echo "$name: $(awk -v a="$a" -v b="$c" 'BEGIN {printf "%.2f", a / b}')"
  echo "  ($mode medians over $RUNS runs: program ${a}s, curl ${c}s for 1,000 files)" >&2
  echo "  (program: ${app[*]}; curl: ${curls[*]})" >&2
}

compare_1k http "$HTTP_PORT"
compare_1k https "$HTTPS_PORT"

# The larger folders are made only now, so that writing them out does not share the
# machine with the comparisons above.
make_files "$WORK/small10k" 10000
make_files "$WORK/rows100k" 100000
sync

# Three alternating runs of each; the medians, and the highest peak of the 10,000.
t10ks=() t100ks=() peak10k=0
for _ in 1 2 3; do
  read -r t peak < <(run_app http "$HTTP_PORT" "$WORK/small10k" 10000)
  t10ks+=("$t")
  [ "$peak" -gt "$peak10k" ] && peak10k="$peak"
  read -r t _ < <(run_app http "$HTTP_PORT" "$WORK/rows100k" 10000)
  t100ks+=("$t")
done
t10k="$(printf '%s\n' "${t10ks[@]}" | median)"
t100k="$(printf '%s\n' "${t100ks[@]}" | median)"
echo "upload_10k_small_files_per_s: $(awk -v t="$t10k" 'BEGIN {printf "%.0f", 10000 / t}')"
echo "upload_10k_of_100k_rows_per_s: $(awk -v t="$t100k" 'BEGIN {printf "%.0f", 10000 / t}')"
echo "upload_10k_peak_rss: $(awk -v k="$peak10k" 'BEGIN {printf "%.1f", k / 1024}') MiB"
