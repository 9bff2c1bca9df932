#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer under Wine, silently: the programs, the licence and the how-to land in
# Program Files with an empty FreeDOS folder, the card-reader service is registered from there (and a
# client reaches it), the Start-menu entries are made (the window's when it is part of the build, and
# a console that finds miravel-format); the uninstaller takes all of it back.
# Usage: installer_wine.sh INSTALLER_EXE   (in a Wine prefix of its own)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 INSTALLER_EXE" >&2; exit 2; }
installer=$1
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=../support/require-tools.sh
. "$root/tests/support/require-tools.sh"
require_tools wineserver
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$installer" ] || fail "no installer at $installer (scripts/build-windows.sh makes it)"

: "${MIRAVEL_WINEPREFIX:?the Wine prefix of this test}"
export WINEPREFIX=$MIRAVEL_WINEPREFIX WINEDEBUG=-all
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work="$(mktemp -d /tmp/miravel-setup-XXXXXX)"
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
"$wineserver" -k 2>/dev/null || true
# Through files, not pipes: a Wine process started on the way would hold a pipe open.
run() {
  local status=0
  "$root/scripts/wine-run.sh" "$@" >"$work/run.txt" 2>&1 || status=$?
  tr -d '\r' <"$work/run.txt"
  return $status
}
query() {
  local status=0
  "$wine" reg query "$@" >"$work/reg.txt" 2>/dev/null || status=$?
  tr -d '\r' <"$work/reg.txt"
  return $status
}

folder="$WINEPREFIX/drive_c/Program Files/Miravel"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Miravel.lnk"
console="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Miravel command line.lnk"
clsid='{5E0C6A3B-8D41-4F27-9B1E-3C7A2D90F468}'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Miravel'

run "$installer" /S || fail "the installer failed: $(cat "$work/run.txt")"
for program in miravel-format.exe PellorServer.exe uninstall.exe COPYING.txt README.txt; do
  [ -f "$folder/$program" ] || fail "$program is not installed"
done
[ -d "$folder/FreeDOS" ] || fail "no FreeDOS folder beside the programs"
[ -f "$console" ] || fail "no Start-menu entry for the command line"
# The console the entry opens finds miravel-format by name.
out=$(run "C:\\windows\\system32\\cmd.exe" /c "set PATH=C:\\Program Files\\Miravel;%PATH%&& miravel-format --version") \
  || fail "miravel-format is not found on the entry's PATH: $out"
grep -q '^miravel-format [0-9]' <<<"$out" || fail "the console's miravel-format: $out"
tr -d '\000' <"$console" | grep -qF 'PATH=C:\Program Files\Miravel;%PATH%' || fail "the entry does not put the folder on the PATH"
query "HKLM\\Software\\Classes\\CLSID\\$clsid\\LocalServer32" | grep -qiF 'C:\Program Files\Miravel\PellorServer.exe"' \
  || fail "the service is not registered from Program Files: $(cat "$work/reg.txt")"
query "$uninstall" | grep -qF 'uninstall.exe' || fail "no uninstall entry"
if [ -f "$(dirname "$installer")/bin/miravel.exe" ]; then
  [ -f "$folder/miravel.exe" ] || fail "miravel.exe is not installed"
  [ -f "$shortcut" ] || fail "no Start-menu entry"
fi
# A client started from the installed folder reaches the service COM starts from there.
out=$(run "C:\\Program Files\\Miravel\\miravel-format.exe" --list) || fail "--list failed: $out"
grep -qx 'No card is inserted.' <<<"$out" || fail "--list of the installed service: $out"
echo "installed: programs, service registration, uninstall entry"

"$wineserver" -k 2>/dev/null || true
# The uninstaller runs on from a copy of itself in the temporary folder (so that it can remove its
# own file): the prefix's processes are waited for.
run "C:\\Program Files\\Miravel\\uninstall.exe" /S || fail "the uninstaller failed: $(cat "$work/run.txt")"
"$wineserver" -w
for program in miravel.exe miravel-format.exe PellorServer.exe uninstall.exe; do
  [ ! -e "$folder/$program" ] || fail "$program is still installed"
done
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
[ ! -e "$console" ] || fail "the command line's Start-menu entry is still there"
for file in COPYING.txt README.txt FreeDOS; do
  [ ! -e "$folder/$file" ] || fail "$file is still there"
done
if query "HKLM\\Software\\Classes\\CLSID\\$clsid" >/dev/null; then fail "the service is still registered"; fi
if query "$uninstall" >/dev/null; then fail "the uninstall entry is still there"; fi
echo PASS
