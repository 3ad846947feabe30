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
}

brm_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "${BRM_JOBS:-$(nproc)}" "$@"
}
