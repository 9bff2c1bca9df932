#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The resources the Windows programs carry, read back from the built files with icoutils' wrestool:
# the manifest (valid XML, the execution level, common controls 6, resolution awareness), the
# program icon in 16 and 32 pixels under the id the dialogs ask for, and a version block whose
# numbers and strings are the project's version; and the subsystem (a window program that opened a
# console beside its dialog, or a command line without one, would be wrong).
# Usage: program_resources.sh VERSION ICON_ID EXE:LEVEL:SUBSYSTEM...   (SUBSYSTEM: GUI or CUI)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/require-tools.sh"
require_tools wrestool icotool xmllint python3 x86_64-w64-mingw32-objdump
version=$1
icon_id=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/miravel-res-XXXXXX)
trap 'rm -rf "$work"' EXIT

for item in "$@"; do
  IFS=: read -r exe level subsystem <<<"$item"
  name=$(basename "$exe")
  [ -f "$exe" ] || fail "$name was not built"
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  grep -Eq "^Subsystem.*\(Windows $subsystem\)" <<<"$headers" || fail "$name: not a Windows $subsystem program"

  wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest.xml"
  [ -s "$work/manifest.xml" ] || fail "$name: no manifest"
  xmllint --noout "$work/manifest.xml" || fail "$name: the manifest is not well-formed XML"
  for want in "level=\"$level\"" 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
              "assemblyIdentity version=\"$version\"" '>true</dpiAware>'; do
    grep -qF "$want" "$work/manifest.xml" || fail "$name: the manifest lacks $want"
  done

  wrestool -x --type=14 --name="$icon_id" "$exe" >"$work/icon.ico"
  [ -s "$work/icon.ico" ] || fail "$name: no icon $icon_id"
  sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort | tr '\n' ' ')
  [ "$sizes" = "16x16 32x32 " ] || fail "$name: icon sizes '$sizes', expected 16x16 and 32x32"

  wrestool -x --raw --type=16 --name=1 "$exe" >"$work/version.bin"
  python3 - "$work/version.bin" "$version" "$name" <<'PY' || fail "$name: version block"
import struct, sys
data = open(sys.argv[1], "rb").read()
want, name = sys.argv[2], sys.argv[3]
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit(f"{name}: no fixed version information")
file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<IIII", data, at + 8)
numbers = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
for label, ms, ls in (("file", file_ms, file_ls), ("product", prod_ms, prod_ls)):
    if numbers(ms, ls) != want:
        sys.exit(f"{name}: {label} version {numbers(ms, ls)}, expected {want}")
text = data.decode("utf-16-le", errors="replace")
for key in ("FileVersion", "ProductVersion"):
    if f"{key}\0{want}\0" not in text.replace("\0\0", "\0"):
        sys.exit(f"{name}: {key} string is not {want}")
if f"OriginalFilename\0{name}" not in text.replace("\0\0", "\0"):
    sys.exit(f"{name}: OriginalFilename is not {name}")
PY
  echo "$name: $subsystem, manifest ($level), icon $icon_id ($sizes), version $version"
done
echo PASS
