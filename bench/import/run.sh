#!/usr/bin/env bash
# Project import benchmark (by hand): folders of growing size through the real
# dialog, against curl. BUILD_DIR as for scripts/e2e.sh; give several build
# folders to compare them (a build of the old code first; the last is set beside it):
#   HFX_BENCH_SIZES="50 100 200" bench/import/run.sh [build-dir ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -gt 0 ] || set -- "${BUILD_DIR:-build}"
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
n=0
for dir in "$@"; do
  echo "== $dir"
  n=$((n + 1))
  BUILD_DIR=$dir HFX_BENCH_OUT=$tables/$n.json HFX_E2E_FILES=bench/import/import.bench.mjs bash scripts/e2e.sh 2>&1 |
    grep '^# [0-9]\|^# .*  \|^not ok\|error:' || true
done
# With several builds: the last one's figures beside the first's, ratios last.
node bench/builds.mjs $(ls "$tables"/*.json 2>/dev/null | sort -V)
