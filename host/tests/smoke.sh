#!/usr/bin/env bash
# Smoke test of the real program under a private X server and session bus:
# exactly one window "harbourFox" whose page is 1280 x 800 below the menu bar, a drawn page,
# and status 0 after Ctrl+W. The program is started with stray arguments and
# environment variables, which must change nothing. With "no-gl", the X server
# offers no GL at all (no GLX): nothing in the window or the page needs it.
#   smoke.sh <path to harbourfox-desktop> [no-gl]
set -euo pipefail
bin=$(realpath "$1")
server="-screen 0 1600x1000x24 -nolisten tcp"
[ "${2:-}" = no-gl ] && server+=" -extension GLX"

if [ -z "${HF_SMOKE_INNER:-}" ]; then
  exec env HF_SMOKE_INNER=1 xvfb-run -a -s "$server" dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "smoke: $*" >&2
  echo "--- program output" >&2
  cat "$work/out.log" >&2 || true
  exit 1
}

# A fresh home: the test must not see or leave user data.
mkdir -p "$work/home"
HOME="$work/home" XDG_DATA_HOME= XDG_CACHE_HOME= HARBOURFOX_URL=http://example.invalid \
  "$bin" --dev --url=http://example.invalid extra-argument >"$work/out.log" 2>&1 &
pid=$!

wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^harbourFox$' | head -1) || fail "no window appeared"
windows=$(xdotool search --onlyvisible --name '^harbourFox$' | wc -l)
[ "$windows" -eq 1 ] || fail "expected one window, found $windows"

geometry=$(xwininfo -id "$wid")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
# The page gets 1280 x 800; the menu bar sits above it, inside the window.
[ "$width" = 1280 ] && [ "$height" -gt 800 ] && [ "$height" -lt 860 ] ||
  fail "window is ${width}x${height}, expected 1280 wide and 800 plus the menu bar high"

# The page area below the menu bar must show more than one colour once drawn.
drawn=
for _ in $(seq 1 60); do
  import -window "$wid" -crop 1280x720+0+60 +repage "$work/shot.png" 2>/dev/null || true
  colours=$(convert "$work/shot.png" -format %k info: 2>/dev/null || echo 0)
  if [ "${colours:-0}" -gt 1 ]; then drawn=1; break; fi
  sleep 0.5
done
[ -n "$drawn" ] || fail "the page was not drawn"

# The About panel (first item of the first menu) shows the product mark, the blue
# squares of the window icon, rather than a missing-image mark.
about=
for _ in $(seq 1 20); do
  xdotool windowfocus --sync "$wid"
  # F10 opens the first menu with no item selected: Down selects "About".
  xdotool key --clearmodifiers F10
  sleep 1
  xdotool key Down
  sleep 0.3
  xdotool key Return
  about=$(timeout 5 xdotool search --sync --onlyvisible --name '^About harbourFox$' 2>/dev/null | head -1) || true
  [ -n "$about" ] && break
  xdotool key Escape
done
[ -n "$about" ] || fail "the About panel never opened"
marked=
for _ in $(seq 1 20); do
  import -window "$about" "$work/about.png" 2>/dev/null || true
  blue=$(convert "$work/about.png" -fuzz 15% -fill black +opaque "rgb(59,130,246)" -fill white -opaque "rgb(59,130,246)" \
    -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0)
  if [ "${blue:-0}" -gt 100 ]; then marked=1; break; fi
  sleep 0.5
done
[ -n "$marked" ] || fail "the About panel shows no product mark"
xdotool windowfocus --sync "$about"
xdotool key --clearmodifiers Escape
timeout 10 bash -c "while xdotool search --onlyvisible --name '^About harbourFox$' >/dev/null; do sleep 0.2; done" ||
  fail "the About panel did not close"

xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers ctrl+w
status=0
timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not end after Ctrl+W"
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after closing the window"
echo "smoke: one window (1280x800 page + menu bar), page drawn, closed with status 0"
