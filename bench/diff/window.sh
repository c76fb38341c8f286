#!/usr/bin/env bash
# Line difference of the bench pairs in the real window (by hand). BUILD_DIR as for
# scripts/e2e.sh; give several build folders to run them one after the other (e.g. a
# build of the old code first): the last one's figures beside the first's, ratios last.
#   bench/diff/window.sh [build-dir ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -gt 0 ] || set -- "${BUILD_DIR:-build}"
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
n=0
for dir in "$@"; do
  echo "== $dir"
  n=$((n + 1))
  BUILD_DIR=$dir HFX_BENCH_OUT=$tables/$n.json HFX_E2E_FILES=bench/diff/window.bench.mjs bash scripts/e2e.sh 2>&1 |
    grep '^# \|^not ok\|error:\|^[a-j]: \|^case ' || true
done
node bench/builds.mjs $(ls "$tables"/*.json 2>/dev/null | sort -V)
