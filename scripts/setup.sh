#!/usr/bin/env bash
# Installs what is missing on a Debian machine, then the web packages from the
# lock file. Safe to run again.
#   scripts/setup.sh run    what building and running the program need (scripts/run.sh)
#   scripts/setup.sh test   that, and what the tests and the lint need (scripts/test.sh, CI)
set -euo pipefail
cd "$(dirname "$0")/.."
purpose=${1:-test}

# Building, and running the program with the local development service.
packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libsecret-1-dev libcpp-httplib-dev libsqlite3-dev
  # EGL, and the GL dispatch library's vendor interface (the shell's display-only EGL vendor).
  libegl-dev libglvnd-core-dev
  # The build compiles the tests as well.
  libgtest-dev
  # The desktop's proxy settings, read through GIO.
  glib-networking gsettings-desktop-schemas
)
case $purpose in
  run) ;;
  test)
    packages+=(
      # Windows under a virtual display, a private session bus and keyring, a
      # WebDriver, and the tools that drive and look at the windows.
      xvfb xauth dbus dbus-x11 gnome-keyring webkit2gtk-driver xdotool x11-utils imagemagick iproute2
      # The desktop entry's and the metadata's validators, the C++ formatter.
      desktop-file-utils appstream clang-format
      # The TLS peers of the HTTP client's tests and benches.
      openssl
    )
    ;;
  *)
    echo "usage: setup.sh run|test" >&2
    exit 2
    ;;
esac
# Node may come from another source than Debian (whose npm package then
# conflicts with it): only a missing command asks for Debian's.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
