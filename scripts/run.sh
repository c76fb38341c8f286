#!/usr/bin/env bash
# Installs what is missing, builds everything, starts the local development
# service on http://localhost:3000 with its demonstration data and opens the
# program against it. Closing the window stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
bash scripts/build.sh

state="${XDG_STATE_HOME:-$HOME/.local/state}/harbourfox-devservice"
mkdir -p "$state"
build/devservice/harbourfox-devservice --listen 127.0.0.1:3000 --db "$state/demo.sqlite" --demo &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT

# Wait until the service answers before the window opens, so the first
# session check does not read it as offline.
for _ in $(seq 1 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then break; fi
  kill -0 "$service" 2>/dev/null || { echo "run: the development service did not start" >&2; exit 1; }
  sleep 0.1
done

# A first run points the program at the development service, as if the user
# had typed its address on the sign-in screen. An existing store file is the
# user's and is left alone.
data_home="${XDG_DATA_HOME:-$HOME/.local/share}/com.harbourfox.desktop"
if [ ! -e "$data_home/auth.json" ]; then
  mkdir -p "$data_home"
  printf '{\n  "apiBaseUrl": "http://localhost:3000"\n}' >"$data_home/auth.json"
fi

echo "run: development service on http://localhost:3000; sign in with a demo account"
status=0
build/host/harbourfox-desktop || status=$?
exit $status
