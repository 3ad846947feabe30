#!/usr/bin/env bash
# Big queues, with the real program under a virtual display:
#   list_add_1m_files_vs_find        start with a tree of 1,000,000 files until the window is
#                                    idle with every row listed, against `find` over the tree
#   list_1m_bytes_per_row            resident memory with those rows less an empty list, per row
#   upload_10k_of_1m_rows_per_s      the first 10,000 files of that queue, in files per second,
#   upload_10k_small_files_per_s     and 10,000 such files alone
#   queue_restore_1m_vs_find         a start with KeepList on and 1,000,000 rows kept, until idle
#   upload_1k_small_files_keeplist_vs_off   1,000 files with KeepList on, against off
# Names on the command line run only those (bench/queue.sh list_1m_bytes_per_row).
# The tree: 1,000 folders of 1,000 files of 4 KiB each (sparse: no data blocks).
# "Idle" is when a second start, handing a path over, has had its answer: the running
# program answers from its event loop, once the start-up paths are listed.
# Env: BUILD_DIR, ROOT (set by scripts/bench); BRM_BENCH_RUNS (default 3).
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${BRM_BENCH_RUNS:-3}"
APP="$BUILD_DIR/brmclient"
SERVER="$BUILD_DIR/brm-trial-server"
TITLE='^Velmor Brindlemoor Uploader$'
WANTED=("$@")
wanted() {  # name...: true when one of them was asked for, or nothing was
  [ "${#WANTED[@]}" -eq 0 ] && return 0
  local n w
  for n in "$@"; do for w in "${WANTED[@]}"; do [ "$n" = "$w" ] && return 0; done; done
  return 1
}
cmake --build "$BUILD_DIR" --target brmclient brm-trial-server >/dev/null

source "$ROOT/bench/common.bash"
bench_folders queue
bench_display

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

make_tree() {  # dir files-per-folder folders
  python3 - "$1" "$2" "$3" <<'EOF'
import os, sys
root, per, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    folder = os.path.join(root, "album%04d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(per):
        fd = os.open(os.path.join(folder, "IMG_%07d.jpg" % (d * per + f)), os.O_CREAT | os.O_WRONLY, 0o644)
        os.ftruncate(fd, 4096)
        os.close(fd)
EOF
}

# A private home with settings for the trial server (PORT) and KeepList (0 or 1).
make_home() {  # keeplist
  local home; home="$(mktemp -d "$WORK/home.XXXXXX")"
  mkdir -p "$home/config" "$home/run" "$home/state"
  chmod 700 "$home/run"
  printf '[Network]\nHost=127.0.0.1\nPort=%s\nHTTPS=0\n[User]\nUser=bench\nPassword=b3nch-pass\nShare=Bench\n[Queue]\nKeepList=%s\n' \
    "${HTTP_PORT:-10001}" "$1" > "$home/config/Brindlemoor.conf"
  echo "$home"
}

app_env() {  # home
  echo HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" XDG_STATE_HOME="$1/state" \
    XDG_RUNTIME_DIR="$1/run" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
}

# Starts the program in HOME with PATHS; leaves its pid in APP_PID.
start_app() {  # home paths...
  local home="$1"; shift
  (cd "$home" && exec env $(app_env "$home") "$APP" "$@") >/dev/null 2>"$home/app.err" &
  APP_PID=$!
  PIDS+=("$APP_PID")
}

# Waits until the program in HOME answers a hand-over (its start-up work is done).
wait_idle() {  # home
  local home="$1" i
  # Not before its hand-over socket is there: a second start would otherwise find no
  # first one and become it.
  for i in $(seq 1 600); do
    [ -S "$home/run/Brindlemoor-4242" ] && break
    sleep 0.02
  done
  for i in $(seq 1 600); do
    (cd "$home" && env $(app_env "$home") "$APP" "$home/idle-mark-$i") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the program never became idle" >&2
  return 1
}

# The rows of a kept list as they stand on the disk. The program keeps its database to
# itself while it runs, so a copy is read: the journal first, so that a checkpoint
# between the two copies only puts into the database what the copied journal holds.
rows_on_disk() {  # database
  local copy
  copy="$(mktemp -d "$WORK/db-copy-XXXXXX")"
  [ -e "$1-wal" ] && cp "$1-wal" "$copy/q.sqlite-wal"
  cp "$1" "$copy/q.sqlite" 2>/dev/null
  sqlite3 "$copy/q.sqlite" 'SELECT count(*) FROM rows' 2>/dev/null || echo 0
  rm -rf "$copy"
}

stop_app() {  # pid
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# Starts with PATHS and leaves in START_S the seconds until idle and the pid in
# APP_PID (still running). Not run in a subshell: the pid must reach the caller.
time_start() {  # home paths...
  local home="$1" start end
  # The socket a closed program left behind would pass for the new one's: a second
  # start asked too early would find no program there and become the first.
  rm -f "$home/run/Brindlemoor-4242"
  start="$(now)"
  start_app "$@"
  wait_idle "$home"
  end="$(now)"
  START_S="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')"
}

time_find() {  # dir; median of RUNS walks, warm
  local i t=()
  find "$1" > /dev/null
  for i in $(seq 1 "$RUNS"); do
    local s; s="$(now)"
    find "$1" > /dev/null
    t+=("$(awk -v a="$s" -v b="$(now)" 'BEGIN {printf "%.3f", b - a}')")
  done
  printf '%s\n' "${t[@]}" | median
}

TREE="$WORK/tree"
if wanted list_add_1m_files_vs_find list_1m_bytes_per_row upload_10k_of_1m_rows_per_s queue_restore_1m_vs_find; then
  make_tree "$TREE" 1000 1000
  sync
  FIND_S="$(time_find "$TREE")"
  echo "  (find over 1,000,000 files: ${FIND_S}s)" >&2
fi

if wanted list_add_1m_files_vs_find list_1m_bytes_per_row; then
  adds=() bytes=()
  for _ in $(seq 1 "$RUNS"); do
    home="$(make_home 0)"
    start_app "$home"
    wait_idle "$home"
    sleep 1
    empty="$(rss_kib "$APP_PID")"
    stop_app "$APP_PID"
    home="$(make_home 0)"
    time_start "$home" "$TREE"
    adds+=("$START_S")
    sleep 1
    full="$(rss_kib "$APP_PID")"
    bytes+=("$(awk -v f="$full" -v e="$empty" 'BEGIN {printf "%.0f", (f - e) * 1024 / 1000000}')")
    stop_app "$APP_PID"
    rm -rf "$home"
  done
  add_s="$(printf '%s\n' "${adds[@]}" | median)"
  wanted list_add_1m_files_vs_find && echo "list_add_1m_files_vs_find: $(ratio "$add_s" "$FIND_S")"
  echo "  (start to idle with 1,000,000 rows: ${adds[*]} s; find ${FIND_S}s)" >&2
  wanted list_1m_bytes_per_row && echo "list_1m_bytes_per_row: $(printf '%s\n' "${bytes[@]}" | median) bytes"
fi

# Starts the program on PATH in a KeepList home, presses F2 and waits until WANT files
# have arrived; prints seconds.
run_upload() {  # keeplist path want
  local home; home="$(make_home "$1")"
  start_app "$home" "$2"
  wait_idle "$home"
  local win=""
  for _ in $(seq 1 600); do
    win="$(xdotool search --onlyvisible --pid "$APP_PID" --name "$TITLE" 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && break
    sleep 0.1
  done
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  local log="$WORK/http.log" from start end
  from="$(wc -l < "$log")"
  rm -rf "$STORE/Bench"
  start="$(now)"
  xdotool key --clearmodifiers F2
  wait_stored "$log" "$from" "$3" || { echo "not all of $3 files arrived" >&2; stop_app "$APP_PID"; return 1; }
  end="$(now)"
  stop_app "$APP_PID"
  rm -rf "$home"
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}

if wanted upload_10k_of_1m_rows_per_s upload_10k_small_files_per_s upload_1k_small_files_keeplist_vs_off; then
  start_bench_servers
fi

if wanted upload_10k_of_1m_rows_per_s upload_10k_small_files_per_s; then
  make_tree "$WORK/small10k" 1000 10
  sync
  t10k=() t1m=()
  for _ in $(seq 1 "$RUNS"); do
    t10k+=("$(run_upload 0 "$WORK/small10k" 10000)")
    wanted upload_10k_of_1m_rows_per_s && t1m+=("$(run_upload 0 "$TREE" 10000)")
  done
  a="$(printf '%s\n' "${t10k[@]}" | median)"
  echo "upload_10k_small_files_per_s: $(awk -v t="$a" 'BEGIN {printf "%.0f", 10000 / t}')"
  if wanted upload_10k_of_1m_rows_per_s; then
    b="$(printf '%s\n' "${t1m[@]}" | median)"
    echo "upload_10k_of_1m_rows_per_s: $(awk -v t="$b" 'BEGIN {printf "%.0f", 10000 / t}')"
    echo "  (10,000 alone: ${t10k[*]} s; first 10,000 of 1,000,000: ${t1m[*]} s; ratio $(ratio "$a" "$b"))" >&2
  fi
fi

if wanted queue_restore_1m_vs_find; then
  restores=()
  for _ in $(seq 1 "$RUNS"); do
    home="$(make_home 1)"
    start_app "$home" "$TREE"
    wait_idle "$home"
    # Every row is in the database before the program is closed.
    for _ in $(seq 1 600); do
      n="$(rows_on_disk "$home/state/Brindlemoor/queue.sqlite")"
      [ "$n" -ge 1000000 ] && break
      sleep 0.2
    done
    stop_app "$APP_PID"
    time_start "$home"
    restores+=("$START_S")
    stop_app "$APP_PID"
    rm -rf "$home"
  done
  r="$(printf '%s\n' "${restores[@]}" | median)"
  echo "queue_restore_1m_vs_find: $(ratio "$r" "$FIND_S")"
  echo "  (start to idle with 1,000,000 rows kept: ${restores[*]} s; find ${FIND_S}s)" >&2
fi

if wanted upload_1k_small_files_keeplist_vs_off; then
  make_tree "$WORK/small1k" 1000 1
  sync
  on=() off=()
  run_upload 1 "$WORK/small1k" 1000 >/dev/null  # untimed warm-up
  for i in $(seq 1 "$((RUNS * 2 - 1))"); do
    if [ $((i % 2)) -eq 1 ]; then
      on+=("$(run_upload 1 "$WORK/small1k" 1000)")
      off+=("$(run_upload 0 "$WORK/small1k" 1000)")
    else
      off+=("$(run_upload 0 "$WORK/small1k" 1000)")
      on+=("$(run_upload 1 "$WORK/small1k" 1000)")
    fi
  done
  a="$(printf '%s\n' "${on[@]}" | median)"; b="$(printf '%s\n' "${off[@]}" | median)"
  echo "upload_1k_small_files_keeplist_vs_off: $(ratio "$a" "$b")"
  echo "  (KeepList on: ${on[*]} s; off: ${off[*]} s)" >&2
fi
