# Shared by the scripts: install what is missing (idempotently), then build.
# Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BRM_BUILD_DIR:-$ROOT/build}"
export LANG="${LANG:-C.UTF-8}"
[ "$LANG" = "C" ] || [ "$LANG" = "POSIX" ] && export LANG=C.UTF-8
export NO_AT_BRIDGE=1

BRM_PACKAGES=(
  cmake g++ make pkg-config
  libwxgtk3.2-dev libgtk-3-dev libpoco-dev libssl-dev libsecret-1-dev libgtest-dev libsqlite3-dev sqlite3
  openssl curl python3 iproute2
  xvfb xauth xdotool xclip x11-apps x11-utils imagemagick fonts-dejavu-core
  dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core python3-pyatspi
  sway wtype
  dpkg-dev lintian desktop-file-utils appstream
  locales gettext wx3.2-i18n
  clang-14 libclang-rt-14-dev
)

brm_install_deps() {
  local missing=()
  local pkg
  for pkg in "${BRM_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  brm_make_locales
}

# The German and French locales the translation tests start the program in, made when
# this runs as root and they are missing (the tests say they skipped without them).
BRM_LOCALES=(de_DE fr_FR)
brm_make_locales() {
  [ "$(id -u)" -eq 0 ] || return 0
  local loc have
  have="$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')"
  for loc in "${BRM_LOCALES[@]}"; do
    if ! echo "$have" | grep -qx "$(echo "$loc" | tr 'A-Z' 'a-z').utf8"; then
      localedef -i "$loc" -f UTF-8 "$loc.UTF-8" 2>/dev/null || echo "The locale $loc.UTF-8 could not be made."
    fi
  done
}

brm_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "${BRM_JOBS:-$(nproc)}" "$@"
}

# The checked builds, with clang: brm_checked_build KIND [TARGET...] configures and builds
# $ROOT/build-KIND, KIND being asan (address and undefined behaviour), tsan (threads)
# or fuzz (the fuzz targets, also address and undefined behaviour).
brm_checked_dir() {
  echo "${BRM_BUILD_DIR:-$ROOT/build}-$1"
}

brm_checked_build() {
  local kind="$1" dir
  shift
  dir="$(brm_checked_dir "$kind")"
  local options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14)
  case "$kind" in
    asan) options+=(-DBRM_SANITIZE=address,undefined) ;;
    tsan) options+=(-DBRM_SANITIZE=thread) ;;
    fuzz) options+=(-DBRM_SANITIZE=address,undefined -DBRM_FUZZ=ON) ;;
    *) echo "unknown build $kind" >&2; return 2 ;;
  esac
  cmake -S "$ROOT" -B "$dir" "${options[@]}" >/dev/null
  cmake --build "$dir" -j "${BRM_JOBS:-$(nproc)}" "$@"
}

# The sanitizers' settings for every process started from here on, children of
# children included: each report goes to a file of its own in the folder $1, which
# brm_sanitizer_reports reads afterwards. Suppressions: tests/sanitizers/.
# With "-" for the folder, reports go to standard error (the fuzzers print them so).
brm_sanitizer_env() {
  local reports="$1" supp="$ROOT/tests/sanitizers" log=""
  if [ "$reports" != "-" ]; then
    rm -rf "$reports"
    mkdir -p "$reports"
    # Tests start the program as another user too: its reports must get in as well.
    chmod 1777 "$reports"
    log="log_path=$reports/report:"
  fi
  export ASAN_OPTIONS="${log}detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="${log}print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
  export TSAN_OPTIONS="${log}halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
}

# Prints every report in the folder $1 (the first lines of each) and fails if there
# is one: a report of a program a test started counts even when the test passed.
brm_sanitizer_reports() {
  local reports="$1" found=0 file
  for file in "$reports"/report.*; do
    [ -s "$file" ] || continue
    # A process that closed the descriptors of the runtime's symbolizer leaves a file of
    # warnings about it alone; that is no report, but it is shown.
    if ! grep -qv 'symbolizer' "$file"; then
      echo "---- $(basename "$file"): only symbolizer warnings, no report"
      continue
    fi
    found=$((found + 1))
    echo "---- sanitizer report $(basename "$file")"
    head -n 60 "$file"
  done
  if [ "$found" -gt 0 ]; then
    echo "$found sanitizer report(s) in $reports"
    return 1
  fi
}
