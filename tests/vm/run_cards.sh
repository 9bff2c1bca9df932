#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The card tests in one guest boot (cards_guest.sh), then what only the host can check: the image
# bytes of the cards that must stay untouched.
#   run_cards.sh BIN_DIR RUN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 run=$2
source "$here/../support/require-tools.sh"
require_tools qemu-system-x86_64 sha256sum
rm -rf "$run"
mkdir -p "$run"
# Cards that must stay as they are start with bytes of their own.
for card in multi-1:32M wp:32M big:32M; do
  image=$run/${card%%:*}.img
  truncate -s "${card#*:}" "$image"
  head -c 1M /dev/urandom | dd of="$image" conv=notrunc status=none
done
truncate -s 64M "$run/usb.img" "$run/multi-0.img" "$run/multi-3.img"
truncate -s 1G "$run/usb-1g.img" "$run/sd.img" "$run/multi-2.img"
truncate -s 512M "$run/sd-512m.img"
sha256sum "$run"/{multi-1,wp,big}.img >"$run/untouched.sha256"

status=0
"$here/run-guest.py" --work "$run" --timeout "${VM_TIMEOUT:-1200}" \
  --usb "usb=$run/usb.img" --reader "multi=SD:$run/multi-0.img;CF:$run/multi-1.img;MS:$run/multi-2.img;xD:$run/multi-3.img" --sd "sd=$run/sd.img" \
  --usb "wp=$run/wp.img,ro" --usb "big=$run/big.img,4k" \
  -- "$here/cards_guest.sh" "$bin" || status=$?
sha256sum -c --quiet "$run/untouched.sha256" || { echo "FAIL: a card that must stay untouched was written"; status=1; }
exit $status
