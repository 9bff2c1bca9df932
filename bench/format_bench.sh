#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Formats sparse card images with miravel-format and, side by side, with sfdisk + mkfs.fat laid out
# the same way (partition at 63, same FAT type, cluster size, reserved sectors, FAT count, root
# entries and geometry). Reports wall time (hyperfine), bytes and requests written (strace) and
# peak memory (GNU time). Usage: bench/format_bench.sh [RUNS]   (default 5 runs per command)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format >/dev/null
fmt=$PWD/build/bin/miravel-format

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/card.img
ref=$work/ref.img
mkdir -p "$work/FreeDOS"
for f in KERNEL.SYS SYS.COM COMMAND.COM; do printf 'x' >"$work/FreeDOS/$f"; done
touch "$work/x"  # dummy for mcopy

# Partition sectors of entry 0 as the engine lays it out (63 sectors per track, whole cylinders).
partition_sectors() {
  local n=$1 heads=$2
  echo $(( (n / (heads * 63)) * heads * 63 - 63 ))
}

# Writes, bytes written and the number of write requests of a command, from strace.
write_stats() {
  strace -f -qq -e trace=write,pwrite64,writev,pwritev,pwritev2 -o "$work/strace.log" bash -c "$1" >/dev/null 2>&1
  awk '/= [0-9]+$/ { calls++; bytes += $NF } END { printf "%d %d\n", calls, bytes }' "$work/strace.log"
}

peak_kib() {
  /usr/bin/time -f '%M' -o "$work/time.log" bash -c "$1" >/dev/null 2>&1
  tail -n1 "$work/time.log"
}

printf '%-22s %10s %10s %7s %14s %14s %9s %9s %10s %10s\n' case miravel_ms pair_ms ratio miravel_bytes pair_bytes mir_reqs pair_reqs mir_KiB pair_KiB

bench_case() {
  local name=$1 size=$2 ours=$3 pair=$4
  local prep="rm -f $img $ref; truncate -s $size $img; truncate -s $size $ref"
  # No intermediate shell for either command (miravel-format takes a few milliseconds, below what
  # hyperfine can correct for); the pair runs in one bash, whose start-up it then pays.
  hyperfine -N --runs "$runs" --warmup 1 --prepare "bash -c '$prep'" --export-json "$work/h.json" \
    "$ours" "bash -c '$pair'" >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; return 1; }
  local t_ours t_pair
  t_ours=$(jq '.results[0].mean * 1000' "$work/h.json")
  t_pair=$(jq '.results[1].mean * 1000' "$work/h.json")
  eval "$prep"; read -r c_ours b_ours < <(write_stats "$ours")
  eval "$prep"; read -r c_pair b_pair < <(write_stats "$pair")
  eval "$prep"; m_ours=$(peak_kib "$ours")
  eval "$prep"; m_pair=$(peak_kib "$pair")
  printf '%-22s %10.1f %10.1f %7.2f %14d %14d %9d %9d %10d %10d\n' "$name" "$t_ours" "$t_pair" \
    "$(awk -v a="$t_ours" -v b="$t_pair" 'BEGIN { print a / b }')" "$b_ours" "$b_pair" "$c_ours" "$c_pair" "$m_ours" "$m_pair"
}

# FAT16 plain cards: 64 MiB (255 heads, 4 sectors per cluster) and 512 MiB (16 per cluster).
for row in "64M 131072 4" "512M 1048576 16"; do
  set -- $row
  n=$(partition_sectors "$2" 255)
  bench_case "fat16-plain-$1" "$1" "$fmt --yes --label BENCH $img" \
    "printf \"start=63, size=$n, type=e, bootable\n\" | sfdisk -q $ref && mkfs.fat -F 16 -s $3 -R 1 -f 2 -r 512 -h 63 -g 255/63 -n BENCH --offset=63 $ref $((n / 2))"
done

# FAT16 at 2 GiB: a start disk (the only FAT16 card of that size), three 1-byte system files
# placed by both sides.
n=$(partition_sectors 4194304 255)
bench_case "fat16-startdisk-2G" 2G "$fmt --yes --label BENCH --start-disk $work/FreeDOS $img" \
  "printf \"start=63, size=$n, type=e, bootable\n\" | sfdisk -q $ref && mkfs.fat -F 16 -s 64 -R 1 -f 2 -r 512 -h 63 -g 255/63 -n BENCH --offset=63 $ref $((n / 2)) && MTOOLS_SKIP_CHECK=1 mcopy -i $ref@@32256 $work/FreeDOS/KERNEL.SYS $work/FreeDOS/SYS.COM $work/FreeDOS/COMMAND.COM ::"

# FAT32 plain cards.
for row in "8G 16777216 8" "32G 67108864 32" "128G 268435456 64"; do
  set -- $row
  n=$(partition_sectors "$2" 255)
  bench_case "fat32-plain-$1" "$1" "$fmt --yes --label BENCH $img" \
    "printf \"start=63, size=$n, type=c, bootable\n\" | sfdisk -q $ref && mkfs.fat -F 32 -s $3 -R 32 -f 2 -b 6 -h 63 -g 255/63 -n BENCH --offset=63 $ref $((n / 2))"
done
