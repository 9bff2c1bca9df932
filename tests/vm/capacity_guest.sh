#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest: each fake card (ID:KIND:SIZE:REAL) behind its USB reader is checked by miravel-format
# and by f3probe --destructive: the verdicts agree (f3probe calls a card that fails commands damaged,
# and misses wraps at sizes that are no power of two: its verdict on those is only shown),
# both find exactly the part a wrapping or write-dropping card keeps, a good card passes, and the part that works, formatted on its own, is clean for fsck.fat and
# mounted by the guest's vfat driver. Run by run_capacity.sh.
#   capacity_guest.sh BIN_DIR CARD...
set -uo pipefail
. "$VM_LIB"
bin=$1
shift
fmt=$bin/miravel-format
mnt=/tmp/mnt
mkdir -p "$mnt"

seconds() { date +%s.%N; }
# A disagreement is reported and the next card still checked; the run fails at the end.
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

for card in "$@"; do
  IFS=: read -r id kind size real <<<"$card"
  dev=$(vm_disk "$id") || fail "$id: no disk"
  echo "== $id ($kind): $dev reports $size bytes, keeps $real"

  t0=$(seconds)
  "$fmt" --check --yes "$dev" </dev/null >"$VM_WORK/$id-check.txt" 2>&1
  status=$?
  t1=$(seconds)
  f3probe --destructive --time-ops "$dev" >"$VM_WORK/$id-f3.txt" 2>&1
  f3status=$?
  t2=$(seconds)
  grep -E "Good|Fake|Past|finish" "$VM_WORK/$id-check.txt" | sed "s/^/  miravel: /"
  grep -E "news|Usable|Announced|Module|counterfeit" "$VM_WORK/$id-f3.txt" | sed "s/^/  f3probe: /"
  echo "  time: miravel $(echo "$t1 - $t0" | bc) s, f3probe $(echo "$t2 - $t1" | bc) s"

  f3blocks=$(sed -n 's/.*\*Usable\* size:.*(\([0-9]*\) blocks).*/\1/p' "$VM_WORK/$id-f3.txt")
  if [ "$kind" = good ]; then
    [ "$status" = 0 ] || fail "$id: a good card is not found good (status $status)"
    grep -q "^Good, $size bytes.$" "$VM_WORK/$id-check.txt" || fail "$id: no verdict 'Good, $size bytes.'"
    grep -q "Good news" "$VM_WORK/$id-f3.txt" || bad "$id: f3probe (status $f3status) does not agree the card is good"
    continue
  fi
  [ "$status" = 3 ] || fail "$id: a fake card is not found fake (status $status)"
  grep -q "^Fake: reports $size bytes, keeps $real bytes.$" "$VM_WORK/$id-check.txt" ||
    fail "$id: the verdict is not 'Fake: reports $size bytes, keeps $real bytes.'"
  if [ "$kind" = error ]; then
    # A card whose commands fail is "damaged" to f3probe, which then measures no usable part at all.
    grep -q "is damaged" "$VM_WORK/$id-f3.txt" || bad "$id: f3probe (status $f3status) does not find it damaged"
  elif [ "$kind" = wrap ] && [ $((real & (real - 1))) != 0 ]; then
    # f3probe looks for a wrap at powers of two only; what it says of another is shown, not compared.
    echo "  f3probe on a wrap at $((real >> 20)) MiB: $(grep -oE 'Good news|counterfeit of type [a-z]+|is damaged' \
      "$VM_WORK/$id-f3.txt" | head -1)"
  else
    grep -q "counterfeit" "$VM_WORK/$id-f3.txt" || bad "$id: f3probe (status $f3status) does not find it fake"
    [ "$((f3blocks * 512))" = "$real" ] || bad "$id: f3probe keeps ${f3blocks:-no} blocks, not $real bytes"
  fi
  echo "  usable: miravel $real bytes, f3probe $((${f3blocks:-0} * 512)) bytes"

  "$fmt" --check --usable --yes --label WORKS "$dev" </dev/null >"$VM_WORK/$id-usable.txt" 2>&1
  status=$?
  grep -E "Fake|Format" "$VM_WORK/$id-usable.txt" | sed "s/^/  usable format: /"
  [ "$status" = 3 ] || fail "$id: the check with --usable ended with status $status"
  grep -q "Format Successfully." "$VM_WORK/$id-usable.txt" || fail "$id: the working part was not formatted"
  found=$(vm_partition_within "$dev" "$real") || exit 1
  read -r part end <<<"$found"
  fsck.fat -n "$part" >"$VM_WORK/$id-fsck.txt" 2>&1 || { cat "$VM_WORK/$id-fsck.txt"; fail "$id: fsck.fat found errors"; }
  vm_vfat_round_trip "$part" "$mnt"
  umount "$mnt"
  echo "  $part: ends at sector $end, fsck.fat clean, mounted, a file reads back"
done
[ "$failures" = 0 ] || fail "$failures disagreement(s) with f3probe"
echo "capacity checks passed"
