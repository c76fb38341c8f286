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

flags=(-std=c++20 -O2 -g -DNDEBUG -Ishell/include -Ishell/src $(pkg-config --cflags nlohmann_json 2>/dev/null || true))
# Wall time and the compiler's CPU time (user + system): on a loaded machine
# the CPU time is the steadier figure.
declare -A wall cpu
TIMEFORMAT='%3R %3U %3S'
for round in $(seq 1 "$rounds"); do
  for side in old new; do
    { time g++ "${flags[@]}" -c "$work/$side/grants.cpp" -o "$work/$side/grants.o"; } 2>"$work/time"
    read -r real user sys <"$work/time"
    wall[$side]+="$real "
    cpu[$side]+="$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.3f", u + s}') "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v n="$1" -v o="$2" 'BEGIN {printf "%.3f", n / o}'; }
for side in old new; do
  echo "$side: $(wc -l <"$work/$side/grants.cpp") lines; wall s: ${wall[$side]}; cpu s: ${cpu[$side]}"
done
echo "median wall: old $(median "${wall[old]}") s, new $(median "${wall[new]}") s, ratio new/old $(ratio "$(median "${wall[new]}")" "$(median "${wall[old]}")")"
echo "median cpu:  old $(median "${cpu[old]}") s, new $(median "${cpu[new]}") s, ratio new/old $(ratio "$(median "${cpu[new]}")" "$(median "${cpu[old]}")")"
