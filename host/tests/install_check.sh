#!/usr/bin/env bash
# Installs the build into a scratch root and checks what the desktop reads: the
# program and its web processes' EGL vendor, the desktop entry named after the
# window's class, the icons in their hicolor sizes, the AppStream metadata and
# the web packages' licence notices, each passing the desktop's own validators.
#   install_check.sh <build folder> <1 when the web document was built>
set -euo pipefail
build=$1
with_web=${2:-1}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "install: $*" >&2
  exit 1
}

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr
id=com.harbourfox.desktop

[ -x "$usr/bin/harbourfox-desktop" ] || fail "the program is not in bin/"
[ ! -e "$usr/bin/harbourfox-desktop-automation" ] || fail "the automation build was installed"
# The web processes' EGL vendor, in the folder the program looks in (../lib/<package> beside it).
vendor=$usr/lib/harbourfox-desktop/egl-display-only.json
[ -f "$vendor" ] || fail "no EGL vendor file in lib/harbourfox-desktop/"
library=$(sed -n 's/.*"library_path": *"\([^"]*\)".*/\1/p' "$vendor")
[ -f "$(dirname "$vendor")/$library" ] || fail "the EGL vendor file names $library, which is not beside it"

entry=$usr/share/applications/$id.desktop
[ -f "$entry" ] || fail "no desktop entry $id.desktop"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
grep -qx "StartupWMClass=$id" "$entry" || fail "StartupWMClass is not the entry's name"
grep -qx "Icon=$id" "$entry" || fail "the entry's icon is not named after it"
grep -qx "Exec=harbourfox-desktop" "$entry" || fail "the entry does not start the installed program"

for size in 32 128 256; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  # Width and height from the PNG header.
  dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done

metainfo=$usr/share/metainfo/$id.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream metadata"
appstreamcli validate --no-net "$metainfo" || fail "the AppStream metadata does not validate"
appstreamcli validate-tree --no-net "$root" || fail "the installed tree does not validate"

if [ "$with_web" = 1 ]; then
  notices=$usr/share/doc/harbourfox-desktop/web-licenses.txt
  [ -f "$notices" ] || fail "no licence notices of the web packages"
  for package in react react-dom react-router @tanstack/react-query sonner lucide-react; do
    grep -q "^$package [0-9]" "$notices" || fail "the notices miss $package"
  done
  grep -q "Permission is hereby granted" "$notices" || fail "the notices carry no licence text"
fi
echo "install: ok"
