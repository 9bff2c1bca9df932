#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for a bounded time (FUZZ_SECONDS, default 45) from its seed corpus: the
# seeds in its folder's seeds/ (scripts/fuzz-seeds.py makes them), the engine's from freshly
# formatted cards. A crash, a leak, a hang past 10 s or a broken check stops the run with the input
# that caused it (crash-*, leak-*, timeout-* in the folder it ran in).
#   scripts/fuzz.sh [TARGET...]    all targets, or the ones named
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${FUZZ_SECONDS:-45}
dir=build-fuzz
# Target, the folder of its seeds, and the longest input worth trying.
targets=(
  "engine_placement_fuzz - 65536"
  "platform_card_contents_fuzz platform/kernel/contents/fuzz/seeds 65536"
  "device_sense_fuzz device/fuzz/seeds 512"
  "service_answers_fuzz service/fuzz/seeds 4096"
  "server_bus_calls_fuzz server/fuzz/seeds 4096"
  "platform_bus_marshal_fuzz platform/com/fuzz/seeds 2048"
  "ui_command_line_fuzz ui/cli/fuzz/seeds 1024"
)
wanted=("$@")
chosen=()
for entry in "${targets[@]}"; do
  name=${entry%% *}
  if [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]]; then chosen+=("$entry"); fi
done
[ ${#chosen[@]} -gt 0 ] || { echo "fuzz.sh: no such target: $*" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRAVEL_FUZZ=ON -DMIRAVEL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
names=()
for entry in "${chosen[@]}"; do names+=("${entry%% *}"); done
ninja -C "$dir" "${names[@]}" miravel-format

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The engine's seeds: sector 0 and the boot sector of real cards, their size, an operation byte per
# operation, and the sectors behind the boot sector (FAT head and root directory of the small card).
engine_seeds() {
  local corpus=$1
  for args in "--sectors 8400" "--sectors 8400 --label SEED" "--size 64M"; do
    img="$work/seed.img"
    rm -f "$img"
    "$dir/bin/miravel-format" $args "$img" >/dev/null
    sectors=$(( $(stat -c %s "$img") / 512 ))
    for op in 0 4 8 12; do
      seed="$corpus/$(echo "$args-$op" | tr -c 'a-zA-Z0-9' _)"
      dd if="$img" bs=512 count=1 status=none >"$seed"
      dd if="$img" bs=512 skip=63 count=1 status=none >>"$seed"
      printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x' $((sectors & 255)) $(((sectors >> 8) & 255)) \
        $(((sectors >> 16) & 255)) $(((sectors >> 24) & 255)) "$op")" >>"$seed"
      dd if="$img" bs=512 skip=64 count=96 status=none >>"$seed"
    done
  done
}

for entry in "${chosen[@]}"; do
  read -r name seeds maxlen <<<"$entry"
  corpus="$work/$name/corpus"
  mkdir -p "$corpus"
  if [ "$seeds" = - ]; then engine_seeds "$corpus"; else cp "$seeds"/* "$corpus"/; fi
  echo "== $name: ${seconds} s"
  start=$(date +%s)
  # Inputs found on the way go to the run's own corpus, never into the tree; a failing input is
  # written where the run is, and kept there.
  (cd "$work/$name" && TMPDIR="$work/$name" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$root/$dir/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$maxlen" \
    -print_final_stats=1 corpus 2>&1 | tail -n 12) || {
    echo "fuzz.sh: $name failed; its input is kept in $root/fuzz-failures/$name" >&2
    mkdir -p "$root/fuzz-failures/$name"
    cp "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$root/fuzz-failures/$name/" 2>/dev/null || true
    exit 1
  }
  echo "$name ran $(( $(date +%s) - start )) s"
done
