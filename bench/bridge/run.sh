#!/usr/bin/env bash
# Bridge benchmark (by hand). BUILD_DIR as for scripts/e2e.sh; give several build
# folders to alternate between them (e.g. a build of the old code first), with
# HFX_BENCH_ROUNDS rounds of all of them:
#   bench/bridge/run.sh [build-dir ...]
exec bash "$(dirname "$0")/../builds.sh" bench/bridge/bridge.bench.mjs '^# .*:\|^not ok\|error:' "$@"
