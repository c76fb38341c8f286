#!/usr/bin/env bash
# Start-up with too few threads left: the program, run as an unprivileged user
# under a low process limit, ends with status 101 and names what could not
# start, whichever of its own threads that is. Needs root (to change user).
#   thread_limit.sh <path to harbourfox-desktop>
set -euo pipefail
bin=$(realpath "$1")

if [ "$(id -u)" -ne 0 ]; then
  echo "thread_limit: needs root to run the program as another user; skipped"
  exit 77
fi
if [ -z "${HF_LIMIT_INNER:-}" ]; then
  # The program gets as far as the display before its worker threads start;
  # the server admits any client, since the user cannot read root's cookie.
  exec env HF_LIMIT_INNER=1 xvfb-run -a -s "-ac -nolisten tcp" bash "$0" "$bin"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$bin" "$work/app"
mkdir -m 777 "$work/home"

# A user id no process runs as, so that the limit counts only the program's threads.
uid=
for _ in $(seq 1 50); do
  candidate=$((60000 + RANDOM % 5000))
  if ! pgrep -U "$candidate" >/dev/null; then uid=$candidate; break; fi
done
[ -n "$uid" ] || { echo "thread_limit: no unused user id found" >&2; exit 1; }

# Limit (threads of the user, the library's own allocator thread among them)
# and what fails first under it.
cases=(
  "2|error while registering the native services: unable to start the store's save thread"
  "3|unable to create thread with 8MiB stack"
  "4|error while running harbourFox application: unable to start the shell's worker threads"
)
failed=0
for entry in "${cases[@]}"; do
  limit=${entry%%|*}
  expected="thread 'main' failed: ${entry#*|}"
  status=0
  HOME="$work/home" XDG_DATA_HOME= XDG_CACHE_HOME= NO_AT_BRIDGE=1 timeout 30 \
    prlimit --nproc="$limit" setpriv --reuid="$uid" --regid="$uid" --clear-groups "$work/app" \
    >"$work/out.log" 2>&1 || status=$?
  if [ "$status" -ne 101 ] || ! grep -qF "$expected" "$work/out.log"; then
    echo "thread_limit: with $limit threads: status $status, expected 101 and \"$expected\"" >&2
    cat "$work/out.log" >&2
    failed=1
  else
    echo "thread_limit: with $limit threads: status 101, $(head -1 "$work/out.log")"
  fi
done
exit $failed
