#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# miravel-format.exe under Wine in one guest boot (wine_guest.sh): the card of an emulated USB reader
# formatted through the pass-through request, then what only the host can check: the bytes of the
# cards that must stay untouched. The Wine prefix is made here, once, and copied into the guest.
#   run_wine.sh WINDOWS_BIN_DIR RUN_DIR WINE_PREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 run=$2 prefix=$3
source "$here/../support/require-tools.sh"
require_tools qemu-system-x86_64 sha256sum strace
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || require_tools wine64
MIRAVEL_WINEPREFIX=$prefix bash "$here/../../scripts/wine-run.sh" --prepare
rm -rf "$run"
mkdir -p "$run"
truncate -s 64M "$run/usb.img"
# Cards that must stay as they are start with bytes of their own: a second reader's card, and a
# write-protected one that must be refused.
for card in other wp; do
  truncate -s 32M "$run/$card.img"
  head -c 1M /dev/urandom | dd of="$run/$card.img" conv=notrunc status=none
done
sha256sum "$run"/{other,wp}.img >"$run/untouched.sha256"

status=0
start=$(date +%s)
"$here/run-guest.py" --work "$run" --timeout "${VM_TIMEOUT:-1500}" \
  --usb "usb=$run/usb.img" --usb "other=$run/other.img" --usb "wp=$run/wp.img,ro" \
  -- "$here/wine_guest.sh" "$bin" "$prefix" || status=$?
echo "the guest run took $(( $(date +%s) - start )) s"
sha256sum -c --quiet "$run/untouched.sha256" || { echo "FAIL: a card that must stay untouched was written"; status=1; }
exit $status
