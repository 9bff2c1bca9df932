#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest: fake cards of 2 TiB and more (ID:KIND:SIZE:REAL) behind USB readers, checked by
# miravel-format --check --layout sd: a good card is found good and formatted (a GUID table and
# exFAT, clean for fsck.exfat); a fake is found keeping exactly what it keeps, and its working part,
# formatted on its own, ends within it and is clean for fsck.exfat. QEMU's log of the commands is on
# for the checks; run_capacity.sh reads it. Run by run_capacity.sh.
#   capacity_big_guest.sh BIN_DIR CARD...
set -uo pipefail
. "$VM_LIB"
bin=$1
shift
fmt=$bin/miravel-format

for card in "$@"; do
  IFS=: read -r id kind size real <<<"$card"
  dev=$(vm_disk "$id") || fail "$id: no disk"
  echo "== $id ($kind): $dev reports $size bytes, keeps $real"
  vm_trace scsi_req_parsed on
  vm_trace scsi_req_parsed_lba on
  if [ "$kind" = good ]; then
    "$fmt" --check --layout sd --yes "$dev" </dev/null >"$VM_WORK/$id-check.txt" 2>&1
    status=$?
  else
    "$fmt" --check --usable --layout sd --yes --label WORKS "$dev" </dev/null >"$VM_WORK/$id-check.txt" 2>&1
    status=$?
  fi
  vm_trace scsi_req_parsed off
  vm_trace scsi_req_parsed_lba off
  grep -E "Good|Fake|Past|Format" "$VM_WORK/$id-check.txt" | sed "s/^/  miravel: /"
  if [ "$kind" = good ]; then
    [ "$status" = 0 ] || { cat "$VM_WORK/$id-check.txt"; fail "$id: a good card is not found good (status $status)"; }
    grep -q "^Good, $size bytes.$" "$VM_WORK/$id-check.txt" || fail "$id: no verdict 'Good, $size bytes.'"
  else
    [ "$status" = 3 ] || { cat "$VM_WORK/$id-check.txt"; fail "$id: a fake card ended with status $status"; }
    grep -q "^Fake: reports $size bytes, keeps $real bytes.$" "$VM_WORK/$id-check.txt" ||
      fail "$id: the verdict is not 'Fake: reports $size bytes, keeps $real bytes.'"
  fi
  grep -q "Format Successfully." "$VM_WORK/$id-check.txt" || fail "$id: the card was not formatted"
  found=$(vm_partition_within "$dev" "$real") || exit 1
  read -r part end <<<"$found"
  table=$(blkid -p -o value -s PTTYPE "$dev")
  [ "$(blkid -p -o value -s TYPE "$part")" = exfat ] || fail "$id: no exFAT on $part: $(blkid -p "$part")"
  fsck.exfat -n "$part" >"$VM_WORK/$id-fsck.txt" 2>&1 || { cat "$VM_WORK/$id-fsck.txt"; fail "$id: fsck.exfat: not clean"; }
  echo "  $part: $table table, exFAT ending at sector $end, fsck.exfat clean"
done
echo "checks of cards of 2 TiB and more passed"
