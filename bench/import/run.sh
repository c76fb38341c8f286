#!/usr/bin/env bash
# Project import benchmark (by hand): folders of growing size through the real
# dialog, against curl. BUILD_DIR as for scripts/e2e.sh; give several build
# folders to compare them (e.g. a build of the old code first):
#   HFX_BENCH_SIZES="50 100 200" bench/import/run.sh [build-dir ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -gt 0 ] || set -- "${BUILD_DIR:-build}"
for dir in "$@"; do
  echo "== $dir"
  BUILD_DIR=$dir HFX_E2E_FILES=bench/import/import.bench.mjs bash scripts/e2e.sh 2>&1 | grep '^# [0-9]\|^# .*  \|^not ok\|error:'
done
