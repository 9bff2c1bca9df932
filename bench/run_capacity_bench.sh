#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The capacity check (miravel-format --check) against f3probe --destructive on the same emulated
# cards in the QEMU guest: for each size (by default 2 GiB, 32 GiB, 128 GiB; sparse, served by nbdkit
# through tests/vm/fake_card.py) a good card and three fakes that keep an eighth of it and a few
# sectors: one that wraps around, one that drops writes past that point, one that fails commands
# there; each behind its own USB reader. Prints the time of each tool and both verdicts. Not a test.
# Usage: bench/run_capacity_bench.sh [RUNS [GIB...]]   (default 1 run)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1}
shift $(($# > 0 ? 1 : 0))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2 32 128)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format >/dev/null
work=$PWD/build/bench/vm-capacity
rm -rf "$work"
mkdir -p "$work"

. tests/vm/nbd-cards.sh

# One boot per size, the four cards on the guest's four USB ports.
for gib in "${sizes[@]}"; do
  size=$((gib << 30))
  cards=()
  usb=()
  for kind in good wrap drop error; do
    id=$kind$gib
    real=$size
    [ "$kind" = wrap ] && real=$((size / 8))
    [ "$kind" = drop ] || [ "$kind" = error ] && real=$((size / 8 + 7 * 512))
    nbd_card "$id" "$kind" "$size" "$real" "$work"
    cards+=("$id:$size")
    usb+=(--usb "$id=$work/$id.sock")
  done
  tests/vm/run-guest.py --work "$work" --timeout 6000 "${usb[@]}" \
    -- "$PWD/bench/vm_capacity_guest.sh" "$PWD/build/bin" "$runs" "${cards[@]}"
done
