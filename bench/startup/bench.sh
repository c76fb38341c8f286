#!/usr/bin/env bash
# Start-up benchmark, run by hand: exec -> the drawn sign-in form, and the idle
# PSS summed over a program and the WebKit processes it starts, for one or more
# builds of harbourfox-desktop and WebKitGTK's MiniBrowser showing the same
# built page (served over loopback HTTP). All under one Xvfb, one session bus
# and one unlocked keyring, alternated round by round.
#   bench/startup/bench.sh [runs=21] [build-dir[:dist-dir] ...]
# A build folder holds host/harbourfox-desktop (a program's path works too); the
# page MiniBrowser shows beside it is dist-dir (default dist/). Give the build
# of the old code first to compare: the last build is set beside the first.
# See README.md beside this file for what is measured.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
runs=${1:-21}
shift || true
[ $# -gt 0 ] || set -- build

if [ -z "${HF_BENCH_INNER:-}" ]; then
  exec env HF_BENCH_INNER=1 NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    dbus-run-session -- bash "$0" "$runs" "$@"
fi

# The page's size in the program's window; MiniBrowser's page gets the same.
page_w=1280 page_h=800
minibrowser=$(dpkg -L libwebkit2gtk-4.1-0 | grep -m1 '/MiniBrowser$')
work=$(mktemp -d)
servers=()
trap 'for s in "${servers[@]}"; do kill "$s" 2>/dev/null; done; rm -rf "$work"' EXIT

cc -O2 -o "$work/watch" bench/startup/watch.c -lX11
cc -O2 -shared -fPIC -o "$work/size.so" bench/startup/size.c $(pkg-config --cflags --libs gtk+-3.0) -ldl
# A keyring as on a desktop: the program reads its session token there before the form.
echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null

# The programs: name, command, page shown beside it.
names=() programs=() dists=()
for arg in "$@"; do
  build=${arg%%:*}
  dist=$root/dist
  [ "$build" != "$arg" ] && dist=$(realpath "${arg#*:}")
  program=$build
  [ -d "$build" ] && program=$build/host/harbourfox-desktop
  [ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
  names+=("$(basename "$(realpath "$build")")#${#names[@]}")
  programs+=("$(realpath "$program")")
  dists+=("$dist")
done
# One HTTP server and one MiniBrowser entry per distinct page.
declare -A peer_of=() url_of=() dist_of=()
peers=()
for dist in "${dists[@]}"; do
  [ -n "${peer_of[$dist]:-}" ] && continue
  port=$((20000 + RANDOM % 20000))
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dist" >/dev/null 2>&1 &
  servers+=($!)
  peer_of[$dist]="MiniBrowser#${#peers[@]}"
  url_of[${peer_of[$dist]}]="http://127.0.0.1:$port/index.html"
  dist_of[${peer_of[$dist]}]=$dist
  peers+=("${peer_of[$dist]}")
done
sleep 0.5

# The window of pid $1 that is large enough for the page (a browser may show a
# small one first).
window_of() {
  local wid width height
  for _ in $(seq 1 4000); do
    for wid in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')" || continue
      if [ "${WIDTH:-0}" -ge "$page_w" ] && [ "${HEIGHT:-0}" -ge "$page_h" ]; then
        echo "$wid $HEIGHT"
        return
      fi
    done
    sleep 0.005
  done
}

descendants() {
  echo "$1"
  for child in $(pgrep -P "$1" || true); do descendants "$child"; done
}

pss_kb() {
  local total=0 kb
  for p in $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

stop() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null || true; }

# MiniBrowser draws a toolbar above its page: its height, from a red page.
HF_BENCH_WIDTH=$page_w HF_BENCH_HEIGHT=$page_h LD_PRELOAD=$work/size.so HOME=$work/calibrate \
  "$minibrowser" 'data:text/html,<body style="background:%23f00">' >/dev/null 2>&1 &
pid=$!
read -r wid _ < <(window_of "$pid")
toolbar=$("$work/watch" top "$wid" 100 400 400) || { echo "MiniBrowser's page never showed" >&2; exit 1; }
stop "$pid"
mini_env=(env HF_BENCH_WIDTH=$page_w HF_BENCH_HEIGHT=$((page_h + toolbar)) LD_PRELOAD=$work/size.so
  WEBKIT_DISABLE_COMPOSITING_MODE=1 "$minibrowser")

# Starts one with a fresh home; sets pid, wid and the page area's x and y in the
# window (the bottom of it) once the window shows.
launch() {
  local who=$1 height
  rm -rf "$work/home"; mkdir -p "$work/home"
  case $who in
    MiniBrowser*) HOME=$work/home "${mini_env[@]}" "${url_of[$who]}" >"$work/log" 2>&1 & ;;
    *) HOME=$work/home "${programs[${who##*#}]}" >"$work/log" 2>&1 & ;;
  esac
  pid=$!
  read -r wid height < <(window_of "$pid")
  x=0 y=$((height - page_h))
}

# What each one's drawn sign-in form looks like: the page area once it has not
# changed for 2 s (no matter how long that takes), taken once before the rounds.
for who in "${names[@]}" "${peers[@]}"; do
  launch "$who"
  if ! "$work/watch" settle "$wid" "$x" "$y" "$page_w" "$page_h" "$work/$who.ppm" 60000; then
    echo "$who: the page never settled" >&2; exit 1
  fi
  stop "$pid"
  [ -n "${HF_BENCH_KEEP:-}" ] && convert "$work/$who.ppm" "$HF_BENCH_KEEP/${who%%#*}-${who##*#}.png"
done

# One start: prints "<ms from exec to the drawn form> <PSS in kB 3 s after it>".
measure() {
  local who=$1 start at
  start=$(date +%s%N)
  launch "$who"
  if at=$("$work/watch" match "$wid" "$x" "$y" "$page_w" "$page_h" "$work/$who.ppm" 60000); then
    sleep 3
    echo "$(( (at - start) / 1000000 )) $(pss_kb "$pid")"
  else
    echo "NA $(pss_kb "$pid")"
  fi
  stop "$pid"
}

everyone=("${names[@]}" "${peers[@]}")
for who in "${everyone[@]}"; do : >"$work/$who.txt"; done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); MiniBrowser's toolbar: ${toolbar} px" >&2
for i in $(seq 1 "$runs"); do
  # The order turns each round, so that no one always follows the same other.
  line="round $i:"
  n=${#everyone[@]}
  for k in $(seq 0 $((n - 1))); do
    who=${everyone[$(( (i + k) % n ))]}
    measure "$who" >>"$work/$who.txt"
    line+="  ${who%%#*} $(tail -1 "$work/$who.txt")"
  done
  echo "$line  (load $(cut -d' ' -f1 /proc/loadavg))" >&2
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "NA"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
col() { awk -v c="$2" '$c != "NA" {print $c}' "$work/$1.txt"; }
# The ratio of each round's pair (one program against its MiniBrowser in the same round).
round_ratios() {
  paste -d' ' "$work/$1.txt" "$work/$2.txt" | awk -v c="$3" '$c != "NA" && $(c+2) != "NA" && $(c+2) > 0 {print $c / $(c+2)}'
}

printf '\n%-24s %9s %9s %22s %22s\n' "" "form ms" "PSS MB" "form / MiniBrowser" "PSS / MiniBrowser"
for k in "${!names[@]}"; do
  who=${names[$k]} peer=${peer_of[${dists[$k]}]}
  missed=$(awk '$1 == "NA"' "$work/$who.txt" | wc -l)
  [ "$missed" -gt 0 ] && echo "$who: $missed of $runs runs never showed the form; their time is left out" >&2
  printf '%-24s %9s %9.0f %22s %22s\n' "${programs[$k]#"$root"/}" "$(col "$who" 1 | median)" \
    "$(col "$who" 2 | median | awk '{print $1 / 1024}')" \
    "$(round_ratios "$who" "$peer" 1 | median | awk '{printf "%.2f", $1}')" \
    "$(round_ratios "$who" "$peer" 2 | median | awk '{printf "%.2f", $1}')"
done
for peer in "${peers[@]}"; do
  printf '%-24s %9s %9.0f\n' "MiniBrowser ${dist_of[$peer]#"$root"/}" "$(col "$peer" 1 | median)" \
    "$(col "$peer" 2 | median | awk '{print $1 / 1024}')"
done
echo "(ratios: the median of the rounds' own ratios, each program against MiniBrowser on its page in the same round)"
if [ ${#names[@]} -gt 1 ]; then
  first=${names[0]} last=${names[-1]}
  echo "after / before (${programs[-1]#"$root"/} / ${programs[0]#"$root"/}, median of rounds):" \
    "form $(round_ratios "$last" "$first" 1 | median | awk '{printf "%.2f", $1}')," \
    "PSS $(round_ratios "$last" "$first" 2 | median | awk '{printf "%.2f", $1}')"
fi
