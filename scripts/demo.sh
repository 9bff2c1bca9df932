#!/usr/bin/env bash
# Builds Miravel and formats a 2 GiB virtual card image with miravel-format, then shows the result
# through tools nobody here wrote: sfdisk, minfo/mdir (mtools) and fsck.fat.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format

mkdir -p out
image=out/card-2g.img
rm -f "$image"
# A fresh sparse 2 GiB card: above 512 MiB, so a plain format makes a FAT32 volume.
build/bin/miravel-format --size 2G --label MIRAVEL "$image"

echo
echo "== Partition table (sfdisk --dump)"
sfdisk --dump "$image"

start=$(sfdisk --dump "$image" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p' | head -n1)
size=$(sfdisk --dump "$image" | sed -n 's/.*size= *\([0-9]*\),.*/\1/p' | head -n1)
offset=$((start * 512))

echo
echo "== File system (minfo, mdir)"
MTOOLS_SKIP_CHECK=1 minfo -i "$image@@$offset" ::
MTOOLS_SKIP_CHECK=1 mdir -i "$image@@$offset" ::

echo
echo "== Check (fsck.fat -n on the partition)"
partition=out/card-2g.partition.img
rm -f "$partition"
truncate -s $((size * 512)) "$partition"
dd if="$image" of="$partition" bs=1M iflag=skip_bytes,count_bytes skip="$offset" count=$((size * 512)) \
  conv=notrunc,sparse status=none
fsck.fat -n "$partition"
rm -f "$partition"
