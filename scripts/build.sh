#!/usr/bin/env bash
# Builds the web document, the generated context, the program, the development
# service and the tests into build/. JOBS caps the parallel compile jobs. Arguments go
# to CMake: scripts/test.sh passes -DHARBOURFOX_UNIT_TESTS=OFF (the unit-test programs
# are built in its sanitizer build) and -DCMAKE_UNITY_BUILD=ON (several sources to a
# compile, fewer processor seconds for a fresh build), which a plain run turns back
# off: a source compiled alone shows a missing include, and an edit recompiles one file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOURFOX_UNIT_TESTS=ON -DCMAKE_UNITY_BUILD=OFF "$@" >/dev/null
cmake --build build --parallel "${JOBS:-$(nproc)}"
