#!/usr/bin/env bash
# Start-up benchmark, run by hand: exec -> first paint, and idle PSS summed over
# the program and the WebKit processes it starts, for harbourfox-desktop and
# WebKitGTK's MiniBrowser showing the same built page (dist/, served over
# loopback HTTP for MiniBrowser). Both under one Xvfb and one session bus.
#   bench/startup/bench.sh [runs=7] [program=build/host/harbourfox-desktop]
# Both draw with the same acceleration policy: the program sets "never", and
# MiniBrowser gets the same through WEBKIT_DISABLE_COMPOSITING_MODE.
# First paint = the first screenshot of the page area that already shows what
# stands there once the page has settled (the sign-in form, not an interim
# "Loading..." screen): screenshots are polled (about one per 40 ms) and
# compared afterwards with the one taken at idle (a blinking caret aside).
# Idle = 5 s after start.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-7}
program=$(realpath "${2:-build/host/harbourfox-desktop}")
minibrowser=$(dpkg -L libwebkit2gtk-4.1-0 | grep -m1 '/MiniBrowser$')

if [ -z "${HF_BENCH_INNER:-}" ]; then
  exec env HF_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    dbus-run-session -- bash "$0" "$runs" "$program"
fi

work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --directory dist >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
sleep 0.5

descendants() {
  local pid=$1
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do descendants "$child"; done
}

pss_kb() {
  local total=0 kb
  for p in $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# Prints "<ms to first paint> <idle PSS in kB>" for one start.
measure() {
  local name=$1; shift
  rm -rf "$work/home" "$work/shots"; mkdir -p "$work/home" "$work/shots"
  local start=$(date +%s%N)
  HOME="$work/home" "$@" >"$work/$name.log" 2>&1 &
  local pid=$! wid="" colours=0 i=0 drawn=-1
  for _ in $(seq 1 400); do
    wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1 || true)
    [ -n "$wid" ] && break
    sleep 0.01
  done
  # Polls for 3 s after the first frame that is not blank.
  for i in $(seq 1 400); do
    if import -window "$wid" -crop 1200x600+20+80 +repage "$work/shots/$i.png" 2>/dev/null; then
      echo "$i $(( ($(date +%s%N) - start) / 1000000 ))" >>"$work/shots/times"
      if [ "$drawn" -lt 0 ]; then
        colours=$(convert "$work/shots/$i.png" -format %k info: 2>/dev/null || echo 0)
        [ "${colours:-0}" -gt 1 ] && drawn=$(( ($(date +%s%N) - start) / 1000000 ))
      elif [ $(( ($(date +%s%N) - start) / 1000000 - drawn )) -gt 3000 ]; then
        break
      fi
    fi
  done
  local waited=$(( ($(date +%s%N) - start) / 1000000000 ))
  [ "$waited" -lt 5 ] && sleep $((5 - waited))
  import -window "$wid" -crop 1200x600+20+80 +repage "$work/settled.png" 2>/dev/null || true
  # HF_BENCH_KEEP=<folder> keeps the settled screenshot of each, to see what was compared.
  [ -n "${HF_BENCH_KEEP:-}" ] && cp "$work/settled.png" "$HF_BENCH_KEEP/$name.png"
  local pss=$(pss_kb "$pid")
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  local painted=NA n t diff
  while read -r n t; do
    diff=$(compare -metric AE "$work/shots/$n.png" "$work/settled.png" null: 2>&1 || true)
    diff=${diff%% *}; diff=${diff%%.*}
    # A text caret may blink between the two: a few dozen pixels.
    if [ -n "$diff" ] && [ "$diff" -le 64 ] 2>/dev/null; then painted=$t; break; fi
  done <"$work/shots/times"
  echo "$painted $pss"
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print int((a[NR/2]+a[NR/2+1])/2)}'; }

: >"$work/host.txt"; : >"$work/mini.txt"
for i in $(seq 1 "$runs"); do
  measure host "$program" >>"$work/host.txt"
  measure mini env WEBKIT_DISABLE_COMPOSITING_MODE=1 "$minibrowser" --geometry=1280x800 "http://127.0.0.1:$port/index.html" >>"$work/mini.txt"
  echo "run $i: host $(tail -1 "$work/host.txt")  minibrowser $(tail -1 "$work/mini.txt")" >&2
done

# A run whose settled screen was never matched has no paint time: it counts for memory
# only, and the runs left out are said.
for who in host mini; do
  missed=$(awk '$1 == "NA"' "$work/$who.txt" | wc -l)
  if [ "$missed" -gt 0 ]; then echo "$who: $missed of $runs runs never matched the settled screen; their paint time is left out" >&2; fi
done
host_ms=$(awk '$1 != "NA" {print $1}' "$work/host.txt" | median); host_kb=$(awk '{print $2}' "$work/host.txt" | median)
mini_ms=$(awk '$1 != "NA" {print $1}' "$work/mini.txt" | median); mini_kb=$(awk '{print $2}' "$work/mini.txt" | median)
printf '%-20s %14s %14s\n' "" "first paint ms" "idle PSS MB"
printf '%-20s %14s %14s\n' harbourfox-desktop "$host_ms" "$((host_kb / 1024))"
printf '%-20s %14s %14s\n' MiniBrowser "$mini_ms" "$((mini_kb / 1024))"
awk -v a="$host_ms" -v b="$mini_ms" -v c="$host_kb" -v d="$mini_kb" \
  'BEGIN {printf "ratio (host / MiniBrowser): paint %s, PSS %.2f\n", (a != "" && b != "" ? sprintf("%.2f", a / b) : "none (no run matched)"), c / d}'
