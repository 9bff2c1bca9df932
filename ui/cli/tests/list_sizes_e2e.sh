#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The card list names each card's true size, also past the 32 bits of sectors the card table's
# records hold: a 3 TiB card (a sparse image) is listed as [4TB], never as the count's [2048GB].
# Usage: list_sizes_e2e.sh MIRAVEL_FORMAT PELLOR_SERVER
set -euo pipefail
fmt="$1"
server="$2"
. "$(dirname "$0")/../../../tests/support/require-tools.sh"
. "$(dirname "$0")/../../../tests/support/private-session.sh"
require_tools dbus-run-session
private_session "$@"

fail() { echo "FAIL: $*" >&2; exit 1; }
work="$MIRAVEL_SESSION_WORK"
truncate -s 3T "$work/huge.img"
truncate -s 64M "$work/small.img"
truncate -s 2199023255040 "$work/limit.img"  # 0xFFFFFFFF sectors: the count itself
printf 'sysfs none\ncard E:SD:%s\ncard F:MMC:%s\ncard G:SD:%s\n' "$work/huge.img" "$work/small.img" \
  "$work/limit.img" >"$work/config/miravel/PellorServer.conf"
unset LANGUAGE LC_ALL LC_MESSAGES
for lang in C.UTF-8 zh_CN.UTF-8; do
  LANG=$lang "$fmt" --list >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; fail "--list ($lang)"; }
  for line in '[E:\] [4TB SDUC] SD ' '[F:\] [128MB] MMC ' '[G:\] [2048GB SDXC] SD '; do
    grep -qxF "$line" "$work/out.txt" || { cat "$work/out.txt"; fail "no line '$line' ($lang)"; }
  done
  echo "ok: true sizes listed ($lang)"
done
