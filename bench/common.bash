# Shared by the benchmark scripts: the trial servers started in the background and the
# median of numbers on standard input. Sourced, not run; needs ROOT, SERVER, STORE, WORK
# and PIDS.

start_server() {  # log-file [tls options...]; leaves its port in PORT
  local log="$1"; shift
  "$SERVER" --root "$STORE" --accounts "$WORK/accounts" --port 0 "$@" > "$log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do
    [ -s "$log" ] && break
    sleep 0.05
  done
  PORT="$(head -1 "$log" | sed -E 's/^listening on [^ ]*:([0-9]+).*/\1/')"
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2] + v[NR/2+1]) / 2}'; }

# Throw-away certificates, the bench account, and one HTTP and one HTTPS trial server:
# leaves AUTH, HTTP_PORT and HTTPS_PORT.
start_bench_servers() {
  "$ROOT/scripts/make-test-pki" "$WORK/pki" >/dev/null
  printf 'bench:b3nch-pass:Bench\n' > "$WORK/accounts"
  AUTH="velmor $(printf 'bench:b3nch-pass' | base64 -w0)"
  start_server "$WORK/http.log"
  HTTP_PORT="$PORT"
  start_server "$WORK/https.log" --tls-cert "$WORK/pki/server.pem" --tls-key "$WORK/pki/server.key"
  HTTPS_PORT="$PORT"
}
