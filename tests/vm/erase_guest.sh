#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest: the SD slot's card is erased (the translator's BLKDISCARD, which the mmc driver sends
# as the card's ERASE) and reads back nothing of its old contents; the USB reader whose drive hands
# blocks back is erased with UNMAP through SG_IO; the other reader, which takes UNMAP but keeps the
# blocks, is overwritten (no old byte is left) and then tested. Run by run_erase.sh.
#   erase_guest.sh BIN_DIR SIZE
set -uo pipefail
. "$VM_LIB"
bin=$1 size=$2
tool=$bin/erase_card
vm_trace sdcard_erase off
vm_trace scsi_req_parsed off

sd=$(vm_disk sd) || fail "sd: no disk"
unmap=$(vm_disk unmap) || fail "unmap: no disk"
sweep=$(vm_disk sweep) || fail "sweep: no disk"

# run ID MODE DEVICE: erase_card's result for the card in ID, shown and kept as $VM_WORK/ID-MODE.txt;
# anything but status 0 fails the run.
run() {
  local out=$VM_WORK/$1-$2.txt status
  "$tool" "$2" "$3" >"$out" 2>&1
  status=$?
  sed "s/^/  $1: /" "$out"
  [ "$status" = 0 ] || fail "$1: $2 ended with status $status"
}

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
echo "guest: done"
