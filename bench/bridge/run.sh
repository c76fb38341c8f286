#!/usr/bin/env bash
# Bridge benchmark (by hand): BUILD_DIR as for scripts/e2e.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
HFX_E2E_FILES=bench/bridge/bridge.bench.mjs exec bash scripts/e2e.sh
