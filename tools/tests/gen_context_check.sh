#!/usr/bin/env bash
# The generator accepts exactly the web build the shell is made for (page,
# main script, one lazily imported script, stylesheet) and refuses other
# shapes and settings that are not origins, with a message naming the problem.
#   gen_context_check.sh <gen_context> <source root>
set -uo pipefail
gen=$1
root=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

make_dist() {
  rm -rf "$work/dist"
  mkdir -p "$work/dist/assets"
  cat >"$work/dist/index.html" <<'HTML'
<!doctype html><html lang="en"><head>
<script type="module" crossorigin src="/assets/index-Main1.js"></script>
<link rel="stylesheet" crossorigin href="/assets/index-Style1.css">
</head><body><div id="root"></div></body></html>
HTML
  echo 'const open = () => import("./index-Lazy1.js");' >"$work/dist/assets/index-Main1.js"
  echo 'export const openPath = 1;' >"$work/dist/assets/index-Lazy1.js"
  echo 'body{}' >"$work/dist/assets/index-Style1.css"
}

# expect <name> <status: ok|fail> <text the output must hold> [settings file]
expect() {
  local name=$1 want=$2 text=$3 settings=${4:-$root/host/settings.json} out status=0
  out=$("$gen" "$root/host/app.json" "$settings" "$root/host/capabilities" "$root/host/icons/32x32.png" \
    "$work/dist" "$work/out" 2>&1) || status=$?
  if { [ "$want" = ok ] && [ $status -ne 0 ]; } || { [ "$want" = fail ] && [ $status -eq 0 ]; } ||
     ! grep -qF -- "$text" <<<"$out$(cat "$work/out/web_files.cpp" 2>/dev/null)"; then
    echo "FAIL: $name (status $status): $out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

make_dist
expect "the four files in stored order" ok '"/assets/index-Main1.js", std::span<const std::uint8_t>(kFile0)'
grep -qF '"/assets/index-Lazy1.js", std::span<const std::uint8_t>(kFile1)' "$work/out/web_files.cpp" &&
  grep -qF '"/index.html", std::span<const std::uint8_t>(kFile2)' "$work/out/web_files.cpp" &&
  grep -qF '"/assets/index-Style1.css", std::span<const std::uint8_t>(kFile3)' "$work/out/web_files.cpp" ||
  { echo "FAIL: stored order"; failures=$((failures + 1)); }

make_dist; echo 'x' >"$work/dist/favicon.ico"
expect "an extra file" fail "unexpected file in the web build: /favicon.ico"

make_dist; echo 'const x = 1;' >"$work/dist/assets/index-Main1.js"
expect "a lazy script the main script does not import" fail "the main script does not import index-Lazy1.js"

make_dist; rm "$work/dist/assets/index-Lazy1.js"
expect "no lazy script" fail "exactly one lazily imported script, found 0"

make_dist; rm "$work/dist/index.html"
expect "no page" fail "dist/index.html missing"

make_dist
sed 's|"https://service.harbourfox.example"|"https://service.harbourfox.example/api"|' "$root/host/settings.json" >"$work/settings.json"
expect "a service address with a path" fail "hostedServiceUrl must be an origin" "$work/settings.json"

exit $((failures > 0))
