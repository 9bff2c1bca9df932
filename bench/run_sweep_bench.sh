#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The overwrite and each pass of the surface test against dd on the same image file (4 MiB blocks,
# past the page cache, the writes flushed), and the erase against the overwrite: medians of ROUNDS.
#   run_sweep_bench.sh BUILD_DIR [SIZE_MIB [ROUNDS [FOLDER]]]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mib=${2:-1024} rounds=${3:-5} folder=${4:-${TMPDIR:-/tmp}}
tool=$build/bin/erase_card
img=$(mktemp "$folder/miravel-sweep-bench-XXXXXX.img")
trap 'rm -f "$img"' EXIT
bytes=$((mib << 20))
head -c "$bytes" /dev/urandom >"$img"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }

declare -A seconds
for _ in $(seq "$rounds"); do
  t0=$(now); dd if=/dev/zero of="$img" bs=4M count=$((mib / 4)) oflag=direct conv=notrunc,fsync status=none; t1=$(now)
  seconds[dd_write]+="$(echo "$t1 - $t0" | bc) "
  t0=$(now); dd if="$img" of=/dev/null bs=4M iflag=direct status=none; t1=$(now)
  seconds[dd_read]+="$(echo "$t1 - $t0" | bc) "
  t0=$(now); "$tool" overwrite "$img" >/dev/null; t1=$(now)
  seconds[overwrite]+="$(echo "$t1 - $t0" | bc) "
  # The surface test times its own passes; its MB/s are turned back into seconds.
  read -r w r < <("$tool" test "$img" | sed -n 's/^Write speed: \([0-9.]*\) MB\/s. Read speed: \([0-9.]*\) MB\/s.$/\1 \2/p')
  seconds[test_write]+="$(awk -v b="$bytes" -v s="$w" 'BEGIN { print b / 1e6 / s }') "
  seconds[test_read]+="$(awk -v b="$bytes" -v s="$r" 'BEGIN { print b / 1e6 / s }') "
  head -c $((1 << 20)) /dev/urandom | dd of="$img" conv=notrunc status=none
  t0=$(now); "$tool" erase "$img" >/dev/null; t1=$(now)
  seconds[erase]+="$(echo "$t1 - $t0" | bc) "
done
for kind in dd_write dd_read overwrite test_write test_read erase; do
  m=$(tr ' ' '\n' <<<"${seconds[$kind]}" | grep . | median)
  eval "median_$kind=$m"
  printf '%-10s %8.3f s  %9s MB/s\n' "$kind" "$m" "$(mbps "$m")"
done
awk -v o="$median_overwrite" -v d="$median_dd_write" -v w="$median_test_write" -v r="$median_test_read" -v dr="$median_dd_read" 'BEGIN {
  printf "overwrite / dd write: %.2f times the time (%.0f %% of its bandwidth)\n", o / d, 100 * d / o
  printf "surface test write pass: %.0f %% of dd write; read pass: %.0f %% of dd read\n", 100 * d / w, 100 * dr / r }'
