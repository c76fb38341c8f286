#!/usr/bin/env bash
# The C++ sources against .clang-format.
#   scripts/format.sh          rewrites every tracked .cpp/.hpp file in place
#   scripts/format.sh --check  lists the files that differ and fails on any
# CLANG_FORMAT picks the binary (default clang-format-14, else clang-format):
# other releases lay out some constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
[ -n "$tool" ] || { echo "format: clang-format is not installed" >&2; exit 1; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
else
  mapfile -t files < <(find host shell devservice tools bench -name '*.cpp' -o -name '*.hpp' | sort)
fi

if [ "${1:-}" != --check ]; then
  "$tool" -i --style=file "${files[@]}"
  exit 0
fi

# One file per call (a call stops at its first differing file), on every core.
mapfile -t differing < <(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -I{} sh -c '"$1" --style=file --dry-run -Werror "$2" >/dev/null 2>&1 || echo "$2"' _ "$tool" {} | sort)
if ((${#differing[@]} == 0)); then
  echo "format: ${#files[@]} files match .clang-format"
  exit 0
fi
printf 'format: differs from .clang-format: %s\n' "${differing[@]}" >&2
echo "format: run scripts/format.sh" >&2
exit 1
