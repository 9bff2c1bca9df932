#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows zip: the three programs with the licence and the how-to (where the FreeDOS folder goes,
# how a console finds miravel-format), the texts with Windows' line ends. unzip reads it.
# Usage: zip_contents.sh ZIP
set -euo pipefail
zip=$1
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../support/require-tools.sh
. "$here/../support/require-tools.sh"
require_tools unzip
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$zip" ] || fail "no zip at $zip"

names=$(unzip -Z1 "$zip" | sort)
want=$(printf '%s\n' COPYING.txt PellorServer.exe README.txt miravel-format.exe miravel.exe | sort)
[ "$names" = "$want" ] || fail "the zip holds: $(echo $names), not: $(echo $want)"
unzip -p "$zip" COPYING.txt | head -1 | grep -q $'GNU GENERAL PUBLIC LICENSE\r$' || fail "COPYING.txt is not the licence with CR LF"
readme=$(unzip -p "$zip" README.txt | tr -d '\r')
for words in 'KERNEL.SYS, SYS.COM and COMMAND.COM' 'named FreeDOS beside miravel.exe' 'set PATH=' \
             '--start-disk'; do
  grep -qF -- "$words" <<<"$readme" || fail "README.txt does not say '$words'"
done
[ "$(unzip -p "$zip" README.txt | grep -c $'\r$')" -eq "$(unzip -p "$zip" README.txt | wc -l)" ] \
  || fail "README.txt has lines without CR LF"
echo "PASS: $(echo $names)"
