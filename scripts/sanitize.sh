#!/usr/bin/env bash
# Builds the native test programs with AddressSanitizer and
# UndefinedBehaviorSanitizer (the CMake preset "sanitize", into build-sanitize/;
# a compiler warning fails it) and runs them with CTest: the first memory fault,
# leak or undefined behaviour fails the run. These are all the unit tests (the
# menu's under Xvfb included); the tests labelled "program" (the whole program
# under Xvfb, the install check) run in the normal build only.
# Reads the web document from dist/, which scripts/build.sh makes.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f dist/index.html ] || npm run build --silent
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --parallel "${JOBS:-$(nproc)}"
ctest --preset sanitize --parallel "$(nproc)"
