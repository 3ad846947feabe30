# Shared by the benchmark scripts: a trial server started in the background and the
# median of numbers on standard input. Sourced, not run; needs SERVER, STORE, WORK and PIDS.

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
