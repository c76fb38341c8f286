#!/usr/bin/env bash
# Builds everything and runs every test: lint (ESLint, the C++ format check),
# native (CTest; then again under the sanitizers, scripts/sanitize.sh), web
# (Vitest) and the end-to-end tests of the real window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
bash scripts/build.sh

status=0
echo "== lint"
npm run --silent lint || status=1
echo "== native tests"
(cd build && ctest --output-on-failure --parallel "$(nproc)") || status=1
echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
started=$SECONDS
bash scripts/sanitize.sh || status=1
echo "(sanitizer build and run: $((SECONDS - started)) s)"
echo "== web tests"
npx vitest run || status=1
echo "== end-to-end tests"
# Three windows at once where the machine has the cores for them (each session is a
# program, its web process, a driver and a development service).
E2E_JOBS=${E2E_JOBS:-$(($(nproc) >= 6 ? 3 : 1))} bash scripts/e2e.sh || status=1
exit $status
