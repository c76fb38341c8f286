#!/usr/bin/env bash
# Inside the private D-Bus session of scripts/e2e.sh: unlock a keyring, start
# the driver and run the test files one after another.
set -euo pipefail
cd "$HFX_E2E_ROOT"

eval "$(echo -n e2e-keyring | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" --host=127.0.0.1 >"$HFX_E2E_WORK/driver.log" 2>&1 &
driver=$!
trap 'kill $driver 2>/dev/null || true; wait $driver 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" && break
  sleep 0.1
done
export HFX_DRIVER_PORT=$port

if [ -n "${HFX_E2E_QUEUE:-}" ]; then
  # One of several sessions (E2E_JOBS): the next file of the shared list until none is left.
  next_file() {
    flock "$HFX_E2E_QUEUE.lock" bash -c 'f=$(head -n 1 "$1") && [ -n "$f" ] && sed -i 1d "$1" && echo "$f"' _ "$HFX_E2E_QUEUE"
  }
  status=0
  while f=$(next_file); do
    echo "== $f"
    began=$SECONDS
    if node --test --test-concurrency=1 "$f"; then
      echo "$f $((SECONDS - began))" >>"$(dirname "$HFX_E2E_QUEUE")/passed"
    else
      echo "$f $((SECONDS - began))" >>"$(dirname "$HFX_E2E_QUEUE")/failed"
      status=1
    fi
  done
  exit $status
fi

files=()
if [ -n "${HFX_E2E_FILES:-}" ]; then
  # shellcheck disable=SC2206
  files=($HFX_E2E_FILES)
else
  for f in e2e/*.test.mjs; do
    case $f in *"${E2E_FILTER:-}"*) files+=("$f") ;; esac
  done
fi
node --test --test-concurrency=1 "${files[@]}"
