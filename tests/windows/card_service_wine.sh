#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The card-reader service as a COM local server under Wine: PellorServer.exe /regserver writes its
# class and type library; the client programs make Wine's COM start the server out of process from
# its LocalServer32 entry; a virtual card is inserted through the service, listed and formatted by
# its drive letter, and checked on the host with fsck.fat and mtools; /unregserver removes the entries.
# Usage: card_service_wine.sh PELLOR_SERVER_EXE FORMAT_EXE   (in a Wine prefix of its own)
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PELLOR_SERVER_EXE FORMAT_EXE" >&2; exit 2; }
server_exe=$1
format_exe=$2
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=../support/require-tools.sh
. "$root/tests/support/require-tools.sh"
require_tools fsck.fat mdir wineserver
fail() { echo "FAIL: $*" >&2; exit 1; }

: "${MIRAVEL_WINEPREFIX:?the Wine prefix of this test}"
export WINEPREFIX=$MIRAVEL_WINEPREFIX WINEDEBUG=-all
wine_run=("$root/scripts/wine-run.sh")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work="$(mktemp -d /tmp/miravel-com-XXXXXX)"
cleanup() {
  "$wineserver" -k 2>/dev/null || true  # the server COM started ends with the prefix's processes
  rm -f "$WINEPREFIX/dosdevices/r::"
  rm -rf "$work"
}
trap cleanup EXIT
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES
"$wineserver" -k 2>/dev/null || true

clsid='{5E0C6A3B-8D41-4F27-9B1E-3C7A2D90F468}'
iid='{A7D2E915-3B6C-4E08-8F4A-61C0B9E2D3F7}'
classes='HKLM\Software\Classes'
# Through files, not pipes: a Wine process started on the way (the prefix's wineserver) would hold a
# pipe open after the program ends.
query() {
  local status=0
  "$wine" reg query "$@" >"$work/reg.txt" 2>/dev/null || status=$?
  tr -d '\r' <"$work/reg.txt"
  return $status
}
run() {
  local status=0
  "${wine_run[@]}" "$@" >"$work/run.txt" 2>&1 || status=$?
  tr -d '\r' <"$work/run.txt"
  return $status
}

# Registration: the class with its LocalServer32, and the interface marshalled from the type library.
out=$(run "$server_exe" /regserver) || fail "/regserver failed: $out"
echo "$out"
query "$classes\\CLSID\\$clsid\\LocalServer32" | grep -qiF 'PellorServer.exe"' || fail "no LocalServer32 entry"
# {00020424-...}: the system's universal marshaller, which reads the type library.
query "$classes\\Interface\\$iid\\ProxyStubClsid32" | grep -qiF '{00020424-0000-0000-C000-000000000046}' \
  || fail "the interface is not marshalled from the type library"
library=$(query "$classes\\CLSID\\$clsid\\TypeLib" | sed -n 's/.*REG_SZ *//p')
query "$classes\\TypeLib\\$library\\1.0\\0\\win64" | grep -qiF 'PellorServer.exe' || fail "no type library $library"
echo "registered: class, LocalServer32, interface and type library $library"

# The first client makes COM start the server; nothing else runs it.
out=$(run "$format_exe" --list) || fail "--list failed: $out"
grep -qx 'No card is inserted.' <<<"$out" || fail "--list of a fresh service: $out"

# A virtual card through the running service's control interface, then seen by another client.
truncate -s 96M "$work/card.img"
image="Z:${work//\//\\}\\card.img"
out=$(run "$server_exe" --insert "R:SD:$image") || fail "--insert failed: $out"
echo "$out"
out=$(run "$format_exe" --list) || fail "--list failed: $out"
echo "$out"
grep -qF '[R:\]' <<<"$out" || fail "the inserted card is not listed"
grep -q 'SD' <<<"$out" || fail "the card's type is not listed"
# A card the service already has a letter for is refused with the reason.
if out=$(run "$server_exe" --insert "R:CF:$image"); then fail "a second card on R: was accepted: $out"; fi
grep -qi 'already in use' <<<"$out" || fail "no reason for refusing a second R: ($out)"

# The card's volume is reached by its letter, as Windows reaches a card reader's volume.
ln -sfn "$work/card.img" "$WINEPREFIX/dosdevices/r::"
out=$(run "$format_exe" --yes --label COMCARD R:) || fail "the format of R: failed: $out"
echo "$out" | tail -n 2
grep -qx 'Format Successfully.' <<<"$out" || fail "no 'Format Successfully.'"
start=$(od -An -tu4 -j454 -N4 "$work/card.img" | tr -d ' ')
size=$(od -An -tu4 -j458 -N4 "$work/card.img" | tr -d ' ')
[ "$start" -gt 0 ] && [ "$size" -gt 0 ] || fail "no partition on the card"
dd if="$work/card.img" of="$work/part.img" bs=512 skip="$start" count="$size" status=none
fsck.fat -n "$work/part.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat found errors"; }
listing=$(MTOOLS_SKIP_CHECK=1 mdir -i "$work/card.img@@$((start * 512))" ::)
grep -qF 'Volume in drive : is COMCARD' <<<"$listing" || { echo "$listing"; fail "mdir does not show the label"; }
echo "R: formatted through the service: fsck.fat clean, label COMCARD"

out=$(run "$server_exe" --remove R:) || fail "--remove failed: $out"
out=$(run "$format_exe" --list) || fail "--list failed: $out"
grep -qx 'No card is inserted.' <<<"$out" || fail "the removed card is still listed: $out"

# Unregistration removes what registration wrote; a client then finds no server.
"$wineserver" -k 2>/dev/null || true
out=$(run "$server_exe" /unregserver) || fail "/unregserver failed: $out"
if query "$classes\\CLSID\\$clsid" >/dev/null; then fail "the class key is still there"; fi
if query "$classes\\Interface\\$iid" >/dev/null; then fail "the interface key is still there"; fi
if query "$classes\\TypeLib\\$library" >/dev/null; then fail "the type library key is still there"; fi
if out=$(run "$format_exe" --list); then fail "--list succeeded without a registered service: $out"; fi
grep -qi 'cannot be reached' <<<"$out" || fail "no reason when the service is not registered: $out"
echo PASS
