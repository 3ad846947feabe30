# Shared by the benchmark scripts: their folders and clean-up, a virtual display, the
# trial servers and delay links started in the background, the clock, the wait for
# uploads to be stored, the median of numbers on standard input, and the runs of a
# driver that prints "name value" lines with the medians of their figures.
# Sourced, not run; the servers need ROOT and SERVER, the links LINK.

# bench_folders NAME [MIB]: WORK, a folder for the script's files, and STORE, where the
# trial server keeps what it is sent: in memory when /dev/shm has MIB free (1024 unless
# given), so that the server's disk writes are not what gets measured. PIDS lists the
# background processes; both folders and every process go when the script ends.
bench_folders() {
  local name="$1" mib="${2:-1024}"
  WORK="$(mktemp -d "/tmp/brm-bench-$name.XXXXXX")"
  local base=/tmp
  if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $((mib * 1024)) ]; then
    base=/dev/shm
  fi
  STORE="$(mktemp -d "$base/brm-bench-$name-store.XXXXXX")"
  PIDS=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK" "$STORE"
}

# One virtual display for every run of the script, stopped with it.
bench_display() {
  DISPLAY_NUM=$((200 + RANDOM % 300))
  Xvfb ":$DISPLAY_NUM" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  PIDS+=($!)
  export DISPLAY=":$DISPLAY_NUM" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  for _ in $(seq 1 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
}

# Starts a program of ours in the background that tells where it listens on its first
# line ("listening on ADDR:PORT"); leaves the port in PORT.
start_listening() {  # log-file command...
  local log="$1"; shift
  "$@" > "$log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do
    [ -s "$log" ] && break
    sleep 0.05
  done
  PORT="$(head -1 "$log" | sed -E 's/^listening on [^ ]*:([0-9]+).*/\1/')"
}

start_server() {  # log-file [tls options...]; leaves its port in PORT
  local log="$1"; shift
  start_listening "$log" "$SERVER" --root "$STORE" --accounts "$WORK/accounts" --port 0 "$@"
}

# A delay link in front of a local port.
start_link() {  # target-port rtt-ms; leaves its port in PORT
  start_listening "$(mktemp "$WORK/link.XXXXXX")" "$LINK" --target "127.0.0.1:$1" --rtt-ms "$2"
}

now() { date +%s.%N; }

# Waits until the server's log (LOG) has WANT more "stored" lines than its first
# FROM lines hold, or 600 s have passed. The log is followed, not polled: polling
# the store every few milliseconds would take a good part of a core from the run
# being timed.
wait_stored() {  # log from want
  local fd tail_pid found=0
  exec {fd}< <(exec tail -n "+$(($2 + 1))" -f "$1")
  tail_pid=$!
  [ "$(timeout 600 grep -m "$3" -c ' stored ' <&"$fd")" = "$3" ] && found=1
  kill "$tail_pid" 2>/dev/null || true
  exec {fd}<&-
  [ "$found" -eq 1 ]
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

# bench_runs PROGRAM [ARGS...]: the program run RUNS times (1 unless set), one line of
# its "name value" figures a run.
bench_runs() {
  local i
  for i in $(seq 1 "${RUNS:-1}"); do
    "$@" | tr '\n' ' '
    echo
  done
}

# bench_figure NAME: the values of one figure, a line a run, from bench_runs' lines on
# standard input.
bench_figure() {
  awk -v n="$1" '{for (i = 1; i < NF; i += 2) if ($i == n) print $(i + 1)}'
}

# bench_show OUTPUT-NAME UNIT RUNS-TEXT FIGURE: "OUTPUT-NAME: MEDIAN UNIT", and the runs
# themselves on standard error.
bench_show() {
  local values; values="$(printf '%s\n' "$3" | bench_figure "$4")"
  echo "$1: $(printf '%s\n' "$values" | median)${2:+ $2}"
  echo "  (runs: $(printf '%s' "$values" | tr '\n' ' '))" >&2
}

# For the benchmarks of the program itself: a ratio and the seconds since a time, to
# the precision they are printed with.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.3f", b - a}'; }

# A private home with settings for the HTTP trial server (HTTP_PORT), and the lines
# given after them ("\n" between lines); its path is printed.
make_home() {  # more-lines
  local home; home="$(mktemp -d "$WORK/home.XXXXXX")"
  mkdir -p "$home/config" "$home/run" "$home/state/Brindlemoor"
  chmod 700 "$home/run" "$home/state" "$home/state/Brindlemoor"
  printf '[Network]\nHost=127.0.0.1\nPort=%s\nHTTPS=0\n[User]\nUser=bench\nPassword=b3nch-pass\nShare=Bench\n%b\n' \
    "$HTTP_PORT" "$1" > "$home/config/Brindlemoor.conf"
  echo "$home"
}
home_env() {  # home
  echo HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" XDG_STATE_HOME="$1/state" \
    XDG_RUNTIME_DIR="$1/run" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
}
in_home() {  # home command...: the command in the home's environment, from the home
  local home="$1"; shift
  (cd "$home" && exec env $(home_env "$home") "$@")
}

# COUNT files of 4 KiB of their own random bytes in DIR.
make_files() {  # dir count [prefix]
  mkdir -p "$1"
  head -c $(($2 * 4096)) /dev/urandom | (cd "$1" && split -b 4096 -a 6 -d - "${3:-f}")
}
# FOLDERS folders album00000, album00001, ... of FILES-PER-FOLDER small files each.
make_tree() {  # dir files-per-folder folders
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
root, per, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    folder = os.path.join(root, "album%05d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(per):
        with open(os.path.join(folder, "IMG_%07d.jpg" % (d * per + f)), "wb") as out:
            out.write(b"x" * 64)
PY
}
