#!/usr/bin/env bash
# Runs one window bench over one or several builds (BUILD_DIR as for scripts/e2e.sh),
# HFX_BENCH_ROUNDS rounds of all of them in turn, the load average printed with
# each run; with several builds, the last one's figures of the last round beside the
# first's, ratios last (bench/builds.mjs). The benches' run.sh call it:
#   bench/builds.sh <bench file> <grep pattern of the lines to show> [build-dir ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$1
shown=$2
shift 2
[ $# -gt 0 ] || set -- "${BUILD_DIR:-build}"
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
for round in $(seq 1 "${HFX_BENCH_ROUNDS:-1}"); do
  n=0
  for dir in "$@"; do
    echo "== round $round: $dir (load $(load))"
    n=$((n + 1))
    BUILD_DIR=$dir HFX_BENCH_OUT=$tables/$n.json HFX_E2E_FILES=$bench bash scripts/e2e.sh 2>&1 | grep "$shown" || true
  done
done
echo "load at the end: $(load)"
node bench/builds.mjs $(ls "$tables"/*.json 2>/dev/null | sort -V)
