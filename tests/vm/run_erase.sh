#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The erase, the overwrite and the surface test against the guest kernel's drivers: a built-in SD
# slot erased with the block layer's discard (QEMU's sdcard_erase), a USB reader whose drive hands
# blocks back erased with UNMAP through SG_IO (scsi_req_parsed, and the image's allocation drops),
# a second reader overwritten and then tested, a card of known speed measured at it, and a card that
# keeps less than it reports found out with the capacity check's verdict. erase_guest.sh runs in the guest.
#   run_erase.sh BIN_DIR RUN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd) run=$2
for tool in qemu-system-x86_64 nbdkit; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; run scripts/setup.sh"; exit 1; }
done
rm -rf "$run"
mkdir -p "$run"

size=$((64 << 20))
# Old contents in every byte, and every block of them allocated in the image file.
for card in sd unmap sweep; do
  python3 -c "import sys; sys.stdout.buffer.write(bytes([0x5A, 0xC3, 0x0F, 0x96]) * ($size // 4))" >"$run/$card.img"
done
# Cards served by nbdkit on unix sockets, stopped when this script ends: one of known speed (the rate
# filter counts bits, reads and writes together: 80M is 10 MB/s) and one that drops what is written
# past its real end (tests/vm/fake_card.py).
. "$here/nbd-cards.sh"
rate_size=$((256 << 20))
nbd_serve rate "$run" --filter=rate memory size="$rate_size" rate=80M
fake_size=$((64 << 20)) fake_real=$(((40 << 20) + 7 * 512))
nbd_serve fake "$run" python "$here/fake_card.py" size="$fake_size" real="$fake_real" kind=drop store="$run/fake.store"

allocated() { echo $(($(stat -c %b "$1") * $(stat -c %B "$1"))); }
before=$(allocated "$run/unmap.img")

"$here/run-guest.py" --work "$run" --timeout "${VM_TIMEOUT:-900}" --keep "$bin" \
  --trace sdcard_erase --trace scsi_req_parsed \
  --sd sd="$run/sd.img" --usb unmap="$run/unmap.img,discard" --usb sweep="$run/sweep.img" \
  --usb rate="$run/rate.sock" --usb fake="$run/fake.sock" \
  -- "$here/erase_guest.sh" "$bin" "$size" "$fake_size" "$fake_real"

fail() { echo "FAIL: $*"; exit 1; }
# The ERASE ranges cover the whole card.
"$here/sd-erase-coverage.py" "$run/trace.log" "$size" || fail "the SD card's ERASE ranges do not cover it"
# The trace gives the operation code in decimal: UNMAP (42h) is 66, WRITE SAME(16) (93h) 147.
grep -Eq "scsi_req_parsed .* command (66|147) " "$run/trace.log" ||
  fail "the USB reader was sent neither UNMAP nor WRITE SAME(16)"
after=$(allocated "$run/unmap.img")
echo "unmap.img: $before bytes allocated before the erase, $after after"
[ "$after" -lt $((before / 8)) ] || fail "the erased card's image keeps $after of its $before allocated bytes"
cmp -n "$size" "$run/unmap.img" /dev/zero >/dev/null || fail "the erased card's image does not read as zeros"
echo "PASS"
