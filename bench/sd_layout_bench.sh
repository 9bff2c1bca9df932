#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The SD layout of a 512 GiB card: miravel-format --layout sd on a sparse image (its read-back of every
# written sector included) against sfdisk + mkfs.exfat (exfatprogs) making the same layout (partition
# at 32 MiB, type 7, 256 KiB clusters, FAT and heap on the 32 MiB boundary unit) through a loop device
# over the partition. Reports wall time (hyperfine) and bytes written (strace for miravel-format; the
# loop device's written sectors for mkfs.exfat, which writes through the block layer).
# Needs root (losetup). Usage: bench/sd_layout_bench.sh [RUNS]   (default 5 runs per command)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format >/dev/null
fmt=$PWD/build/bin/miravel-format

work=$(mktemp -d)
loop=
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
img=$work/card.img
ref=$work/ref.img
size=512G
start=65536                          # the 32 MiB boundary unit, in sectors
sectors=$(( (512 << 30) / 512 ))

# The pair: the partition table, then the file system on a loop device over the partition, with the
# cluster and the alignment the SD table gives 512 GiB (mkfs.exfat writes PartitionOffset 0 there;
# -b puts its FAT and heap on the unit).
cat >"$work/pair.sh" <<PAIR
set -e
echo 'start=$start, type=7' | sfdisk -q $ref >/dev/null
dev=\$(losetup -f --show -o $((start * 512)) --sizelimit $(( (sectors - start) * 512 )) $ref)
mkfs.exfat -c 256K -b 32M -L PHOTOS "\$dev" >/dev/null
sync "\$dev"
losetup -d "\$dev"
PAIR
prep="rm -f $img $ref; truncate -s $size $img; truncate -s $size $ref"

hyperfine -N --runs "$runs" --warmup 1 --prepare "bash -c '$prep'" --export-json "$work/h.json" \
  "$fmt --layout sd --yes --label PHOTOS $img" "bash $work/pair.sh" >/dev/null
t_ours=$(jq '.results[0].median * 1000' "$work/h.json")
t_pair=$(jq '.results[1].median * 1000' "$work/h.json")

bash -c "$prep"
strace -f -qq -e trace=write,pwrite64,writev,pwritev,pwritev2 -o "$work/strace.log" \
  "$fmt" --layout sd --yes --label PHOTOS "$img" >/dev/null
b_ours=$(awk '/= [0-9]+$/ && !/write\(1,/ { bytes += $NF } END { printf "%d", bytes }' "$work/strace.log")
bash -c "$prep"
echo "start=$start, type=7" | sfdisk -q "$ref" >/dev/null
loop=$(losetup -f --show -o $((start * 512)) --sizelimit $(( (sectors - start) * 512 )) "$ref")
name=${loop##*/}
before=$(awk '{ print $7 }' "/sys/block/$name/stat")
mkfs.exfat -c 256K -b 32M -L PHOTOS "$loop" >/dev/null
sync "$loop"
after=$(awk '{ print $7 }' "/sys/block/$name/stat")
losetup -d "$loop"
loop=
b_pair=$(( (after - before) * 512 + 512 ))  # and the partition table's sector

printf '%-12s %12s %12s %7s %14s %14s\n' case miravel_ms pair_ms ratio miravel_bytes pair_bytes
printf '%-12s %12.1f %12.1f %7.2f %14d %14d\n' "sd-512GiB" "$t_ours" "$t_pair" \
  "$(awk -v a="$t_ours" -v b="$t_pair" 'BEGIN { print a / b }')" "$b_ours" "$b_pair"
