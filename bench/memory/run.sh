#!/usr/bin/env bash
# Memory after a large answer (by hand): BUILD_DIR as for scripts/e2e.sh,
# HFX_BENCH_MB the answer's size (default 2048).
set -euo pipefail
cd "$(dirname "$0")/../.."
HFX_E2E_FILES=bench/memory/large_answer.bench.mjs exec bash scripts/e2e.sh
