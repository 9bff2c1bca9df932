#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest: the SD slot's card is erased (the translator's BLKDISCARD, which the mmc driver sends
# as the card's ERASE) and reads back nothing of its old contents; the USB reader whose drive hands
# blocks back is erased with UNMAP through SG_IO; the other reader, which takes UNMAP but keeps the
# blocks, is overwritten (no old byte is left) and then tested. Run by run_erase.sh.
# The reader "rate" holds a card of 10 MB/s, which the test measures within 20 %; "fake" one that
# drops what is written past FAKE_REAL of its FAKE_SIZE bytes.
#   erase_guest.sh BIN_DIR SIZE FAKE_SIZE FAKE_REAL
set -uo pipefail
. "$VM_LIB"
bin=$1 size=$2 fake_size=$3 fake_real=$4
tool=$bin/erase_card
vm_trace sdcard_erase off
vm_trace scsi_req_parsed off

sd=$(vm_disk sd) || fail "sd: no disk"
unmap=$(vm_disk unmap) || fail "unmap: no disk"
sweep=$(vm_disk sweep) || fail "sweep: no disk"
rate=$(vm_disk rate) || fail "rate: no disk"
fake=$(vm_disk fake) || fail "fake: no disk"

# run ID MODE DEVICE [STATUS]: erase_card's result for the card in ID, shown and kept as
# $VM_WORK/ID-MODE.txt; any other status than STATUS (0) fails the run.
run() {
  local out=$VM_WORK/$1-$2.txt status
  "$tool" "$2" "$3" >"$out" 2>&1
  status=$?
  sed "s/^/  $1: /" "$out"
  [ "$status" = "${4:-0}" ] || fail "$1: $2 ended with status $status"
}

# The readers' links as sysfs states them: QEMU's usb-storage on its xHCI bus at high or super speed;
# the SD slot sits on the host's PCI bus, with no USB link above it.
link=$("$tool" link "$unmap")
echo "  unmap: link $link Mbit/s"
[ "$link" = 480 ] || [ "$link" = 5000 ] || fail "unmap: the USB reader's link reads $link Mbit/s"
link=$("$tool" link "$sd")
[ "$link" = 0 ] || fail "sd: the built-in slot's link reads $link Mbit/s"

vm_trace sdcard_erase on
run sd erase "$sd"
vm_trace sdcard_erase off
# The block layer promises no zeros for an SD card: the card was told its blocks are free.
grep -q "told that all its blocks are free" "$VM_WORK/sd-erase.txt" || fail "sd: the result claims more than the card promises"
# An erased SD card reads as all ones or all zeros, whichever it states; none of the old bytes is left.
left=$(tr -d '\377\000' <"$sd" | wc -c)
[ "$left" = 0 ] || fail "sd: $left bytes of the old contents are still there"

vm_trace scsi_req_parsed on
run unmap erase "$unmap"
vm_trace scsi_req_parsed off
grep -q "^method: UNMAP" "$VM_WORK/unmap-erase.txt" || fail "unmap: the reader was not erased with UNMAP"

run sweep overwrite "$sweep"
echo 3 >/proc/sys/vm/drop_caches
cmp -n "$size" "$sweep" /dev/zero || fail "sweep: the overwrite left old bytes"
run sweep test "$sweep"
grep -q "Every sector kept what was written to it." "$VM_WORK/sweep-test.txt" || fail "sweep: a good card did not pass"
run rate test "$rate"
read -r written read_back < <(sed -n 's/^Write speed: \([0-9.]*\) MB\/s. Read speed: \([0-9.]*\) MB\/s.$/\1 \2/p' "$VM_WORK/rate-test.txt")
for speed in "${written:-0}" "${read_back:-0}"; do
  awk -v s="$speed" 'BEGIN { exit !(s >= 8 && s <= 12) }' || fail "rate: $speed MB/s measured on a card of 10 MB/s"
done

run fake test "$fake" 3
grep -q "^Fake: reports $fake_size bytes, keeps $fake_real bytes.$" "$VM_WORK/fake-test.txt" ||
  fail "fake: the verdict is not 'Fake: reports $fake_size bytes, keeps $fake_real bytes.'"
echo "guest: done"
