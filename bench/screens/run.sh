#!/usr/bin/env bash
# Screens benchmark (by hand): a large plant in the development service and the
# screens timed in the real window. BUILD_DIR as for scripts/e2e.sh; give several
# build folders to alternate between them (e.g. a build of the old code first);
# HFX_BENCH_SCREENS="check-in,floor" runs only the rows whose names start so:
#   bench/screens/run.sh [build-dir ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -gt 0 ] || set -- "${BUILD_DIR:-build}"
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
for round in $(seq 1 "${HFX_BENCH_ROUNDS:-1}"); do
  n=0
  for dir in "$@"; do
    echo "== round $round: $dir (load $(load))"
    n=$((n + 1))
    BUILD_DIR=$dir HFX_BENCH_OUT=$tables/$n.json HFX_E2E_FILES=bench/screens/screens.bench.mjs bash scripts/e2e.sh 2>&1 |
      grep '^# .*:\|^# .*  \|^not ok\|error:' || true
  done
done
echo "load at the end: $(load)"
# With several builds: the last one's figures beside the first's (last round), ratios last.
node bench/builds.mjs $(ls "$tables"/*.json 2>/dev/null | sort -V)
