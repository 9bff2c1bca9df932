#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the engine's libFuzzer target with clang in build-fuzz and runs it for a bounded time
# (FUZZ_SECONDS, default 60) from a seed made of a freshly formatted card.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRAVEL_FUZZ=ON -DMIRAVEL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
ninja -C "$dir" engine_placement_fuzz miravel-format

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
# Seeds: sector 0 and the boot sector of real cards, their size, an operation byte per operation,
# and the sectors behind the boot sector (FAT head and root directory of the small card).
for args in "--sectors 8400" "--sectors 8400 --label SEED" "--size 64M"; do
  img="$work/seed.img"
  rm -f "$img"
  "$dir/bin/miravel-format" $args "$img" >/dev/null
  sectors=$(( $(stat -c %s "$img") / 512 ))
  for op in 0 4 8 12; do
    seed="$work/corpus/$(echo "$args-$op" | tr -c 'a-zA-Z0-9' _)"
    dd if="$img" bs=512 count=1 status=none >"$seed"
    dd if="$img" bs=512 skip=63 count=1 status=none >>"$seed"
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x' $((sectors & 255)) $(((sectors >> 8) & 255)) \
      $(((sectors >> 16) & 255)) $(((sectors >> 24) & 255)) "$op")" >>"$seed"
    dd if="$img" bs=512 skip=64 count=96 status=none >>"$seed"
  done
done

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/bin/engine_placement_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$work/corpus"
