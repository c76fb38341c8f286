#!/usr/bin/env bash
# CI time bench (by hand): times the phases of scripts/test.sh on fresh clones.
#   bench/ci/run.sh [REF ...]       (default: HEAD)
# Each REF is cloned from this repository into a folder of its own under
# $HFX_CI_BENCH_DIR (default /tmp/hfx-ci-bench), with ccache off, so every
# figure is a cold build as on a new CI machine. The phases are those of
# scripts/test.sh, run phase by phase for every REF in turn (A's build, then
# B's build, A's lint, B's lint, ...), so that the machine's load touches both
# alike; the load average is printed beside each figure. With two or more refs
# the last one is set beside the first, ratio last.
# Phases: setup (npm ci), build (configure + compile), lint, ctest, sanitize
# (scripts/sanitize.sh: its own build and CTest run; nothing where a ref has no such
# script), vitest, e2e; and test, the ref's whole scripts/test.sh from a clean build
# (after setup), which alone shows what running phases side by side gives.
# HFX_CI_BENCH_PHASES picks some of them (default all but test; "setup test" times
# the script as CI runs it). JOBS as in build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
[ $# -gt 0 ] || set -- HEAD
base=${HFX_CI_BENCH_DIR:-/tmp/hfx-ci-bench}
phases=${HFX_CI_BENCH_PHASES:-setup build lint ctest sanitize vitest e2e}
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

# Each phase's command, as scripts/test.sh runs it.
phase_cmd() {
  case $1 in
    setup) echo 'bash scripts/setup.sh test' ;;
    build) echo 'bash scripts/build.sh' ;;
    lint) echo 'npm run --silent lint' ;;
    ctest) echo 'cd build && ctest --output-on-failure --parallel "$(nproc)"' ;;
    sanitize) echo 'if [ -f scripts/sanitize.sh ]; then bash scripts/sanitize.sh; fi' ;;
    vitest) echo 'npx vitest run' ;;
    e2e) echo 'E2E_JOBS=${E2E_JOBS:-$(($(nproc) >= 8 ? 4 : $(nproc) >= 6 ? 3 : 1))} bash scripts/e2e.sh' ;;
    test) echo 'rm -rf build build-sanitize && bash scripts/test.sh' ;;
    *) echo "unknown phase $1" >&2; exit 2 ;;
  esac
}

refs=() dirs=()
for ref in "$@"; do
  commit=$(git rev-parse --short "$ref^{commit}")
  dir=$base/$commit
  if [ ! -d "$dir/.git" ]; then
    rm -rf "$dir"
    git clone -q --no-local "$repo" "$dir"
    git -C "$dir" checkout -q "$commit"
  fi
  rm -rf "$dir/build" "$dir/build-sanitize"
  refs+=("$ref@$commit") dirs+=("$dir")
done

load() { cut -d' ' -f1 /proc/loadavg; }
declare -A secs cpu loads
for phase in $phases; do
  for i in "${!dirs[@]}"; do
    dir=${dirs[$i]}
    log=$dir/bench-$phase.log
    before=$(load)
    rc=0
    (cd "$dir" && /usr/bin/time -f '%e %U %S' -o "$dir/bench-$phase.time" bash -c "$(phase_cmd "$phase")") \
      >"$log" 2>&1 || rc=$?
    read -r wall user sys < <(tail -n 1 "$dir/bench-$phase.time")
    secs[$i,$phase]=$wall
    cpu[$i,$phase]=$(echo "$user + $sys" | bc)
    loads[$i,$phase]="$before→$(load)"
    printf '%-8s %-24s %7.1f s  cpu %7.1f s  load %-12s %s\n' "$phase" "${refs[$i]}" "$wall" "${cpu[$i,$phase]}" \
      "${loads[$i,$phase]}" "$([ "$rc" = 0 ] && echo ok || echo "FAILED ($log)")"
  done
done

echo
# Wall time, and the processor time of everything a phase ran (user + system): the
# latter moves much less with other processes' load.
last=$((${#dirs[@]} - 1))
table() {
  local -n figures=$1
  echo "$2"
  printf '%-8s' phase
  for i in "${!refs[@]}"; do printf ' %12s' "${refs[$i]##*@}"; done
  [ "$last" -gt 0 ] && printf ' %8s' ratio
  echo
  local -A total=()
  for phase in $phases; do
    printf '%-8s' "$phase"
    for i in "${!dirs[@]}"; do
      printf ' %10.1f s' "${figures[$i,$phase]}"
      total[$i]=$(echo "${total[$i]:-0} + ${figures[$i,$phase]}" | bc)
    done
    [ "$last" -gt 0 ] && printf ' %8.2f' "$(echo "scale=4; ${figures[$last,$phase]} / ${figures[0,$phase]}" | bc)"
    echo
  done
  printf '%-8s' total
  for i in "${!dirs[@]}"; do printf ' %10.1f s' "${total[$i]}"; done
  [ "$last" -gt 0 ] && printf ' %8.2f' "$(echo "scale=4; ${total[$last]} / ${total[0]}" | bc)"
  echo
}
table secs "wall time"
echo
table cpu "processor time (user + system)"
