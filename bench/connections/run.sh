#!/usr/bin/env bash
# Connection reuse bench (by hand): the desktop's HTTP client against curl
# reusing one connection, over TLS with 20 ms of round trip.
#   bench/connections/run.sh [build-dir ...]
# Give a build of the old code first to see before and after: the last build's
# figures are set beside the first's, ratios last. BUILD_DIR (default build/)
# when no folder is given. Needs a network namespace of its own (unshare).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -gt 0 ] || set -- "${BUILD_DIR:-build}"
rounds=${HFX_BENCH_ROUNDS:-5}

if [ -z "${HFX_BENCH_NETNS:-}" ]; then
  # A private loopback: the added delay touches nothing but this bench.
  exec unshare --net -- env HFX_BENCH_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
# 10 ms each way: 20 ms of round trip; by the harness's relay where the kernel has no netem.
relay_ms=0
if ! tc qdisc add dev lo root netem delay 10ms 2>/dev/null; then
  echo "no netem here: a relay adds the delay"
  relay_ms=10
fi
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

n=0
for dir in "$@"; do
  n=$((n + 1))
  # Built against the sources of that build, so that an old build is measured with its own headers.
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")
  g++ -std=c++20 -O2 bench/connections/connections.cpp -I"$src/shell/include" -I"$src/shell/src" -o "$work/bench-$n" \
    "$dir/shell/libshell_core.a" $(pkg-config --cflags --libs cpp-httplib libcurl libbrotlidec gio-2.0 openssl) -lpthread
done
# Rounds alternate between the builds, so that a change in the machine's load falls on all of them.
for round in $(seq 1 "$rounds"); do
  n=0
  for dir in "$@"; do
    n=$((n + 1))
    echo "== round $round: $dir"
    HFX_BENCH_BUILD=$dir HFX_BENCH_OUT=$work/$n-$round.json "$work/bench-$n" "$work/cert.pem" "$work/key.pem" 1 "$relay_ms"
  done
done
# Per build, the median of each figure over the rounds.
n=0
for dir in "$@"; do
  n=$((n + 1))
  OUT=$work/$n.json node -e '
    const fs = require("fs");
    const runs = process.argv.slice(1).map((f) => JSON.parse(fs.readFileSync(f, "utf8")));
    const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const rows = runs[0].rows.map((row, r) => [row[0], ...row.slice(1).map((_, c) => median(runs.map((x) => x.rows[r][c + 1])))]);
    fs.writeFileSync(process.env.OUT, JSON.stringify({ build: runs[0].build, columns: runs[0].columns, rows }));
    console.log(`${runs[0].build} (medians of ${runs.length} rounds)`);
    for (const [name, ours, curl, ratio] of rows) console.log(`  ${name.padEnd(24)} ours ${ours.toFixed(1)} ms, curl ${curl.toFixed(1)} ms, ours/curl ${ratio.toFixed(2)}x`);
  ' $(ls "$work"/$n-*.json)
done
node bench/builds.mjs $(ls "$work"/[0-9].json "$work"/[0-9][0-9].json 2>/dev/null | sort -V)
