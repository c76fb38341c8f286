#!/usr/bin/env bash
# The web-view shell on its own: copies shell/ (and nothing else of the tree)
# into an empty folder, configures it as a project of its own, builds it and
# runs its tests. Proves the shell needs nothing of the product.
#   scripts/shell_alone.sh [work folder]   (default: a fresh temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
mkdir -p "$work"
rm -rf "$work/shell"
git ls-files -z shell | xargs -0 cp --parents -t "$work"
cmake -S "$work/shell" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/build" --parallel "${JOBS:-$(nproc)}"
cd "$work/build" && ctest --output-on-failure -j "${JOBS:-$(nproc)}"
