#!/usr/bin/env bash
# Development-service load bench (by hand): bench/devservice/run.sh [SERVICE_BINARY ...]
# The binary defaults to the one in BUILD_DIR (build/). Give several (the old one first) to
# see them side by side: the last one's figures beside the first's, ratios last. Run it on a
# quiet machine: the figures move with the load of other processes.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${BUILD_DIR:-build}
[ $# -gt 0 ] || set -- "$build_dir/devservice/harbourfox-devservice"
out=$build_dir/bench/devservice-load
mkdir -p "$(dirname "$out")"
if [[ ! -x $out || bench/devservice/load.cpp -nt $out ]]; then
  g++ -std=c++20 -O2 bench/devservice/load.cpp -o "$out" $(pkg-config --cflags --libs cpp-httplib) -lpthread
fi
email=$(node -p 'require("./host/settings.json").demoAccountEmails[0]')
password=$(node -p 'require("./host/settings.json").demoPassword')
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
n=0
for binary in "$@"; do
  n=$((n + 1))
  echo "== $binary"
  HFX_BENCH_OUT=$tables/$n.json "$out" "$binary" "$email" "$password"
done
node bench/builds.mjs $(ls "$tables"/*.json | sort -V)
