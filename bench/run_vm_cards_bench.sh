#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Several cards on one multi-slot reader in the QEMU guest: three 2 GiB cards formatted by one
# miravel-format run (one after another) against three runs started together (side by side), in
# alternating order, and the read-back verify's share of each format's time, on those cards and on a
# 32 GiB card behind its own reader. Not a test.
# Usage: bench/run_vm_cards_bench.sh [RUNS]   (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format PellorServer >/dev/null
work=$PWD/build/bench/vm-cards
rm -rf "$work"
mkdir -p "$work"
truncate -s 2G "$work/slot-0.img" "$work/slot-1.img" "$work/slot-2.img"
truncate -s 32G "$work/g32.img"
tests/vm/run-guest.py --work "$work" --timeout 3000 \
  --reader "multi=SD:$work/slot-0.img;MS:$work/slot-1.img;xD:$work/slot-2.img" --usb "g32=$work/g32.img" \
  -- "$PWD/bench/vm_cards_guest.sh" "$PWD/build/bin" "$runs"
