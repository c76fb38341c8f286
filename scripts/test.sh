#!/usr/bin/env bash
# Builds everything and runs every test: lint (ESLint, the C++ format check),
# the unit-test programs under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh), the tests of the whole program, of GTK under Xvfb and of
# the install (CTest in build/), web (Vitest) and the end-to-end tests of the real
# window.
#
# Phases that leave the machine's cores idle run side by side: the lint and the start
# of the sanitizer build beside the product build; then the end-to-end sessions and the
# program tests, which mostly wait on windows, beside the rest of the sanitizer build
# and run and Vitest, which get the processor time left over (they run at a lower
# priority, so that neither the product build nor a window waits on them). Each phase
# writes a log of its own (build/test-logs/), printed whole under the phase's name when
# it ends; the run fails when any phase fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
declare -A pids started
status=0

# start NAME COMMAND...: runs the command in the background, its output in NAME's log.
start() {
  local name=$1
  shift
  started[$name]=$(date +%s)
  (
    rc=0
    ("$@") || rc=$?
    date +%s >"$logs/$name.end"
    exit $rc
  ) >"$logs/$name.log" 2>&1 &
  pids[$name]=$!
}
# finish NAME: waits for the phase and prints its log; 1 when it failed.
finish() {
  local name=$1 rc=0 took
  wait "${pids[$name]}" || rc=$?
  took=$(($(cat "$logs/$name.end") - ${started[$name]}))
  echo "== $name: $([ "$rc" = 0 ] && echo passed || echo "FAILED (status $rc)") in $took s"
  cat "$logs/$name.log"
  echo "== end of $name"
  echo "$name $rc $took" >>"$logs/summary"
  return "$rc"
}
skip() {
  echo "== $1: not run, the build failed"
  echo "$1 skipped -" >>"$logs/summary"
}

lint() { npm run --silent lint; }
# The product, the development service and the generator; the unit-test programs are
# built in the sanitizer build only. Each target compiles its sources eight to a unit
# (a unity build; a plain scripts/build.sh compiles each source alone).
build() { bash scripts/build.sh -DHARBOURFOX_UNIT_TESTS=OFF -DCMAKE_UNITY_BUILD=ON; }
program_tests() { cd build && ctest --output-on-failure --parallel "$(nproc)" --label-regex '^program$'; }
# The sanitizer build starts beside the product build with what does not need the web
# document (the test programs but the host's, the generator, the GTK backend), at a lower
# priority (it takes the cores the product build leaves idle); the rest waits for dist/,
# which the product build writes.
sanitize() {
  cmake --preset sanitize >/dev/null &&
    nice -n 10 cmake --build build-sanitize --parallel "$(nproc)" \
      --target shell_tests tools_tests devservice_tests gen_context shell_gtk &&
    until [ -e "$logs/build.end" ]; do sleep 1; done &&
    nice -n 10 bash scripts/sanitize.sh
}
web_tests() { nice -n 10 npx vitest run; }
# Six windows at once on eight cores, three on six (each session is a program, its web
# process, a driver and a development service). The sessions mostly wait (on windows, on
# the connectivity probe's minute, on the HTTP client's stall limit): on 8 cores six of
# them used 2.6-2.7 processor cores and ended within 10 s of each other, 185-221 s for the
# phase against 236 s with four, under a load of 15-21 from other work; their processor
# time hardly depends on how many run at once, so the lower-priority sanitizer build beside
# them gets about as much in all.
e2e() { E2E_JOBS=${E2E_JOBS:-$(($(nproc) >= 8 ? 6 : $(nproc) >= 6 ? 3 : 1))} bash scripts/e2e.sh; }

start build build
start lint lint
start sanitize sanitize
built=0
finish build && built=1 || status=1
if [ "$built" = 1 ]; then
  start e2e e2e
  start program_tests program_tests
fi
start web_tests web_tests
finish lint || status=1
for phase in sanitize web_tests; do finish "$phase" || status=1; done
if [ "$built" = 1 ]; then
  for phase in program_tests e2e; do finish "$phase" || status=1; done
else
  skip program_tests
  skip e2e
fi

echo "== summary (status 0 is a pass; the phases overlap)"
while read -r name rc secs; do printf '%-14s status %-8s %5s s\n' "$name" "$rc" "$secs"; done <"$logs/summary"
echo "== all phases: $SECONDS s, $([ "$status" = 0 ] && echo passed || echo FAILED)"
exit $status
