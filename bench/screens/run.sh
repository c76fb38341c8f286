#!/usr/bin/env bash
# Screens benchmark (by hand): a large plant in the development service and the
# screens timed in the real window. BUILD_DIR as for scripts/e2e.sh; give several
# build folders to alternate between them (e.g. a build of the old code first),
# with HFX_BENCH_ROUNDS rounds of all of them;
# HFX_BENCH_SCREENS="check-in,floor" runs only the rows whose names start so:
#   bench/screens/run.sh [build-dir ...]
exec bash "$(dirname "$0")/../builds.sh" bench/screens/screens.bench.mjs '^# .*:\|^# .*  \|^not ok\|error:' "$@"
