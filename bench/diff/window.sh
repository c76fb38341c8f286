#!/usr/bin/env bash
# Line difference of the five bench pairs in the real window (by hand): BUILD_DIR as
# for scripts/e2e.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
HFX_E2E_FILES=bench/diff/window.bench.mjs exec bash scripts/e2e.sh
