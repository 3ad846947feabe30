#!/usr/bin/env bash
# Delay link benchmark: what the link itself costs. A 64 MiB upload by
# `curl -F attachment=@FILE` to the trial server, straight and through brm-delay-link
# at 100 ms round trip, alternating; the median time of each and the difference in
# round trips (a new connection's handshake and the request: 2 for a link that adds
# nothing but its delay). Then a small upload and a second one on the same
# connection, in round trips (2 and 1 ideally).
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS (default 5).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-5}"
SERVER="$BUILD_DIR/brm-trial-server"
LINK="$BUILD_DIR/brm-delay-link"
RTT_MS=100

source "$ROOT/bench/common.bash"
bench_folders delay-link
printf 'bench:b3nch-pass:Bench\n' > "$WORK/accounts"
AUTH="velmor $(printf 'bench:b3nch-pass' | base64 -w0)"
start_server "$WORK/http.log"
HTTP_PORT="$PORT"
start_link "$HTTP_PORT" "$RTT_MS"
LINK_PORT="$PORT"

head -c $((64 << 20)) /dev/urandom > "$WORK/64m.bin"
printf 'small' > "$WORK/small.txt"
url() { echo "http://127.0.0.1:$1/app/brindlemoor/upload?directory=something&dirname=Bench%2F%2F&sharename=Bench"; }
upload() {  # port file: prints the transfer's time
  curl -sS -o /dev/null -H 'Expect:' -H "Authorization: $AUTH" -F "attachment=@$2" -w '%{time_total}\n' "$(url "$1")"
}

: > "$WORK/direct"; : > "$WORK/linked"; : > "$WORK/first"; : > "$WORK/kept"
for _ in $(seq 1 "$RUNS"); do
  upload "$HTTP_PORT" "$WORK/64m.bin" >> "$WORK/direct"
  upload "$LINK_PORT" "$WORK/64m.bin" >> "$WORK/linked"
  curl -sS -o /dev/null -H "Authorization: $AUTH" -F "attachment=@$WORK/small.txt" -w '%{time_total}\n' \
    "$(url "$LINK_PORT")" --next -o /dev/null -H "Authorization: $AUTH" -F "attachment=@$WORK/small.txt" \
    -w '%{time_total}\n' "$(url "$LINK_PORT")" > "$WORK/pair"
  sed -n 1p "$WORK/pair" >> "$WORK/first"
  sed -n 2p "$WORK/pair" >> "$WORK/kept"
done
cmp -s "$WORK/64m.bin" "$STORE/Bench/64m.bin" || { echo "delay link: the 64 MiB file arrived changed" >&2; exit 1; }

DIRECT="$(median < "$WORK/direct")"
LINKED="$(median < "$WORK/linked")"
echo "delay_link_64m_direct: $DIRECT s"
echo "delay_link_64m_rtt100: $LINKED s"
awk -v d="$DIRECT" -v l="$LINKED" -v r="$RTT_MS" 'BEGIN {printf "delay_link_64m_rtt100_extra_round_trips: %.2f (2 ideally)\n", (l - d) * 1000 / r}'
awk -v t="$(median < "$WORK/first")" -v r="$RTT_MS" 'BEGIN {printf "delay_link_small_rtt100_new_connection: %.3f round trips (2 ideally)\n", t * 1000 / r}'
awk -v t="$(median < "$WORK/kept")" -v r="$RTT_MS" 'BEGIN {printf "delay_link_small_rtt100_kept_connection: %.3f round trips (1 ideally)\n", t * 1000 / r}'
