#!/usr/bin/env bash
# Uploads over a link with a round-trip time: the real program (build/brmclient under
# a virtual display) sends 200 files of 4 KiB through brm-delay-link to the trial
# server, timed from F2 until the last file is on the server's disk, and divided by
# the physical limit of one file at a time, one round trip a file (files x RTT; for
# N files at once, files x RTT / N). Against a server that keeps its connections,
# one that closes each (--close-each), over HTTPS, and at 20 ms; with FilesAtOnce
# 2, 4 and 8 in the settings. Then one 64 MiB file, the program against `curl -F`.
# Figures are medians of BRM_BENCH_LINK_RUNS runs (default 3); printed, never judged.
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_LINK_ONLY, a pattern: only
# the figures whose names match it.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_LINK_RUNS:-3}"
APP="$BUILD_DIR/brmclient"
SERVER="$BUILD_DIR/brm-trial-server"
LINK="$BUILD_DIR/brm-delay-link"
TITLE='^Velmor Brindlemoor Uploader$'
FILES=200

source "$ROOT/bench/common.bash"
bench_folders link
bench_display
"$ROOT/scripts/make-test-pki" "$WORK/pki" >/dev/null
printf 'bench:b3nch-pass:Bench\n' > "$WORK/accounts"
AUTH="velmor $(printf 'bench:b3nch-pass' | base64 -w0)"

start_server "$WORK/keep.log"
KEEP_PORT="$PORT"
start_server "$WORK/close.log" --close-each
CLOSE_PORT="$PORT"
start_server "$WORK/tls.log" --tls-cert "$WORK/pki/server.pem" --tls-key "$WORK/pki/server.key"
TLS_PORT="$PORT"

start_link "$KEEP_PORT" 100; KEEP_100="$PORT"
start_link "$CLOSE_PORT" 100; CLOSE_100="$PORT"
start_link "$TLS_PORT" 100; TLS_100="$PORT"
start_link "$KEEP_PORT" 20; KEEP_20="$PORT"

mkdir -p "$WORK/small200"
head -c $((FILES * 4096)) /dev/urandom | (cd "$WORK/small200" && split -b 4096 -a 3 -d - f)
mkdir -p "$WORK/big"
head -c $((64 << 20)) /dev/urandom > "$WORK/big/64m.bin"
sync

# Starts the program on PATH with its settings pointing at 127.0.0.1:PORT, presses
# F2 and waits until WANT files are stored in the server's LOG; prints seconds.
run_app() {  # https(0|1) port server-log path want [files-at-once]
  local https="$1" port="$2" log="$3" path="$4" want="$5" atonce="${6:-}"
  local home; home="$(mktemp -d "$WORK/home.XXXXXX")"
  mkdir -p "$home/config" "$home/run"
  printf '[Network]\nHost=127.0.0.1\nPort=%s\nHTTPS=%s\n[User]\nUser=bench\nPassword=b3nch-pass\nShare=Bench\n' \
    "$port" "$https" > "$home/config/Brindlemoor.conf"
  [ -n "$atonce" ] && printf '[Transfer]\nFilesAtOnce=%s\n' "$atonce" >> "$home/config/Brindlemoor.conf"
  cp "$WORK/pki/clientcert.pem" "$WORK/pki/clientca.pem" "$WORK/pki/clientcert.pass" "$home/"
  rm -rf "$STORE/Bench"
  (cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
     XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
     exec "$APP" "$path") >/dev/null 2>"$WORK/app.err" &
  local pid=$! win=""
  for _ in $(seq 1 600); do
    win="$(xdotool search --onlyvisible --pid "$pid" --name "$TITLE" 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "the program showed no window" >&2; tail -5 "$WORK/app.err" >&2; kill "$pid"; return 1; }
  sleep 0.5  # let the listing settle before the clock starts
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  local from; from="$(wc -l < "$log")"
  local start; start="$(now)"
  xdotool key --clearmodifiers F2
  wait_stored "$log" "$from" "$want" || { echo "only some of $want files arrived" >&2; kill "$pid"; return 1; }
  local end; end="$(now)"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}

# NAME https port log rtt-ms [files-at-once]: the median of RUNS runs over 200
# files, against files x rtt / N.
ONLY="${BRM_BENCH_LINK_ONLY:-.}"
vs_limit() {
  local name="$1" https="$2" port="$3" log="$4" rtt="$5" atonce="${6:-}" i times=()
  [[ "$name" =~ $ONLY ]] || return 0
  for i in $(seq 1 "$RUNS"); do
    times+=("$(run_app "$https" "$port" "$log" "$WORK/small200" "$FILES" "$atonce")")
  done
  local t n="${atonce:-1}"
  t="$(printf '%s\n' "${times[@]}" | median)"
  local limit; limit="$(awk -v f="$FILES" -v r="$rtt" -v n="$n" 'BEGIN {printf "%.3f", f * r / 1000 / n}')"
  echo "$name: $(awk -v t="$t" -v l="$limit" 'BEGIN {printf "%.2f", t / l}')"
  echo "  ($name: median ${t}s against a limit of ${limit}s; runs: ${times[*]})" >&2
}

vs_limit upload_200_small_rtt100_http_vs_limit 0 "$KEEP_100" "$WORK/keep.log" 100
vs_limit upload_200_small_rtt100_close_vs_limit 0 "$CLOSE_100" "$WORK/close.log" 100
vs_limit upload_200_small_rtt100_https_vs_limit 1 "$TLS_100" "$WORK/tls.log" 100
vs_limit upload_200_small_rtt20_http_vs_limit 0 "$KEEP_20" "$WORK/keep.log" 20
for n in 2 4 8; do
  vs_limit "upload_200_small_rtt100_${n}_at_once_vs_limit" 0 "$KEEP_100" "$WORK/keep.log" 100 "$n"
done

# One 64 MiB file at 100 ms: the program from F2 to the file on disk, curl from its
# start to its end; both open a new connection.
[[ upload_64m_rtt100_vs_curl =~ $ONLY ]] || exit 0
url="http://127.0.0.1:$KEEP_100/app/brindlemoor/upload?directory=something&dirname=Bench%2F%2F&sharename=Bench"
apps=() curls=()
for i in $(seq 1 "$RUNS"); do
  apps+=("$(run_app 0 "$KEEP_100" "$WORK/keep.log" "$WORK/big/64m.bin" 1)")
  rm -rf "$STORE/Bench"
  start="$(now)"
  curl -sS --fail -o /dev/null -H 'Expect:' -H "Authorization: $AUTH" -F "attachment=@$WORK/big/64m.bin" "$url"
  end="$(now)"
  curls+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}')")
  cmp -s "$WORK/big/64m.bin" "$STORE/Bench/64m.bin" || echo "curl: the 64 MiB file arrived changed" >&2
done
a="$(printf '%s\n' "${apps[@]}" | median)"; c="$(printf '%s\n' "${curls[@]}" | median)"
echo "upload_64m_rtt100_vs_curl: $(awk -v a="$a" -v c="$c" 'BEGIN {printf "%.2f", a / c}')"
echo "  (64 MiB at 100 ms: program ${apps[*]}; curl ${curls[*]})" >&2
