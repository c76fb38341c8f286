#!/usr/bin/env bash
# Compile time of the generated grants source (by hand): the file that the
# generator of an old revision writes beside the one the current tree writes,
# for the same capability files, each compiled with the build's flags for it
# (-O2 -g -DNDEBUG, C++20), no compiler cache. Rounds alternate; medians and
# the ratio (new / old) last.
#   bench/grants/run.sh [old revision] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
old=${1:-24911e5}
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The generator's grants code of each side, driven by one small main.
mkdir -p "$work/old" "$work/new"
git show "$old:tools/grants_gen.hpp" >"$work/old/grants_gen.hpp"
git show "$old:tools/grants_gen.cpp" >"$work/old/grants_gen.cpp"
cp tools/grants_gen.hpp tools/grants_gen.cpp "$work/new/"
for side in old new; do
  g++ -std=c++20 -O1 -I"$work/$side" bench/grants/emit.cpp "$work/$side/grants_gen.cpp" -o "$work/$side/emit"
  "$work/$side/emit" host/capabilities host/settings.json >"$work/$side/grants.cpp"
done

flags=(-std=c++20 -O2 -g -DNDEBUG -Ishell/include $(pkg-config --cflags nlohmann_json 2>/dev/null || true))
declare -A times
for round in $(seq 1 "$rounds"); do
  for side in old new; do
    start=$(date +%s%N)
    g++ "${flags[@]}" -c "$work/$side/grants.cpp" -o "$work/$side/grants.o"
    times[$side]+="$(( ($(date +%s%N) - start) / 1000000 )) "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_old=$(median "${times[old]}")
m_new=$(median "${times[new]}")
echo "old ($old): $(wc -l <"$work/old/grants.cpp") lines, compile ms: ${times[old]}"
echo "new: $(wc -l <"$work/new/grants.cpp") lines, compile ms: ${times[new]}"
echo "median compile: old $m_old ms, new $m_new ms, ratio new/old $(awk -v n="$m_new" -v o="$m_old" 'BEGIN {printf "%.3f", n / o}')"
