#!/usr/bin/env bash
# Builds the web document, the generated context, the program, the development
# service and the tests into build/. JOBS caps the parallel compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "${JOBS:-$(nproc)}"
