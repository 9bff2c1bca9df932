#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest (run by bench/run_vm_sd_layout_bench.sh): on the card of one USB reader, rounds of
#   miravel-format --layout sd through the card service's drive letter (its read-back included),
#   sfdisk + mkfs.exfat + sync making the same layout: the partition on the first boundary unit,
#     type 7, then exFAT over the partition with the unit and cluster the SD table gives the card
#     (-b puts its FAT and heap on whole units, where it would use 1 MiB; it has no way to put the
#     FAT half a unit in, as the SD layout does, so its FAT and heap lie one unit further on);
# wall times and the bytes of the WRITE(10) and WRITE(16) commands the reader received (QEMU's
# scsi_req_parsed trace); ends with the medians and the ratio miravel / pair.
#   vm_sd_layout_guest.sh BIN_DIR RUNS CLUSTER UNIT
set -uo pipefail
. "$VM_LIB"
vm_dbus_session "$0" "$@"
bin=$1 runs=$2 cluster=$3 unit=$4
"$bin/PellorServer" /regserver || fail "/regserver failed"
"$bin/miravel-format" --list >/dev/null || fail "no card service"
vm_trace scsi_req_parsed off
links=$XDG_RUNTIME_DIR/miravel/dosdevices
dev=$(vm_disk card) || fail "no disk for the card"
part=$(vm_partition "$dev")
drive=$(vm_letter "$links" "$dev") || fail "$dev has no drive letter"
unit_sectors=$(( $(numfmt --from=iec "$unit") / 512 ))
scratch=/tmp/sd-bench
mkdir -p "$scratch"

pair="echo 'start=$unit_sectors, type=7' | sfdisk -q $dev >/dev/null &&
  while [ ! -b $part ]; do sleep 0.01; done &&
  mkfs.exfat -c $cluster -b $unit -L PHOTOS $part >/dev/null && sync"
ours=("$bin/miravel-format" --yes --layout sd --label PHOTOS "$drive:")

# measure COMMAND...: prints "milliseconds write-bytes other-commands read-bytes" of one run: the bytes
# of its WRITE(10) (42) and WRITE(16) (138) commands; how many WRITE SAME(10/16) (65, 147) and UNMAP
# (66) it sent, which write or free blocks without carrying them; the bytes of its READ(10) (40) and
# READ(16) (136) commands (miravel-format's read-back among them).
measure() {
  local before t0 t1
  before=$(wc -l <"$VM_WORK/trace.log" 2>/dev/null || echo 0)
  vm_trace scsi_req_parsed on
  t0=$(date +%s%N)
  "$@" >"$scratch/out" 2>&1 || { cat "$scratch/out" >&2; fail "$* failed"; }
  t1=$(date +%s%N)
  vm_trace scsi_req_parsed off
  tail -n +"$((before + 1))" "$VM_WORK/trace.log" | awk -v ms=$(( (t1 - t0) / 1000000 )) '
    /scsi_req_parsed / && / command (42|138) / { s = $0; sub(/.*length /, "", s); bytes += s + 0 }
    /scsi_req_parsed / && / command (65|147|66) / { other++ }
    /scsi_req_parsed / && / command (40|136) / { s = $0; sub(/.*length /, "", s); read += s + 0 }
    END { printf "%d %d %d %d\n", ms, bytes, other, read }'
}

check_exfat() {
  wait_for 10 test -b "$part" || fail "no partition $part after $1"
  blockdev --flushbufs "$dev" 2>/dev/null
  [ "$(blkid -p -o value -s TYPE "$part")" = exfat ] || fail "$1 left no exFAT on $part: $(blkid -p "$part")"
  fsck.exfat -n "$part" >"$scratch/fsck" 2>&1 || { cat "$scratch/fsck" >&2; fail "fsck.exfat: $1's volume is not clean"; }
}

# The exFAT boot sector's geometry on the partition (offsets of the exFAT boot sector: PartitionOffset
# 64, FatOffset 80, FatLength 84, ClusterHeapOffset 88, ClusterCount 92, SectorsPerClusterShift 109),
# in sectors, to show how far the pair's layout matches.
layout_of() {
  local f
  f=($(od -An -tu4 -j64 -N32 "$part") $(od -An -tu1 -j109 -N1 "$part"))
  printf '%-15s partition_offset=%d fat_offset=%d fat_length=%d heap_offset=%d clusters=%d cluster=%d\n' \
    "$1" "${f[0]}" "${f[4]}" "${f[5]}" "${f[6]}" "${f[7]}" $((1 << f[8]))
}

# One format first, so that every measured round starts from the same card: one miravel-format made.
"${ours[@]}" >/dev/null 2>&1 || fail "the first format failed"
printf '%5s %10s %10s %7s %14s %14s %9s %9s %14s %14s\n' round mir_ms pair_ms ratio mir_bytes pair_bytes \
  mir_other pair_other mir_read pair_read
results=$scratch/results
: >"$results"
for ((r = 1; r <= runs; r++)); do
  read -r m_ms m_bytes m_other m_read < <(measure "${ours[@]}")
  check_exfat miravel-format
  [ "$r" = 1 ] && layout_of miravel-format >>"$scratch/layouts"
  read -r p_ms p_bytes p_other p_read < <(measure bash -c "$pair")
  check_exfat mkfs.exfat
  [ "$r" = 1 ] && layout_of mkfs.exfat >>"$scratch/layouts"
  "${ours[@]}" >/dev/null 2>&1 || fail "the format between rounds failed"
  printf '%5d %10d %10d %7.2f %14d %14d %9d %9d %14d %14d\n' "$r" "$m_ms" "$p_ms" \
    "$(awk -v a="$m_ms" -v b="$p_ms" 'BEGIN { print a / b }')" "$m_bytes" "$p_bytes" "$m_other" "$p_other" \
    "$m_read" "$p_read"
  echo "$m_ms $p_ms $m_bytes $p_bytes" >>"$results"
done
echo
cat "$scratch/layouts"
m=$(awk '{ print $1 }' "$results" | vm_median)
p=$(awk '{ print $2 }' "$results" | vm_median)
mb=$(awk '{ print $3 }' "$results" | vm_median)
pb=$(awk '{ print $4 }' "$results" | vm_median)
printf '%6s %10s %10s %7s %7s %14s %14s\n' rounds mir_median pair_med ratio target mir_bytes pair_bytes
printf '%6d %10s %10s %7.2f %7s %14s %14s\n' "$runs" "$m" "$p" "$(awk -v a="$m" -v b="$p" 'BEGIN { print a / b }')" \
  "<=0.5" "$mb" "$pb"
