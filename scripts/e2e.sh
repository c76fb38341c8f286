#!/usr/bin/env bash
# End-to-end tests in the real window. Starts a virtual display, a private
# D-Bus session with an unlocked keyring, WebKitWebDriver and the automation
# build of the application with a fresh home folder, then runs e2e/*.test.mjs.
#   BUILD_DIR   build folder holding host/ and devservice/ (default: build)
#   E2E_FILTER  run only test files whose name contains this text
#   E2E_JOBS    run this many such sessions at once (default 1), each with a network,
#               display, bus, keyring, driver and home folder of its own: each session
#               takes the next file of one shared list whenever it has finished one
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${E2E_JOBS:-1}" -gt 1 ] && [ -z "${HFX_E2E_QUEUE:-}" ]; then
  files=()
  if [ -n "${HFX_E2E_FILES:-}" ]; then
    # shellcheck disable=SC2206
    files=($HFX_E2E_FILES)
  else
    for f in e2e/*.test.mjs; do
      case $f in *"${E2E_FILTER:-}"*) files+=("$f") ;; esac
    done
  fi
  queue=$(mktemp -d /tmp/hfx-e2e-queue-XXXXXX)
  trap 'rm -rf "$queue"' EXIT
  # The longest files first (as measured), so that no session is left with one at the end.
  longest=(e2e/outage-window.test.mjs e2e/keyboard-dialogs.test.mjs e2e/silent.test.mjs e2e/readable.test.mjs
    e2e/keyboard-import.test.mjs e2e/outage.test.mjs e2e/window.test.mjs e2e/floor.test.mjs e2e/narrow.test.mjs
    e2e/instance.test.mjs e2e/drift-window.test.mjs e2e/signin.test.mjs e2e/commits.test.mjs e2e/service.test.mjs
    e2e/diff-window.test.mjs e2e/frame.test.mjs e2e/machine.test.mjs)
  for f in "${longest[@]}" "${files[@]}"; do
    if [[ " ${files[*]} " == *" $f "* ]]; then echo "$f"; fi
  done | awk '!seen[$0]++' >"$queue/files"
  pids=()
  began=$(date +%s)
  for i in $(seq 1 "$E2E_JOBS"); do
    (
      rc=0
      HFX_E2E_QUEUE=$queue/files HFX_E2E_DISPLAY_FROM=$((90 + 30 * i)) bash "$0" >"$queue/session$i.log" 2>&1 || rc=$?
      echo "session $i ended after $(($(date +%s) - began)) s" >>"$queue/ends"
      exit $rc
    ) &
    pids+=("$!")
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  for i in $(seq 1 "$E2E_JOBS"); do
    echo "== end-to-end session $i of $E2E_JOBS"
    cat "$queue/session$i.log"
  done
  touch "$queue/passed" "$queue/failed"
  passed=$(wc -l <"$queue/passed")
  failed=$(wc -l <"$queue/failed")
  sed 's/^/failed: /' "$queue/failed"
  echo "seconds per file (the longest first):"
  sort -k2,2nr "$queue/passed" "$queue/failed" | awk '{printf "  %4d %s\n", $2, $1}'
  [ "$failed" -eq 0 ] || status=1
  [ "$((passed + failed))" -eq "${#files[@]}" ] || { echo "e2e: only $((passed + failed)) of ${#files[@]} files ran"; status=1; }
  cat "$queue/ends"
  echo "end-to-end files: $passed passed, $failed failed"
  exit $status
fi

# Each run gets a network of its own (loopback only), so that several runs on
# one machine can all use localhost:3000, the only development-service address
# the application's URL scope admits. Nothing in a run needs the outside network.
if [ -z "${HFX_E2E_NETNS:-}" ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare --net true 2>/dev/null; then
  export HFX_E2E_NETNS=1
  exec unshare --net -- bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi
root=$PWD
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

export HFX_APP=$build/host/harbourfox-desktop-automation
export HFX_DEVSERVICE=$build/devservice/harbourfox-devservice
# The product build itself, for the paths only a real window shows (pickers):
# driven by xdotool, since it reads no command line and allows no automation.
export HFX_PRODUCT_APP=$build/host/harbourfox-desktop
if [ ! -x "$HFX_APP" ]; then
  echo "e2e: $HFX_APP is missing; build it first (scripts/build.sh)" >&2
  exit 1
fi
for tool in Xvfb dbus-run-session gnome-keyring-daemon WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hfx-e2e-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses (each of several sessions looks in a range of its own).
display=
from=${HFX_E2E_DISPLAY_FROM:-90}
for n in $(seq "$from" $((from + 29))); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "e2e: no free display" >&2; exit 1; }
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
export DISPLAY=":$display"

# A fresh user: nothing of the machine's own home, keyring or caches is used.
export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No accessibility bus: it only adds daemons and noise under the private session.
export NO_AT_BRIDGE=1
export HFX_E2E_WORK=$work
export HFX_E2E_ROOT=$root

dbus-run-session -- bash "$root/e2e/session.sh"
